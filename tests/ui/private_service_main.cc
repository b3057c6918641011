// The main of the window's service tests: the process gets folders of its own for LOCALAPPDATA,
// XDG_RUNTIME_DIR, TMPDIR and HOME and a pipe name of its own in VANDU_PIPE before anything reads
// them, so that the service that a test starts beside the binary (which inherits this
// environment) and the test's own requests meet on a socket that no other test and no real
// service uses. The folder is removed at the end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vandu-ui-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return 2;
  }
  const std::filesystem::path base = pattern;
  for (const char* folder : {"appdata", "runtime", "tmp", "home"}) {
    std::filesystem::create_directory(base / folder);
  }
  setenv("LOCALAPPDATA", (base / "appdata").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (base / "runtime").c_str(), 1);
  setenv("TMPDIR", (base / "tmp").c_str(), 1);
  setenv("HOME", (base / "home").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("USERPROFILE");
  unsetenv("VANDU_SERVER");
  setenv("VANDU_PIPE", ("vandu-ui-test-" + std::to_string(getpid())).c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return result;
}
