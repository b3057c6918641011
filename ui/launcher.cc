// Starting the programs beside the window.
#include "ui/launcher.h"

#include <fmt/format.h>

#include "platform/process.h"
#include "platform/program_path.h"

namespace vandu::ui {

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

}  // namespace vandu::ui
