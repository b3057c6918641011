// What the tray asks of the rest of the service. The service's main carries each of these out
// with the same operations as the pipe requests, so that the tray and the window always agree;
// the tests put a fake in its place.
#pragma once

#include <expected>
#include <string>

#include "desktop/daemon_status.h"

namespace vandu {

class TrayActions {
 public:
  virtual ~TrayActions() = default;

  // The service's status, as the `status` request answers it.
  virtual DaemonStatus status() = 0;

  // "Sync now": nothing, or the refusal's text ("Syncing is paused. Resume it first." or
  // "Nothing is syncing right now.").
  [[nodiscard]] virtual std::expected<void, std::string> sync_now() = 0;

  // Pauses or resumes syncing, as the `pause` and `resume` requests do.
  virtual void set_paused(bool paused) = 0;

  // Turns starting at sign-in on or off; the error's text when the change failed.
  [[nodiscard]] virtual std::expected<void, std::string> set_autostart(bool enabled) = 0;

  // The address that "Open Vandu on the web" opens: the server of the last sign-in.
  virtual std::string web_address() = 0;

  // Whether a `shutdown` request has asked the service to end.
  virtual bool quit_requested() = 0;

  // Ends the service: stops syncing, waits briefly for a transfer in flight, writes the last log
  // line and ends the process with status 0. In the service it does not return.
  virtual void quit() = 0;
};

}  // namespace vandu
