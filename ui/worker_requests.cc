// Request workers.
#include "ui/worker_requests.h"

#include "platform/thread.h"
#include "ui/ensure_service.h"

namespace vandu::ui {

// Moves the request to a detached thread, which makes the exchange and posts the reply or the
// error text under the request's token.
void WorkerRequestSink::send(OutgoingRequest request, std::shared_ptr<AnswerChannel> answers) {
  // The lambda captures shared pointers and the clock's address, not the sink itself, so the
  // worker can go on after the sink is gone.
  platform::spawn_thread(
      "ui request",
      [client = client_, launcher = launcher_, clock = &clock_,
       request = std::make_shared<OutgoingRequest>(std::move(request)),
       answers = std::move(answers)] {
        if (request->start_service_first) {
          ensure_service_running(*client, *launcher, *clock);
        }
        auto reply = client->request(request->request);
        WorkerAnswer answer{request->token, {}};
        if (reply) {
          answer.outcome = std::move(*reply);
        } else {
          answer.outcome = std::unexpected(ipc_error_text(reply.error()));
        }
        answers->post(std::move(answer));
      },
      warn_)
      .detach();
}

}  // namespace vandu::ui
