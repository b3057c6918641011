#include "syncd/service_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/progress/progress.h"
#include "desktop/log_files.h"
#include "platform/folder_entries.h"
#include "platform/folders.h"
#include "platform/log_file.h"

namespace vandu {

namespace {

// The UTC calendar date of `now`; a clock before 1970 counts as 1970-01-01.
std::chrono::year_month_day utc_date(platform::WallTime now) {
  if (now.time_since_epoch().count() < 0) {
    now = platform::WallTime();
  }
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now));
}

void append_escaped_byte(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    default:
      out += fmt::format("\\x{:02x}", byte);
  }
}

}  // namespace

std::string escape_control_characters(std::string_view text, bool keep_line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // In UTF-8 the C1 characters are 0xc2 followed by 0x80 to 0x9f. So the bytes c2 85 become the
    // text \xc2\x85, while c2 a9 lies above the range and is copied as it is. The length is tested
    // first, so that a 0xc2 at the end does not read past the text.
    const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c1) {
      append_escaped_byte(out, byte);
      // The index moves on here as well, or the loop would meet the second byte again and copy it
      // raw.
      append_escaped_byte(out, static_cast<unsigned char>(text[++i]));
    } else if ((byte < 0x20 || byte == 0x7f) && !(keep_line_breaks && byte == '\n')) {
      append_escaped_byte(out, byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

ServiceLog::ServiceLog(const platform::Environment& env, const platform::Clock& clock)
    : env_(env), clock_(clock) {}

std::filesystem::path ServiceLog::folder() const {
  return platform::data_folder_path(env_);
}

void ServiceLog::line(std::string_view message) {
  append(escape_control_characters(message, false));
}

void ServiceLog::report(std::string_view message) {
  append(escape_control_characters(message, true));
}

void ServiceLog::append(const std::string& message) {
  const std::filesystem::path dir = folder();
  const std::string today = log_file_name(utc_date(clock_.system_now()));
  tidy_once_a_day(today, dir);

  // Made before the file's lock is taken, so that nothing under it allocates much.
  const std::string text = fmt::format("[{}] {}\n", unix_now(clock_), message);
  const platform::AppendChoice choose = [&text](std::uint64_t size) -> std::string_view {
    if (size > kLogLastMarkerBytes) {
      return {};
    }
    if (size >= kLogFullBytes) {
      return kLogFullMarker;
    }
    return text;
  };
  const std::filesystem::path file = dir / today;
  platform::MutexLock lock(file_mu_);
  if (platform::AppendFile* open = file_at(file)) {
    static_cast<void>(open->append_by_size(choose));
  }
}

platform::AppendFile* ServiceLog::file_at(const std::filesystem::path& path) {
  if (file_ && file_path_ == path && file_->is_at(path)) {
    return &*file_;
  }
  // The old file goes first: its descriptor may be the only one to be had.
  file_.reset();
  auto opened = platform::AppendFile::open(path);
  // The folder was removed (or never made): it is made again, and the line goes to a new file.
  if (!opened && opened.error().code == ENOENT && platform::ensure_data_folder(env_).has_value()) {
    opened = platform::AppendFile::open(path);
  }
  if (!opened) {
    return nullptr;
  }
  file_.emplace(std::move(*opened));
  file_path_ = path;
  return &*file_;
}

void ServiceLog::tidy_once_a_day(const std::string& today, const std::filesystem::path& folder) {
  platform::MutexLock lock(date_mu_);
  if (today == tidied_date_) {
    return;
  }
  tidied_date_ = today;
  auto logs = list_log_files(folder);
  if (!logs) {
    return;
  }
  // An old log that cannot be removed now is tried again at the next day's tidying; the log has
  // nowhere else to tell of it.
  (void)platform::remove_file(folder / "syncd.log");
  if (logs->size() > kLogFilesKept) {
    std::for_each(logs->begin(), logs->end() - static_cast<std::ptrdiff_t>(kLogFilesKept),
                  [](const std::filesystem::path& old) { (void)platform::remove_file(old); });
  }
}

ServiceLog& service_log() {
  static ServiceLog log;
  return log;
}

void log_line(std::string_view message) {
  service_log().line(message);
}

}  // namespace vandu
