// What the account screen shows, worked out from the service's last status without the toolkit:
// the plan and its use, the storage bar, the address of the plan's page on the web, and the line
// that names a background service of another version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/daemon_status.h"

namespace vandu::ui {

struct AccountView {
  std::optional<std::string> plan;             // "Plus plan  ·  1.50 GB of 100 GB used"
  std::optional<float> storage_fraction;       // the bar's fill, when the plan has a quota
  std::optional<std::string> service_version;  // "Background service 0.1.0"
};

// `version_mismatch` is App::daemon_version_mismatch().
AccountView account_view(const DaemonStatus& status, bool version_mismatch);

// "{server}/#/settings/storage".
std::string plan_page_address(std::string_view server_address);

}  // namespace vandu::ui
