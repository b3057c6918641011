// A fresh temporary folder for a service benchmark, with an environment whose data folder,
// runtime folder and pipe name all lie inside it, removed again at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/environment.h"

namespace vandu::bench {

struct ServiceFolder {
  ServiceFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vandu-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path = pattern;
    }
    std::filesystem::create_directories(path / "run");
    env.set("LOCALAPPDATA", (path / "appdata").string())
        .set("XDG_RUNTIME_DIR", (path / "run").string())
        .set("VANDU_PIPE", "vandu-bench-pipe");
  }
  ServiceFolder(const ServiceFolder&) = delete;
  ServiceFolder& operator=(const ServiceFolder&) = delete;
  ~ServiceFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }

  std::filesystem::path path;
  platform::FakeEnvironment env;
};

}  // namespace vandu::bench
