// The folders of one desktop program under test, all inside a fresh temporary folder: the data
// folder (through LOCALAPPDATA), the runtime folder of the sockets (through XDG_RUNTIME_DIR) and
// a pipe name of its own (VANDU_PIPE), so that no test ever reaches the user's real service,
// settings, keys or logs.
#pragma once

#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "tests/support/temp_folder.h"

namespace vandu::testing {

struct ServiceFolders {
  ServiceFolders() {
    std::filesystem::create_directory(tmp.path() / "run");
    env.set("LOCALAPPDATA", (tmp.path() / "appdata").string())
        .set("XDG_RUNTIME_DIR", (tmp.path() / "run").string())
        .set("VANDU_PIPE", "vandu-test-pipe")
        .unset("XDG_DATA_HOME")
        .unset("TMPDIR");
  }

  // The data folder: <LOCALAPPDATA>/Vandu.
  std::filesystem::path data() const { return tmp.path() / "appdata" / "Vandu"; }
  // The runtime folder of the sockets.
  std::filesystem::path run() const { return tmp.path() / "run" / "vandu"; }

  platform::testing::TempFolder tmp;
  platform::FakeEnvironment env;
};

}  // namespace vandu::testing
