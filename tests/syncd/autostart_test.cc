/*
 * Checks the sign-in entry by writing it into a temporary folder and reading it back in
 * independent ways. The fixture supplies the entry's path and a callback that names the program to
 * start. For awkward paths, a small script stands in for the program and reports the name it was
 * started by, so the path that went in can be compared with the one that comes out of
 * desktop-file-validate, GLib's parsers and a real GIO launch. The remaining tests cover the exact
 * text, switching on and off repeatedly, errors and the choice of config folder.
 */
#include "syncd/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a probe that wrote nothing shows up as
// a mismatch in the caller.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program that writes the path it was started as ($0) to the file named by VANDU_PROBE_OUT.
fs::path make_probe(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path probe = folder / "vandu-syncd";
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is run. `printf '%s'` adds no newline, which lets the output be compared exactly.
  std::ofstream(probe) << "#!/bin/sh\nprintf '%s' \"$0\" > \"$VANDU_PROBE_OUT\"\n";
  fs::permissions(probe, fs::perms::owner_all);
  return probe;
}

// desktop-file-validate's verdict on the entry: its output, empty when the entry is valid.
std::string validation_problems(const fs::path& entry) {
  const char* argv[] = {"desktop-file-validate", entry.c_str(), nullptr};
  char* out = nullptr;
  char* err = nullptr;
  int status = 0;
  GError* error = nullptr;
  // Failure to start the tool is returned as text too, so a machine without it fails the test
  // instead of passing it.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, &out, &err, &status, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return "could not run desktop-file-validate: " + message;
  }
  std::string problems = std::string(out) + err;
  g_free(out);
  g_free(err);
  // A non-zero exit without output must not look like the empty string that means valid.
  if (!g_spawn_check_wait_status(status, nullptr) && problems.empty()) {
    problems = "failed without a word";
  }
  return problems;
}

// Launches the entry as the desktop would at sign-in and returns what the program saw as $0.
std::string launch(const fs::path& entry, const fs::path& out) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) {
    return "<GIO could not read the entry>";
  }
  GAppLaunchContext* context = g_app_launch_context_new();
  // Set on the launch context, the variable reaches the started program without changing the
  // test's own environment.
  g_app_launch_context_setenv(context, "VANDU_PROBE_OUT", out.c_str());
  GPid pid = 0;
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child would not be left for the waitpid below, which
  // ensures the probe has finished writing before its output is read.
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, context, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid,
      &error);
  g_object_unref(context);
  g_object_unref(info);
  if (!launched) {
    std::string message = error->message;
    g_error_free(error);
    return "<launch failed: " + message + ">";
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return read_text(out);
}

// The program that a reader following the Desktop Entry rules runs for the entry: the string
// value's escapes undone, the arguments split as the rules quote them, `%%` read as `%`.
std::string program_by_the_rules(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::string program = "<unreadable>";
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // The first of two layers: this call undoes the key file's escapes, then g_shell_parse_argv
    // undoes the quoting. In the file `\\$` becomes `\$`, then `$`.
    char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    char** argv = nullptr;
    int argc = 0;
    // Exactly one argument is required: a space left unquoted would split the path and leave
    // "<unreadable>".
    if (exec != nullptr && g_shell_parse_argv(exec, &argc, &argv, nullptr) && argc == 1) {
      program.clear();
      for (const char* c = argv[0]; *c != '\0'; ++c) {
        program += *c;
        // Skips the second `%` of a pair, so `100%% sure` gives `100% sure` and `%%%%` gives `%%`.
        if (*c == '%' && c[1] == '%') {
          ++c;
        }
      }
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return program;
}

class AutostartTest : public ::testing::Test {
 protected:
  fs::path entry_path() const { return folder_ / "config" / "autostart" / "vandu-syncd.desktop"; }
  AutostartEntry entry(fs::path program) const {
    return AutostartEntry(entry_path(), [program] { return program; });
  }
  platform::testing::TempFolder folder_;
};

TEST_F(AutostartTest, EntryIsValidAndStartsExactlyThatProgram) {
  // Each name becomes a folder in the program's path, so its special characters have to survive
  // both escaping layers.
  const char* names[] = {
      "plain",
      "with spaces and $HOME and $(false)",
      "quotes \" ' and `ticks` and \\back\\slash",
      "new\nline\tand tab ü",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path program = make_probe(folder_ / "programs" / name / "bin");
    AutostartEntry autostart = entry(program);
    ASSERT_TRUE(autostart.set_autostart(true));
    EXPECT_TRUE(autostart.is_enabled());
    EXPECT_EQ(validation_problems(entry_path()), "");
    EXPECT_EQ(program_by_the_rules(entry_path()), program.string());
    EXPECT_EQ(launch(entry_path(), folder_ / "out.txt"), program.string());
    // Otherwise a later launch that wrote nothing could pass on leftover output.
    fs::remove(folder_ / "out.txt");
  }
}

// `%` is written `%%`, as the rules ask. GIO checks that the program exists before it reads
// `%%` as `%`, so it will not load such an entry; readers that follow the rules run the program.
TEST_F(AutostartTest, PercentSignIsEscaped) {
  // `%f` and `%u` are field codes in an Exec line, and the final `%%` must come back as two signs,
  // not one.
  const fs::path program = make_probe(folder_ / "programs" / "100% sure %f %u %%" / "bin");
  AutostartEntry autostart = entry(program);
  ASSERT_TRUE(autostart.set_autostart(true));
  EXPECT_EQ(validation_problems(entry_path()), "");
  EXPECT_EQ(program_by_the_rules(entry_path()), program.string());
}

TEST_F(AutostartTest, EntryText) {
  auto text = autostart_entry_text("/opt/My Apps/vandu-syncd");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=Vandu\n"
            "Exec=\"/opt/My Apps/vandu-syncd\"\n");
  // Quoting puts a backslash before `"`, `$`, the backtick and the backslash; the string escape
  // then doubles each backslash. So `$` is stored as `\\$`, and one backslash as four.
  EXPECT_EQ(*autostart_entry_text("/a\"b$c`d\\e%f"),
            "[Desktop Entry]\nType=Application\nName=Vandu\n"
            "Exec=\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"\n");
  // Refused are a relative path, a control character and a byte that is not valid UTF-8.
  for (const char* refused : {"relative/vandu-syncd", "/bad\x01/vandu-syncd", "/bad\xff/x"}) {
    auto refusal = autostart_entry_text(refused);
    ASSERT_FALSE(refusal) << refused;
    EXPECT_EQ(refusal.error().code, EINVAL);
  }
}

TEST_F(AutostartTest, OnTwiceKeepsOneEntryWithTheCurrentPath) {
  fs::path current = "/opt/old place/vandu-syncd";
  // Captured by reference, so the second call to set_autostart sees the new path.
  AutostartEntry autostart(entry_path(), [&current] { return current; });
  ASSERT_TRUE(autostart.set_autostart(true));
  current = "/opt/new place/vandu-syncd";
  ASSERT_TRUE(autostart.set_autostart(true));
  EXPECT_NE(read_text(entry_path()).find("Exec=\"/opt/new place/vandu-syncd\"\n"),
            std::string::npos);
  // A count of one also shows that no temporary file stays beside the entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_path().parent_path()), {}), 1);
  EXPECT_EQ(fs::status(entry_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AutostartTest, OffTwiceSucceedsAndOffWithoutFolderToo) {
  AutostartEntry autostart = entry("/usr/bin/vandu-syncd");
  // Here not even the autostart folder exists yet; having nothing to remove counts as success.
  EXPECT_TRUE(autostart.remove_autostart());
  ASSERT_TRUE(autostart.set_autostart(true));
  EXPECT_TRUE(autostart.set_autostart(false));
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.set_autostart(false));
  EXPECT_TRUE(autostart.remove_autostart());
  EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(AutostartTest, ProgramNotFoundIsTheError) {
  // The callback's own error code must come through unchanged, with no entry left behind.
  AutostartEntry autostart(entry_path(), []() -> std::expected<fs::path, platform::OsError> {
    return std::unexpected(platform::OsError::from_errno(ENOENT));
  });
  auto on = autostart.set_autostart(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().code, ENOENT);
  EXPECT_FALSE(autostart.is_enabled());
}

TEST_F(AutostartTest, UserEntryLiesInTheConfigFolder) {
  platform::FakeEnvironment env;
  env.set("XDG_CONFIG_HOME", "/home/you/.cfg");
  EXPECT_EQ(AutostartEntry::for_user(env)->entry_path(),
            "/home/you/.cfg/autostart/vandu-syncd.desktop");
  // A relative XDG_CONFIG_HOME is ignored, and `.config` under HOME is used instead.
  env.set("XDG_CONFIG_HOME", "relative").set("HOME", "/home/you");
  EXPECT_EQ(AutostartEntry::for_user(env)->entry_path(),
            "/home/you/.config/autostart/vandu-syncd.desktop");
}

}  // namespace
}  // namespace vandu
