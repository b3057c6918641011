// Where the window's requests to the service go. A sink returns at once and posts the outcome
// of each request later, under the request's token, on the channel it was handed; the window's
// state never waits for the service.
#pragma once

#include <cstdint>
#include <memory>

#include "desktop/request.h"
#include "ui/answer_channel.h"

namespace vandu::ui {

struct OutgoingRequest {
  std::uint64_t token = 0;
  Request request;
  // Make sure that the service runs, starting it when none answers, before the request is sent
  // (the service-down screen's "Retry").
  bool start_service_first = false;
};

class RequestSink {
 public:
  virtual ~RequestSink() = default;
  virtual void send(OutgoingRequest request, std::shared_ptr<AnswerChannel> answers) = 0;
};

}  // namespace vandu::ui
