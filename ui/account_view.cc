// The account screen's decisions.
#include "ui/account_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "ui/formatters.h"

namespace vandu::ui {

// Turns the service's status into texts and a bar fraction for the account screen; a field whose
// source is missing stays empty.
AccountView account_view(const DaemonStatus& status, bool version_mismatch) {
  AccountView view;
  if (status.plan_name) {
    const std::uint64_t used = status.used_bytes.value_or(0);
    const std::uint64_t quota = status.quota_bytes.value_or(0);
    view.plan = fmt::format("{} plan  \u00b7  {} of {} used", *status.plan_name, format_size(used),
                            format_size(quota));
    // A missing quota counts as 0 and gets no bar, which also avoids a division by zero; use of
    // 150 against a quota of 100 is capped at 1.0.
    if (quota != 0) {
      view.storage_fraction =
          static_cast<float>(std::min(1.0, static_cast<double>(used) / static_cast<double>(quota)));
    }
  }
  if (!status.daemon_version.empty() && version_mismatch) {
    view.service_version = fmt::format("Background service {}", status.daemon_version);
  }
  return view;
}

std::string plan_page_address(std::string_view server_address) {
  return fmt::format("{}/#/settings/storage", server_address);
}

}  // namespace vandu::ui
