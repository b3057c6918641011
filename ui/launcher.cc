// Starting the programs beside the window, and handing folders, pages and files to the desktop.
#include "ui/launcher.h"

#include <fmt/format.h>

#include <functional>

#include "platform/desktop/open_uri.h"
#include "platform/desktop/show_in_folder.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/thread.h"

namespace vandu::ui {

namespace {

// Runs `open` on a thread of its own and tells its failure, `what` first, to `warn`.
void open_aside(const WarnLine& warn, std::string what,
                std::function<std::expected<void, std::string>()> open) {
  platform::spawn_thread(
      "ui open",
      [warn, what = std::move(what), open = std::move(open)] {
        if (auto opened = open(); !opened) {
          warn(fmt::format("vandu-ui: cannot open {}: {}", what, opened.error()));
        }
      },
      warn)
      .detach();
}

}  // namespace

void ProgramLauncher::start_service() {
  auto program = platform::sibling_program_path(service_program_);
  if (!program) {
    warn_(fmt::format("vandu-ui: cannot find the window's own folder: {}", program.error().text()));
    return;
  }
  if (auto started = platform::start_detached(*program, {}, warn_); !started) {
    warn_(fmt::format("vandu-ui: cannot start {}: {}", program->string(), started.error().text()));
  }
}

void ProgramLauncher::open_folder(const std::filesystem::path& folder) {
  open_aside(warn_, folder.string(), [folder] { return platform::open_folder(folder); });
}

void ProgramLauncher::open_web_page(const std::string& address) {
  open_aside(warn_, address, [address] { return platform::open_web_page(address); });
}

void ProgramLauncher::open_text_file(const std::filesystem::path& file) {
  open_aside(warn_, file.string(), [file] { return platform::open_text_file(file); });
}

void ProgramLauncher::show_in_folder(const std::filesystem::path& folder,
                                     const std::string& relative) {
  // The item's name came from the web, so it is left out of the line.
  open_aside(warn_, fmt::format("an item of {} in its folder", folder.string()),
             [folder, relative] { return platform::show_in_folder(folder, relative); });
}

}  // namespace vandu::ui
