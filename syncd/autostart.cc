#include "syncd/autostart.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/crypto/unicode.h"
#include "platform/config_folder.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/path_info.h"
#include "platform/program_path.h"

namespace vandu {
namespace {

// The unsigned parameter matters: as signed chars, the UTF-8 bytes from 0x80 up would be negative
// and count as below 0x20.
bool unsuitable_control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
}

// One argument of Exec, quoted by the Desktop Entry rules: inside double quotes, `"`, `` ` ``,
// `$` and `\` take a backslash, and `%` is written `%%` so that it is no field code. The value
// is then escaped as every string value is (`\` as `\\`, and tab, line feed and carriage return
// as `\t`, `\n`, `\r`), which readers undo before they split the arguments.
std::string exec_value(std::string_view program) {
  // For /opt/a$b the first pass gives "/opt/a\$b" and the second "/opt/a\\$b", quotes included. A
  // backslash in the path ends up as four, and 50% becomes 50%%.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // This pass must run over the quoted text, not the path, because the backslashes added by the
  // quoting need doubling too.
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace

[[nodiscard]] std::expected<std::string, platform::OsError> autostart_entry_text(
    const std::filesystem::path& program) {
  const std::string& text = program.native();
  bool suitable = program.is_absolute() && to_valid_utf8(text) == text;
  for (char c : text) {
    suitable = suitable && !unsuitable_control(static_cast<unsigned char>(c));
  }
  if (!suitable) {
    return std::unexpected(platform::OsError::refusal(
        EINVAL, fmt::format("the program path {:?} can't be written into a desktop entry", text)));
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vandu\n"
      "Exec={}\n",
      exec_value(text));
}

AutostartEntry::AutostartEntry(std::filesystem::path entry_path, ProgramPathFunction program)
    : entry_path_(std::move(entry_path)), program_(std::move(program)) {}

[[nodiscard]] std::expected<AutostartEntry, platform::OsError> AutostartEntry::for_user(
    const platform::Environment& env) {
  auto config = platform::user_config_folder(env);
  if (!config) {
    return std::unexpected(config.error());
  }
  return AutostartEntry(*config / "autostart" / "vandu-syncd.desktop",
                        platform::current_program_path);
}

bool AutostartEntry::is_enabled() const {
  // The contents aren't looked at, so an entry whose Exec names another program counts as enabled
  // too.
  return platform::path_entry_exists(entry_path_);
}

[[nodiscard]] std::expected<void, platform::OsError> AutostartEntry::set_autostart(bool enabled) {
  if (!enabled) {
    return remove_autostart();
  }
  auto program = program_();
  if (!program) {
    return std::unexpected(program.error());
  }
  auto text = autostart_entry_text(*program);
  if (!text) {
    return std::unexpected(text.error());
  }
  if (auto folder = platform::create_folders(entry_path_.parent_path()); !folder) {
    return std::unexpected(folder.error());
  }
  return platform::write_private_file_atomically(entry_path_, *text);
}

[[nodiscard]] std::expected<void, platform::OsError> AutostartEntry::remove_autostart() {
  return platform::remove_file_if_present(entry_path_);
}

}  // namespace vandu
