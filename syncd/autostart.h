// Start at sign-in: the desktop starts the service when the user signs in as long as the XDG
// autostart entry `vandu-syncd.desktop` exists in the user's autostart folder. Turning it on
// writes the entry (through a temporary name and a rename) with the running program's absolute
// path, quoted so that any path runs exactly that program; turning it off removes it, and an
// entry that is already gone counts as removed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/environment.h"
#include "platform/os_error.h"

namespace vandu {

// The switch as the request handler and the tray see it; tests replace it.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the service starts at sign-in (the entry exists).
  virtual bool is_enabled() const = 0;
  // Turns starting at sign-in on (for the running program) or off.
  [[nodiscard]] virtual std::expected<void, platform::OsError> set_autostart(bool enabled) = 0;
  // Turns it off; also what --uninstall does.
  [[nodiscard]] virtual std::expected<void, platform::OsError> remove_autostart() = 0;
};

// The path of the running program, or the error that kept it from being found.
using ProgramPathFunction =
    std::function<std::expected<std::filesystem::path, platform::OsError>()>;

class AutostartEntry final : public Autostart {
 public:
  // The entry at `entry_path`, naming the program that `program` finds when it is turned on.
  AutostartEntry(std::filesystem::path entry_path, ProgramPathFunction program);

  // The user's entry ($XDG_CONFIG_HOME/autostart/vandu-syncd.desktop) for the running program.
  [[nodiscard]] static std::expected<AutostartEntry, platform::OsError> for_user(
      const platform::Environment& env);

  const std::filesystem::path& entry_path() const { return entry_path_; }

  bool is_enabled() const override;
  [[nodiscard]] std::expected<void, platform::OsError> set_autostart(bool enabled) override;
  [[nodiscard]] std::expected<void, platform::OsError> remove_autostart() override;

 private:
  std::filesystem::path entry_path_;
  ProgramPathFunction program_;
};

// The entry's text for `program`, an absolute path in UTF-8; a path that a desktop entry cannot
// carry (not absolute, not UTF-8, or holding control characters other than tab, line feed and
// carriage return) is refused with EINVAL.
[[nodiscard]] std::expected<std::string, platform::OsError> autostart_entry_text(
    const std::filesystem::path& program);

}  // namespace vandu
