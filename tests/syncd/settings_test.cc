// The settings file on real files: its exact form, the strict reading, and the salvage of
// damaged files key by key with the copy kept beside it.
#include "syncd/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/folders.h"
#include "tests/support/file_probe.h"
#include "tests/support/folder_identity_printer.h"
#include "tests/support/service_folders.h"

namespace vandu {
namespace {

using testing::mode_of;
using testing::slurp;

// Tests load_settings, read_settings_strict and save_settings against a settings.json in a
// per-test data folder. A test usually writes raw text or saves a Settings value, then compares
// what is loaded and the exact bytes left on disk. Loading can write too: it may raise the
// version, copy a damaged file to settings.json.bad, or put the normal form back. The order of
// calls therefore matters, and checks on settings.json.bad follow the load that would create it.
// This text is the whole normal form at version 1, without a trailing newline.
constexpr const char* kDefaultsText = R"({
  "version": 1,
  "local_path": null,
  "mode": null,
  "account": null,
  "excluded": [],
  "enabled": false,
  "paused": false,
  "upload_new_only": false
})";

Settings at_version(std::uint32_t version) {
  Settings settings;
  settings.version = version;
  return settings;
}

// The folder must exist before a test body runs, because write() opens the file directly and an
// ofstream creates no folders. The check is EXPECT_TRUE since the ASSERT macros return from the
// function and cannot be used in a constructor. folders is initialized before the constructor
// body, so it is ready there.
struct SettingsTest : ::testing::Test {
  SettingsTest() { EXPECT_TRUE(platform::ensure_data_folder(folders.env)); }
  std::filesystem::path file() const { return folders.data() / "settings.json"; }
  std::filesystem::path bad() const { return folders.data() / "settings.json.bad"; }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next call reads it. An existing file is truncated.
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

  testing::ServiceFolders folders;
};

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndWritesNothing) {
  EXPECT_EQ(load_settings(folders.env), Settings{});
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsTest, AnEmptyObjectIsRaisedToVersionOneAndWrittenWhole) {
  write("{}");
  Settings expected;
  expected.version = 1;
  EXPECT_EQ(load_settings(folders.env), expected);
  EXPECT_EQ(slurp(file()), kDefaultsText);
  // write() created the file with the process's default permissions, so the private mode comes
  // from the rewrite done by the load.
  EXPECT_EQ(mode_of(file()), 0600u);
  // A missing key is not damage: no copy is made, even though the file is rewritten.
  EXPECT_FALSE(std::filesystem::exists(bad()));
  EXPECT_FALSE(std::filesystem::exists(folders.data() / "settings.json.tmp"));
}

TEST_F(SettingsTest, SavesEveryKeyInOrderAndReadsItBack) {
  // The values are positional, in the order of the keys in the file. The last one, the folder
  // identity, is empty and leaves no key at all, unlike local_path, mode and account, which are
  // written as null when empty.
  Settings settings{2,
                    "/home/ann/Vandu",
                    SyncMode::BackupOnly,
                    "ann@example.com",
                    {"Photos", "a/b"},
                    true,
                    false,
                    true,
                    std::nullopt};
  ASSERT_TRUE(save_settings(settings, folders.env));
  EXPECT_EQ(slurp(file()), R"({
  "version": 2,
  "local_path": "/home/ann/Vandu",
  "mode": "backup_only",
  "account": "ann@example.com",
  "excluded": [
    "Photos",
    "a/b"
  ],
  "enabled": true,
  "paused": false,
  "upload_new_only": true
})");
  EXPECT_EQ(load_settings(folders.env), settings);
  // A version other than 0 stays, and nothing is written at load.
  const auto before = std::filesystem::last_write_time(file());
  EXPECT_EQ(load_settings(folders.env).version, 2u);
  EXPECT_EQ(std::filesystem::last_write_time(file()), before);
}

TEST_F(SettingsTest, StrictReadingAcceptsTheArrayFormAndIgnoresUnknownKeys) {
  // Array elements are matched by position: 3 is the version, "/p" the local path, and the last
  // false is upload_new_only. The identity may be left off the end.
  auto array = read_settings_strict(R"([3,"/p","sync","a@b",["x"],true,true,false])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array,
            (Settings{3, "/p", SyncMode::Sync, "a@b", {"x"}, true, true, false, std::nullopt}));

  write(R"({"version":1,"future_key":{"deep":[1,2]},"paused":true})");
  Settings expected;
  expected.version = 1;
  expected.paused = true;
  EXPECT_EQ(load_settings(folders.env), expected);
  // Loading leaves this file alone because its version is already 1. The unknown key is lost only
  // here, when the known keys are written back.
  ASSERT_TRUE(save_settings(load_settings(folders.env), folders.env));
  EXPECT_EQ(slurp(file()).find("future_key"), std::string::npos);
}

TEST_F(SettingsTest, DamagedFilesAreCopiedAsideAndSalvagedKeyByKey) {
  // In the rows marked rewritten no usable version survives, so it is raised to 1 and the file is
  // saved. For example, 4294967296 is one more than 32 bits hold, and "version":5 is lost with the
  // rest when text follows the object. In the other rows version 1 is readable, so the damaged
  // file stays as it was. One bad exclusion drops the whole list, and of a repeated key the last
  // value counts: paused true, then false, loads as false.
  struct Case {
    const char* label;
    std::string text;
    Settings salvaged;  // as loaded
    bool rewritten;     // settings.json written again in the normal form
  };
  const Case cases[] = {
      {"mode in the wrong case",
       R"({"version":1,"local_path":"/p","mode":"Sync","account":"a@b","enabled":true})",
       Settings{1, "/p", std::nullopt, "a@b", {}, true, false, false, std::nullopt}, false},
      {"one exclusion that is not text",
       R"({"version":1,"local_path":"/p","mode":"sync","excluded":["a",1],"paused":true})",
       Settings{1, "/p", SyncMode::Sync, std::nullopt, {}, false, true, false, std::nullopt},
       false},
      {"not JSON at all", "settings? what settings", at_version(1), true},
      {"a key given twice", R"({"version":1,"paused":true,"paused":false,"mode":"sync"})",
       Settings{
           1, std::nullopt, SyncMode::Sync, std::nullopt, {}, false, false, false, std::nullopt},
       false},
      {"mode in its tagged form", R"({"version":1,"mode":{"download_only":null}})",
       Settings{1,
                std::nullopt,
                SyncMode::DownloadOnly,
                std::nullopt,
                {},
                false,
                false,
                false,
                std::nullopt},
       false},
      {"a negative version", R"({"version":-1,"account":"a@b","upload_new_only":"yes"})",
       Settings{1, std::nullopt, std::nullopt, "a@b", {}, false, false, false, std::nullopt}, true},
      {"a version beyond 32 bits", R"({"version":4294967296,"local_path":7})", at_version(1), true},
      {"bytes that are not UTF-8", "{\"version\":1,\"local_path\":\"/p\xff\"}", at_version(1),
       true},
      {"text after the object", R"({"version":5,"enabled":true} x)", at_version(1), true},
      {"an array", R"([1,"/p"])", at_version(1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, the copy from the row before could satisfy the checks below. Removing a file
    // that is not there is no error.
    std::filesystem::remove(bad());
    write(c.text);
    EXPECT_EQ(load_settings(folders.env), c.salvaged);
    EXPECT_EQ(slurp(bad()), c.text);
    EXPECT_EQ(mode_of(bad()), 0600u);
    if (c.rewritten) {
      // The strict reader has no salvage, so this shows that the rewritten file is itself
      // undamaged.
      EXPECT_EQ(read_settings_strict(slurp(file())), c.salvaged);
    } else {
      EXPECT_EQ(slurp(file()), c.text);
    }
  }
}

TEST_F(SettingsTest, TheFolderIdentityIsKeptWhenKnownAndAbsentFromOlderFiles) {
  Settings settings = at_version(1);
  settings.local_path = "/home/ann/Vandu";
  // The second number is above the largest signed 64-bit value, so a signed or floating-point step
  // on the way to the file or back would change it.
  settings.folder_identity = platform::FolderIdentity{4242, 0xfedcba9876543210};
  ASSERT_TRUE(save_settings(settings, folders.env));
  const std::string text = slurp(file());
  EXPECT_TRUE(text.ends_with(R"(  "upload_new_only": false,
  "folder_identity": {
    "inode": 4242,
    "fs_id": 18364758544493064720
  }
})")) << text;
  EXPECT_EQ(load_settings(folders.env), settings);

  // A file from before identities were kept, or one whose folder has none yet.
  for (const std::string& older : {std::string(R"({"version":1,"local_path":"/p","enabled":true})"),
                                   std::string(R"({"version":1,"folder_identity":null})")}) {
    SCOPED_TRACE(older);
    write(older);
    EXPECT_EQ(load_settings(folders.env).folder_identity, std::nullopt);
    // This has to come before the damaged identity below, whose load creates the copy.
    EXPECT_FALSE(std::filesystem::exists(bad()));
  }

  // A damaged identity costs only itself.
  write(R"({"version":1,"local_path":"/p","folder_identity":{"inode":"12","fs_id":3}})");
  // The strict reader refuses the whole file for the quoted "12", while the load below drops the
  // identity and keeps local_path.
  EXPECT_EQ(read_settings_strict(slurp(file())).error(),
            "invalid type: string, expected u64 for key `inode` in `folder_identity`");
  Settings salvaged = at_version(1);
  salvaged.local_path = "/p";
  EXPECT_EQ(load_settings(folders.env), salvaged);
  EXPECT_TRUE(std::filesystem::exists(bad()));
}

TEST_F(SettingsTest, ASaveNeverWritesThroughALeftoverOrPlantedTemporaryName) {
  std::ofstream(folders.tmp / "victim") << "precious";
  // Opening the temporary name and writing would follow this link and replace the victim's text.
  // The save must still succeed, so a leftover name may not block it either.
  std::filesystem::create_symlink(folders.tmp / "victim", folders.data() / "settings.json.tmp");
  ASSERT_TRUE(save_settings(at_version(1), folders.env));
  EXPECT_EQ(slurp(folders.tmp / "victim"), "precious");
  EXPECT_EQ(slurp(file()), kDefaultsText);
  EXPECT_FALSE(std::filesystem::exists(folders.data() / "settings.json.tmp"));
}

TEST_F(SettingsTest, ADataFolderThatOthersCanReachIsNeitherReadNorWritten) {
  Settings chosen = at_version(1);
  chosen.local_path = "/home/ann/Vandu";
  chosen.enabled = true;
  ASSERT_TRUE(save_settings(chosen, folders.env));
  const std::string before = slurp(file());
  // The file's own mode is untouched; opening the folder to group and others is enough for both
  // calls to refuse.
  ASSERT_EQ(chmod(folders.data().c_str(), 0755), 0);

  EXPECT_EQ(load_settings(folders.env), Settings{});
  Settings changed = chosen;
  changed.paused = true;
  auto saved = save_settings(changed, folders.env);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(),
            folders.data().native() + " is not a private folder: others can access it");
  EXPECT_EQ(slurp(file()), before);

  // With the folder private again the first choice comes back, so the refused load neither reset
  // the file nor salvaged it.
  ASSERT_EQ(chmod(folders.data().c_str(), 0700), 0);
  EXPECT_EQ(load_settings(folders.env), chosen);
}

}  // namespace
}  // namespace vandu
