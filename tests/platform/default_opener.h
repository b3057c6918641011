// A default application of the test's own for web pages, folders and plain text: a desktop entry
// in the test process's fresh home folder (see private_home_main.cc) whose program writes each
// address it is given to a file, one per line. The entry and its program keep one place for the
// whole process, since GIO may keep what it has read of them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/file_uri.h"

namespace vandu::platform::testing {

class DefaultOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path home = getenv("HOME");
    const fs::path data = getenv("XDG_DATA_HOME");
    const fs::path config = getenv("XDG_CONFIG_HOME");
    record_ = home / "opened";
    fs::remove(record_);
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path program = home / "opener.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    ::chmod(program.c_str(), 0700);
    std::ofstream(data / "applications" / "vandu-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\n"
        << "Exec=" << program.string() << " %u\n"
        << "MimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;text/plain;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                            << "x-scheme-handler/https=vandu-test-opener.desktop\n"
                                            << "x-scheme-handler/http=vandu-test-opener.desktop\n"
                                            << "inode/directory=vandu-test-opener.desktop\n"
                                            << "text/plain=vandu-test-opener.desktop\n";
  }

  static std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // What was opened once `count` addresses have been (or after a generous limit).
  std::vector<std::string> wait_for_opened(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lines_of(record_).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lines_of(record_);
  }

  // GIO hands a local file to the application as a path or as its file:// URI.
  static std::optional<std::filesystem::path> local_path_of(const std::string& opened) {
    return opened.starts_with("file://") ? path_from_file_uri(opened)
                                         : std::optional<std::filesystem::path>(opened);
  }

  std::filesystem::path record_;
};

}  // namespace vandu::platform::testing
