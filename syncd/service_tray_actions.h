// The tray's commands carried out on the service itself, by the same operations as the pipe's
// requests, so that the tray and the window always agree.
#pragma once

#include "syncd/service.h"
#include "syncd/tray_actions.h"

namespace vandu {

class ServiceTrayActions final : public TrayActions {
 public:
  explicit ServiceTrayActions(Service& service) : service_(service) {}

  DaemonStatus status() override;
  [[nodiscard]] std::expected<void, std::string> sync_now() override;
  void set_paused(bool paused) override;
  [[nodiscard]] std::expected<void, std::string> set_autostart(bool enabled) override;
  std::string web_address() override;
  bool quit_requested() override;
  // quit_service: it does not return.
  void quit() override;

 private:
  Service& service_;
};

}  // namespace vandu
