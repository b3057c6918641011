// Running the desktop's folder dialog.
#include "ui/folder_dialog.h"

#include <fmt/format.h>

#include <chrono>

#include "core/crypto/unicode.h"
#include "platform/path_info.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace vandu::ui {

namespace {

// A path is a few kilobytes at most; more is not a path.
constexpr std::size_t kOutputLimit = 64 * 1024;
// The dialog waits for the user, who may take as long as they like; this only bounds a dialog
// that never ends.
constexpr std::chrono::hours kDialogLimit{24};
constexpr int kCancelled = 1;

// The folder in the program's output: one absolute path and its line feed, in UTF-8.
[[nodiscard]] std::expected<std::string, std::string> folder_in(std::string output) {
  // Strips a single line feed, so "/home/a\n" gives "/home/a", while "/home/a\n\n" keeps one and
  // is refused below.
  if (output.ends_with('\n')) {
    output.pop_back();
  }
  // The empty test must come first, since front() on an empty string is undefined. The view is
  // given its length of 2 because a plain literal would end at its leading NUL and search for
  // nothing.
  if (output.empty() || output.front() != '/' ||
      output.find_first_of(std::string_view("\0\n", 2)) != std::string::npos ||
      !is_well_formed_utf8(output)) {
    return std::unexpected(std::string("it did not give an absolute path in UTF-8"));
  }
  return output;
}

}  // namespace

std::optional<FolderDialogProgram> find_folder_dialog(const std::filesystem::path& folder) {
  if (const auto zenity = folder / "zenity"; platform::is_executable_file(zenity)) {
    return FolderDialogProgram{zenity, {"--file-selection", "--directory"}};
  }
  if (const auto kdialog = folder / "kdialog"; platform::is_executable_file(kdialog)) {
    return FolderDialogProgram{kdialog, {"--getexistingdirectory"}};
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> run_folder_dialog(
    const FolderDialogProgram& dialog) {
  platform::ChildOptions options;
  options.capture_output = true;
  auto child = platform::spawn_child(dialog.program, dialog.args, options);
  if (!child) {
    return std::unexpected(fmt::format("it could not be started: {}", child.error().text()));
  }
  std::string output;
  auto end = child->read_output(output, kOutputLimit, kDialogLimit);
  // Unless the output came to its end, the program may still be running, and the wait below could
  // then last as long as the dialog stays open.
  if (!end || *end != platform::OutputEnd::Finished) {
    child->kill();
  }
  // Waits on every path once the child has started, before any return. The result is looked at
  // only after the reading outcomes: following a kill it would tell of that kill, not of the read
  // error, the excess output or the time limit that led to it.
  auto status = child->wait();
  if (!end) {
    return std::unexpected(fmt::format("its answer could not be read: {}", end.error().text()));
  }
  if (*end == platform::OutputEnd::TooLong) {
    return std::unexpected(std::string("its answer was too long"));
  }
  if (*end == platform::OutputEnd::TimedOut) {
    return std::unexpected(std::string("it did not end"));
  }
  if (!status) {
    return std::unexpected(fmt::format("its end could not be seen: {}", status.error().text()));
  }
  // Testing `exited` first keeps an end by signal from passing for a cancel. The empty optional
  // returned is a success without a folder, not an error.
  if (status->exited && status->code == kCancelled) {
    return std::nullopt;
  }
  if (!status->success()) {
    return std::unexpected(status->exited ? fmt::format("it ended with status {}", status->code)
                                          : fmt::format("it ended by signal {}", status->signal));
  }
  // Output is parsed only after a successful exit, so a path printed by a dialog that then failed
  // is never used.
  auto folder = folder_in(std::move(output));
  if (!folder) {
    return std::unexpected(folder.error());
  }
  return std::optional<std::string>(std::move(*folder));
}

ProgramFolderDialog::ProgramFolderDialog(const std::filesystem::path& folder, WarnLine warn)
    : dialog_(find_folder_dialog(folder)), warn_(std::move(warn)) {}

void ProgramFolderDialog::open(Done done) {
  if (!dialog_) {
    done(std::nullopt);
    return;
  }
  // The thread is detached and captures copies of the program and the warning function, not
  // `this`, so it can outlast this object.
  platform::spawn_thread(
      "folder dialog",
      [dialog = *dialog_, warn = warn_, done = std::move(done)] {
        auto picked = run_folder_dialog(dialog);
        if (!picked) {
          warn(fmt::format("vandu-ui: the folder dialog {} failed: {}", dialog.program.string(),
                           picked.error()));
          done(std::nullopt);
          return;
        }
        done(std::move(*picked));
      },
      warn_)
      .detach();
}

}  // namespace vandu::ui
