// Opening pages and folders through GIO, with a default application of the test's own: a
// desktop entry in the fresh home folder that records each address it is given.
#include "platform/desktop/open_uri.h"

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
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The lines of `file` once it has `count` of them (or after a generous limit).
std::vector<std::string> wait_for_lines(const fs::path& file, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (lines_of(file).size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  return lines_of(file);
}

// Makes a program that writes its one argument to `record` the default application for web
// pages and folders of this test process (whose home folder is its own).
class DefaultOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = getenv("XDG_DATA_HOME");
    const fs::path config = getenv("XDG_CONFIG_HOME");
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path program = folder_ / "opener.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    ::chmod(program.c_str(), 0700);
    std::ofstream(data / "applications" / "vandu-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\n"
        << "Exec=" << program.string() << " %u\n"
        << "MimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                            << "x-scheme-handler/https=vandu-test-opener.desktop\n"
                                            << "x-scheme-handler/http=vandu-test-opener.desktop\n"
                                            << "inode/directory=vandu-test-opener.desktop\n";
  }

  testing::TempFolder folder_;
  const fs::path record_ = folder_ / "opened";
};

TEST(WebPageUriTest, OnlyHttpsAndLoopbackHttpAreOpened) {
  const std::pair<const char*, const char*> opened[] = {
      {"https://vandu.example", "https://vandu.example"},
      {"HTTPS://vandu.example/welcome?from=tray", "https://vandu.example/welcome?from=tray"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"http://[::1]:5000/", "http://[::1]:5000/"},
      {"http://localhost/", "http://localhost/"},
      {"http://LocalHost:9/", "http://LocalHost:9/"},
      // What a shell would act on stays text, and what may not stand in an address is encoded.
      {"https://vandu.example/?q=$(touch x);`id`",
       "https://vandu.example/?q=$(touch%20x);%60id%60"},
      {"https://vandu.example/a\nb", "https://vandu.example/a%0Ab"},
  };
  for (const auto& [address, uri] : opened) {
    auto result = web_page_uri(address);
    ASSERT_TRUE(result) << address << ": " << result.error();
    EXPECT_EQ(*result, uri);
  }
  const char* refused[] = {
      "http://vandu.example/",
      "http://127.0.0.1.vandu.example/",
      "http://localhost.vandu.example/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://vandu.example/",
      "vandu.example",
      "https://",
      "https:",
      "",
  };
  for (const char* address : refused) {
    EXPECT_FALSE(web_page_uri(address)) << address;
  }
  EXPECT_EQ(web_page_uri("http://vandu.example").error(),
            "only https addresses are opened (plain http only for 127.0.0.1, [::1] and "
            "localhost)");
  EXPECT_EQ(web_page_uri("vandu.example").error(), "not a valid web address");
}

TEST_F(DefaultOpener, APageOpensWithTheDefaultBrowserAsOneArgument) {
  EXPECT_FALSE(open_web_page("http://vandu.example/"));
  const auto opened = open_web_page("https://vandu.example/?q=$(touch x);`id`");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(wait_for_lines(record_, 1),
            std::vector<std::string>{"https://vandu.example/?q=$(touch%20x);%60id%60"});
}

TEST_F(DefaultOpener, AFolderOpensAsItsFileUri) {
  const fs::path synced = folder_ / "My Vandu \xc3\xbc";
  fs::create_directory(synced);
  std::ofstream(folder_ / "notes.txt") << "text";

  EXPECT_EQ(open_folder(folder_ / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(open_folder(folder_ / "notes.txt").error(), "not a folder");
  EXPECT_EQ(open_folder("relative/folder").error(), "not an absolute path");

  const auto opened = open_folder(synced);
  ASSERT_TRUE(opened) << opened.error();
  const auto lines = wait_for_lines(record_, 1);
  ASSERT_EQ(lines.size(), 1u);
  // GIO hands a local folder to the application as a path or as its file:// URI.
  const auto named = lines[0].starts_with("file://") ? path_from_file_uri(lines[0])
                                                     : std::optional<fs::path>(lines[0]);
  EXPECT_EQ(named, synced) << lines[0];
}

}  // namespace
}  // namespace vandu::platform
