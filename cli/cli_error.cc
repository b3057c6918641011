// The command-line client's error value and its report.
#include "cli/cli_error.h"

#include <fmt/format.h>

namespace vandu::cli {

namespace {

// The text with every line end followed by `indent` blanks.
std::string indented(std::string_view text, std::size_t indent) {
  std::string out;
  for (char c : text) {
    out += c;
    // An empty line within the text, or a line end that closes it, gets the blanks too.
    if (c == '\n') {
      out.append(indent, ' ');
    }
  }
  return out;
}

// An absent cause adds no entry, so an empty list still tells error_report to print the head
// alone.
void add_cause(CliError& error, const std::optional<std::string>& cause) {
  if (cause) {
    error.causes.push_back(*cause);
  }
}

}  // namespace

CliError CliError::message(std::string text) {
  return CliError{std::move(text), {}};
}

// The source's text becomes cause 0 and the cause it names, if any, cause 1, so the report can
// take the numbered form; the from() overloads make the source's text the head and hold one cause
// at most.
CliError CliError::context(std::string text, const SessionError& source) {
  CliError error{std::move(text), {fmt_session_error(source)}};
  add_cause(error, session_error_cause(source));
  return error;
}

CliError CliError::from(const ApiError& error) {
  return CliError{fmt_api_error(error), {}};
}

CliError CliError::from(const SessionError& error) {
  CliError result{fmt_session_error(error), {}};
  add_cause(result, session_error_cause(error));
  return result;
}

CliError CliError::from(const SyncError& error) {
  CliError result{fmt_sync_error(error), {}};
  add_cause(result, sync_error_cause(error));
  return result;
}

CliError CliError::from(const platform::OsError& error) {
  return CliError{error.text(), {}};
}

std::string error_report(const CliError& error) {
  std::string report = error.text;
  if (error.causes.empty()) {
    return report;
  }
  report += "\n\nCaused by:";
  if (error.causes.size() == 1) {
    report += "\n    ";
    report += indented(error.causes.front(), 4);
    return report;
  }
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    // The number's five columns and ": " make seven, hence the indent: cause 0 with the text
    // "a\nb" prints "    0: a", then b under a.
    report += fmt::format("\n{:>5}: {}", i, indented(error.causes[i], 7));
  }
  return report;
}

}  // namespace vandu::cli
