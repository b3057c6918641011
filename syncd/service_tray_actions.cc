/*
 * Forwards each tray command to the free function or shared value that does the work, keeping no
 * state of its own beyond the reference to the service, which must therefore outlive it.
 */
#include "syncd/service_tray_actions.h"

#include "syncd/quit_service.h"
#include "syncd/request_handler.h"
#include "syncd/status_builder.h"
#include "syncd/sync_commands.h"

namespace vandu {

DaemonStatus ServiceTrayActions::status() {
  return build_status(service_.state);
}

[[nodiscard]] std::expected<void, std::string> ServiceTrayActions::sync_now() {
  // Qualified with the namespace, because the bare name would find this member function instead of
  // the free one.
  return vandu::sync_now(service_.state);
}

void ServiceTrayActions::set_paused(bool paused) {
  vandu::set_paused(service_.state, paused);
}

[[nodiscard]] std::expected<void, std::string> ServiceTrayActions::set_autostart(bool enabled) {
  return switch_autostart(service_, enabled);
}

std::string ServiceTrayActions::web_address() {
  return service_.state.server.get();
}

bool ServiceTrayActions::quit_requested() {
  return service_.state.quit.get();
}

void ServiceTrayActions::quit() {
  quit_service(service_.state);
}

}  // namespace vandu
