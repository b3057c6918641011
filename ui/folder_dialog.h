// The folder dialog behind "Browse...": the desktop's own dialog program, zenity (else kdialog),
// looked up in one folder (/usr/bin in the window) and run on a thread of its own, without a
// shell, its standard output read with a cap. Exit status 1 is a cancel; any other failure (no
// program, a crash, a path that is not an absolute UTF-8 path) changes nothing in the window and
// is told to standard error. With neither program installed there is no dialog, and the window
// shows the typed folder field alone.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/service_client.h"

namespace vandu::ui {

// A dialog that returns at once and tells its outcome later.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Whether there is a dialog to open at all.
  virtual bool available() const = 0;
  // Opens the dialog; `done` is called once, on another thread, with the folder chosen, or with
  // none when the user cancelled or the dialog failed. `done` may outlive the window.
  using Done = std::function<void(std::optional<std::string> folder)>;
  virtual void open(Done done) = 0;
};

// A folder dialog program and the arguments that make it pick one folder.
struct FolderDialogProgram {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// zenity, else kdialog, in `folder`; none when neither is an executable file there.
std::optional<FolderDialogProgram> find_folder_dialog(const std::filesystem::path& folder);

// Runs the program and waits for it: the folder chosen, none on a cancel, else why it failed.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> run_folder_dialog(
    const FolderDialogProgram& dialog);

class ProgramFolderDialog final : public FolderDialog {
 public:
  // Looks for the program in `folder` once, now.
  ProgramFolderDialog(const std::filesystem::path& folder, WarnLine warn);

  bool available() const override { return dialog_.has_value(); }
  void open(Done done) override;

 private:
  std::optional<FolderDialogProgram> dialog_;
  WarnLine warn_;
};

}  // namespace vandu::ui
