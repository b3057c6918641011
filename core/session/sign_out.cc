// The sign-out request.
#include "core/session/sign_out.h"

#include "core/api/api_client.h"
#include "platform/try.h"

namespace vandu {

[[nodiscard]] std::expected<void, ApiError> sign_out(const ApiSession& session) {
  ApiCall call;
  call.method = "POST";
  call.path = "/api/v1/auth/logout";
  call.body = OrderedJson::object();
  VANDU_TRY_VOID(send_call(session.client(), call));
  return {};
}

}  // namespace vandu
