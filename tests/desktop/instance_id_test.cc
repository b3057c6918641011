// The instance id and the pipe's name and socket path: the independently computed vector, the
// spellings of one path that must give one id, and the override's rules.
#include "desktop/instance_id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/pipe_name.h"
#include "platform/unix_socket.h"
#include "tests/support/service_folders.h"

namespace vandu {
namespace {

TEST(InstanceId, MatchesTheIndependentVector) {
  EXPECT_EQ(instance_id_of("c:\\users\\ann\\appdata\\local\\vandu"), "e78dda907af4");
}

TEST(InstanceId, SpellingsOfOnePathGiveOneId) {
  const std::string id = instance_id_of("c:\\users\\ann\\appdata\\local\\vandu");
  for (const char* spelling : {
           "C:\\Users\\Ann\\AppData\\Local\\Vandu",        // letter case
           "c:/users/ann/appdata/local/vandu",             // '/' separators
           "C:/Users/Ann\\AppData/Local/Vandu/",           // mixed, one trailing separator
           "c:\\users\\ann\\appdata\\local\\vandu\\\\\\",  // several trailing separators
           "c:\\users\\ann\\appdata\\local\\vandu//\\",
       }) {
    EXPECT_EQ(instance_id_of(spelling), id) << spelling;
  }
  EXPECT_NE(instance_id_of("c:\\users\\bob\\appdata\\local\\vandu"), id);
}

TEST(InstanceId, FullUnicodeLowerCasingAndReplacementOfBrokenBytes) {
  // 'İ' lower-cases to 'i' followed by a combining dot above, not to a plain 'i'.
  EXPECT_EQ(instance_id_of("/home/\u0130"), instance_id_of("\\home\\i\u0307"));
  EXPECT_NE(instance_id_of("/home/\u0130"), instance_id_of("/home/i"));
  // A byte that is not UTF-8 counts as U+FFFD.
  EXPECT_EQ(instance_id_of("/home/\xff"), instance_id_of("/home/\ufffd"));
}

TEST(InstanceId, IsTwelveLowerCaseHexDigits) {
  for (const char* path : {"", "/", "/home/ann/.local/share/Vandu", "x", "\u00c9t\u00e9"}) {
    EXPECT_THAT(instance_id_of(path), ::testing::MatchesRegex("[0-9a-f]{12}")) << path;
  }
  // Bytes below 16 keep their leading zero: the digest of "eh" begins 0c 04 4a 36 c3 73.
  EXPECT_EQ(instance_id_of("eh"), "0c044a36c373");
}

TEST(InstanceId, ComesFromTheDataFolder) {
  platform::FakeEnvironment ann;
  ann.set("LOCALAPPDATA", "/home/ann/appdata");
  EXPECT_EQ(instance_id(ann), instance_id_of("/home/ann/appdata/Vandu"));
  platform::FakeEnvironment bob;
  bob.set("LOCALAPPDATA", "/home/bob/appdata");
  EXPECT_NE(instance_id(bob), instance_id(ann));
  // An empty LOCALAPPDATA counts as unset.
  platform::FakeEnvironment empty;
  empty.set("LOCALAPPDATA", "").set("XDG_DATA_HOME", "/data").unset("HOME");
  EXPECT_EQ(instance_id(empty), instance_id_of("/data/Vandu"));
}

TEST(InstanceId, NamesTheLocks) {
  EXPECT_EQ(service_instance_lock_name("e78dda907af4"), "vandu-syncd-e78dda907af4.instance.lock");
  EXPECT_EQ(window_instance_lock_name("e78dda907af4"), "vandu-ui-e78dda907af4.instance.lock");
  EXPECT_EQ(window_raise_socket_name("e78dda907af4"), "vandu-ui-e78dda907af4.sock");
}

TEST(PipeName, OverrideCountsOnlyWhenSetWellFormedAndNotEmpty) {
  platform::FakeEnvironment env;
  env.set("LOCALAPPDATA", "/home/ann/appdata");
  const std::string own = "vandu-syncd-" + instance_id(env);

  EXPECT_EQ(pipe_name_override(env), std::nullopt);
  EXPECT_EQ(service_pipe_name(env), own);
  env.set("VANDU_PIPE", "");
  EXPECT_EQ(pipe_name_override(env), std::nullopt);
  EXPECT_EQ(service_pipe_name(env), own);
  env.set("VANDU_PIPE", "\xff\xfe");
  EXPECT_EQ(service_pipe_name(env), own);
  env.set("VANDU_PIPE", "p");
  EXPECT_EQ(pipe_name_override(env), "p");
  EXPECT_EQ(service_pipe_name(env), "p");
  env.set("VANDU_PIPE", " spaced ");
  EXPECT_EQ(service_pipe_name(env), " spaced ");  // used unchanged

  EXPECT_EQ(env_non_empty(env, "LOCALAPPDATA"), "/home/ann/appdata");
  env.set("EMPTY", "");
  EXPECT_EQ(env_non_empty(env, "EMPTY"), std::nullopt);
  EXPECT_EQ(env_non_empty(env, "NEVER_SET"), std::nullopt);
}

TEST(PipePath, IsTheNameInTheRuntimeFolder) {
  testing::ServiceFolders folders;
  auto path = pipe_path(folders.env, "p");
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, folders.run() / "p");
  EXPECT_EQ(pipe_lock_path(*path), folders.run() / "p.lock");
}

TEST(PipePath, RefusesWhatIsNotOneBareNameOrDoesNotFit) {
  testing::ServiceFolders folders;
  for (const std::string& name :
       std::vector<std::string>{"a/b", "/abs", ".", "..", "", std::string("a\0b", 3)}) {
    auto path = pipe_path(folders.env, name);
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error().kind, PipeError::Kind::BadName);
    EXPECT_EQ(path.error().text(), "invalid named pipe path: " + name);
  }
  const std::string room =
      std::string(platform::max_socket_path_bytes() - (folders.run() / "").native().size(), 'n');
  EXPECT_TRUE(pipe_path(folders.env, room));
  auto too_long = pipe_path(folders.env, room + "n");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(),
            "invalid named pipe path: " + (folders.run() / room).string() + "n");
}

}  // namespace
}  // namespace vandu
