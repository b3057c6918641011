// The request sink of the real window: one short-lived thread per request, which makes the
// exchange with the service, posts the outcome and ends. Nothing is kept between requests. A
// worker owns its request (a sign-in's password is wiped when the worker ends), and shares the
// client and the launcher, so that it may outlive the window: the window never waits for its
// workers when it closes.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "ui/launcher.h"
#include "ui/request_sink.h"
#include "ui/service_client.h"

namespace vandu::ui {

class WorkerRequestSink final : public RequestSink {
 public:
  // `clock` must outlive every worker (the real clock does). `warn` hears a worker's fault.
  WorkerRequestSink(std::shared_ptr<const ServiceClient> client, std::shared_ptr<Launcher> launcher,
                    const platform::Clock& clock, WarnLine warn)
      : client_(std::move(client)),
        launcher_(std::move(launcher)),
        clock_(clock),
        warn_(std::move(warn)) {}

  // A thread that cannot be started is an internal error that ends the program.
  void send(OutgoingRequest request, std::shared_ptr<AnswerChannel> answers) override;

 private:
  std::shared_ptr<const ServiceClient> client_;
  std::shared_ptr<Launcher> launcher_;
  const platform::Clock& clock_;
  WarnLine warn_;
};

}  // namespace vandu::ui
