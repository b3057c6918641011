// The service's log: one line per event, "[{unix seconds}] {message}", in a file per UTC day in
// the data folder ("syncd-YYYY-MM-DD.log"), at most about 5 MiB a day and the last few days.
// Writing never fails a caller: every error inside is swallowed, and the line is lost.
//
// Each line is one write() to the day's file, which stays open for appending (so that the log can
// still write when the process is short of descriptors, which is when its lines matter most);
// lines of concurrent writers never tear and a line is in the file when the call returns. The
// file is opened afresh when the day changes or when its name no longer leads to it (removed or
// replaced, the data folder deleted), and the folder is made again when it is gone. The first line
// of each UTC day tidies the folder: the legacy "syncd.log" goes, and of the log files only the
// last five (by name) stay. Control characters in a message (which may carry server texts or
// file names) are escaped as \r, \n and \xNN; only the panic report keeps its line breaks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/log_file.h"
#include "platform/mutex.h"

namespace vandu {

// A day's file stops taking lines at this size; the full marker takes their place.
inline constexpr std::uint64_t kLogFullBytes = 5'242'880;
// Above this size nothing more is written that day.
inline constexpr std::uint64_t kLogLastMarkerBytes = 5'243'903;
inline constexpr std::string_view kLogFullMarker =
    "[log full for today: further messages are not kept until tomorrow's file]\n";
inline constexpr std::size_t kLogFilesKept = 5;

class ServiceLog {
 public:
  explicit ServiceLog(const platform::Environment& env = platform::process_environment(),
                      const platform::Clock& clock = platform::real_clock());
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // Appends one line; control characters in `message` are escaped.
  void line(std::string_view message);
  // Appends a report of several lines (the panic report): line breaks are kept, other control
  // characters escaped.
  void report(std::string_view message);

  // The folder of the log files: the data folder.
  std::filesystem::path folder() const;

 private:
  void append(const std::string& message);
  void tidy_once_a_day(const std::string& today, const std::filesystem::path& folder);
  // The open file for `path`, opened afresh when it is not the one open now.
  platform::AppendFile* file_at(const std::filesystem::path& path) VANDU_REQUIRES(file_mu_);

  const platform::Environment& env_;
  const platform::Clock& clock_;
  platform::Mutex date_mu_;
  std::string tidied_date_ VANDU_GUARDED_BY(date_mu_);  // the UTC date of the last tidying
  // The day's file, held across lines; never taken while date_mu_ is held.
  platform::Mutex file_mu_;
  std::optional<platform::AppendFile> file_ VANDU_GUARDED_BY(file_mu_);
  std::filesystem::path file_path_ VANDU_GUARDED_BY(file_mu_);
};

// `text` with CR, LF and every other control character (C0, DEL and C1) escaped as "\r", "\n"
// and "\xNN" (each byte of a C1 character); with `keep_line_breaks`, LF stays as it is.
std::string escape_control_characters(std::string_view text, bool keep_line_breaks);

// The process's log, in the data folder of the process's environment.
ServiceLog& service_log();

// One line to the process's log.
void log_line(std::string_view message);

}  // namespace vandu
