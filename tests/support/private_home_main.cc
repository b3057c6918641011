// The main of test binaries that use the desktop's facilities (GLib, the Trash, the XDG
// folders): every test process gets a fresh home folder, with HOME and the XDG folders inside
// it, before anything reads them (GLib keeps the first values it sees), and no session bus
// unless a test starts its own. The folder is removed at the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#if defined(__SANITIZE_THREAD__)
// GLib hands work between its threads (the D-Bus worker, say) under futexes of its own, which
// ThreadSanitizer does not see; what GLib's own code allocates and frees across those threads is
// therefore not reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so.0\n"
         "race:libgobject-2.0.so.0\n"
         "race:libgio-2.0.so.0\n";
}
#endif

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vandu-home-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return 2;
  }
  const std::filesystem::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return result;
}
