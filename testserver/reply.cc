/*
 * Builds replies in layers: the named errors go through error_reply and that through json_reply,
 * so all of them share one body shape and the default content type.
 */
#include "testserver/reply.h"

namespace vandu::testserver {

Reply json_reply(const Json& value, int status) {
  Reply reply;
  reply.status = status;
  reply.body = value.dump();
  return reply;
}

Reply ordered_json_reply(const OrderedJson& value, int status) {
  Reply reply;
  reply.status = status;
  reply.body = value.dump();
  return reply;
}

Reply error_reply(int status, std::string_view code, std::string_view message) {
  return json_reply(Json{{"error", code}, {"message", message}}, status);
}

Reply bad_request(std::string_view message) {
  return error_reply(400, "bad_request", message);
}

Reply not_found(std::string_view message) {
  return error_reply(404, "not_found", message);
}

}  // namespace vandu::testserver
