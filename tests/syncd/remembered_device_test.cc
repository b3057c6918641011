// The remembered sign-in on real files: sealed round trips under the key file and under a
// keyring, a file written by this version read back to the same record, damaged and foreign files
// refused without a crash, the key file's mode and checks, a data folder that others can reach, and
// the forgetting that a sign-in without "remember" does, even where the file cannot be removed.
#include "syncd/remembered_device.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/crypto/base64.h"
#include "platform/folders.h"
#include "tests/support/file_probe.h"
#include "tests/support/service_folders.h"
#include "tests/syncd/fake_keyring.h"

namespace vandu {
namespace {

using ::testing::HasSubstr;
using testing::mode_of;
using testing::slurp;

const RememberedDevice kDevice("https://api.vandu.example", "ann@example.com", "token-6f1c2a9e",
                               "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

struct RememberedDeviceTest : ::testing::Test {
  std::filesystem::path device_file() const { return folders.data() / "device.dat"; }
  std::filesystem::path key_file() const { return folders.data() / "device.key"; }

  testing::ServiceFolders folders;
  testing::FakeKeyring keyring;
  DeviceProtection file_only{folders.env, nullptr};
};

TEST_F(RememberedDeviceTest, RoundTripUnderTheKeyFileNeverInTheClear) {
  EXPECT_EQ(read_remembered_device(file_only, folders.env), std::nullopt);
  ASSERT_TRUE(write_remembered_device(kDevice, file_only, folders.env));
  EXPECT_EQ(mode_of(device_file()), 0600u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
  const std::string sealed = slurp(device_file());
  for (const std::string& plain :
       {kDevice.token, kDevice.email, kDevice.master_b64, std::string("master_b64")}) {
    EXPECT_EQ(sealed.find(plain), std::string::npos) << plain;
  }
  auto read = read_remembered_device(file_only, folders.env);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, kDevice);

  // A second write reuses the key.
  const std::string key = slurp(key_file());
  ASSERT_TRUE(write_remembered_device(kDevice, file_only, folders.env));
  EXPECT_EQ(slurp(key_file()), key);
}

TEST_F(RememberedDeviceTest, DamagedOrForeignFilesAreRefusedAndLeftInPlace) {
  ASSERT_TRUE(write_remembered_device(kDevice, file_only, folders.env));
  const std::string sealed = slurp(device_file());

  // Sealed under another user's (another data folder's) device key.
  testing::ServiceFolders other;
  DeviceProtection other_protection(other.env, nullptr);
  ASSERT_TRUE(write_remembered_device(kDevice, other_protection, other.env));
  const std::string foreign = slurp(other.data() / "device.dat");

  std::string flipped = sealed;
  flipped[flipped.size() / 2] ^= 0x01;
  for (const std::string& content :
       {foreign, flipped, sealed.substr(0, 20), std::string(), std::string("plain text")}) {
    std::ofstream(device_file(), std::ios::binary | std::ios::trunc) << content;
    auto read = read_remembered_device(file_only, folders.env);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), HasSubstr("the remembered sign-in cannot be opened"));
    EXPECT_TRUE(std::filesystem::exists(device_file()));
  }
}

TEST_F(RememberedDeviceTest, AKeyFileThatIsNotThisUsersAloneIsNeverUsed) {
  ASSERT_TRUE(write_remembered_device(kDevice, file_only, folders.env));
  ASSERT_EQ(chmod(key_file().c_str(), 0644), 0);
  auto read = read_remembered_device(file_only, folders.env);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), HasSubstr("others can access it"));
  EXPECT_FALSE(write_remembered_device(kDevice, file_only, folders.env));

  ASSERT_EQ(chmod(key_file().c_str(), 0600), 0);
  std::filesystem::resize_file(key_file(), 31);
  auto short_key = read_remembered_device(file_only, folders.env);
  ASSERT_FALSE(short_key);
  EXPECT_THAT(short_key.error(), HasSubstr("does not hold a device key"));
}

TEST_F(RememberedDeviceTest, TheRecordsTextIsStrict) {
  EXPECT_EQ(
      remembered_device_text(kDevice),
      R"({"server":"https://api.vandu.example","email":"ann@example.com",)"
      R"("token":"token-6f1c2a9e","master_b64":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
  EXPECT_EQ(read_remembered_device_text(R"(["s","e","t","m"])"),
            RememberedDevice("s", "e", "t", "m"));
  EXPECT_EQ(read_remembered_device_text(
                R"({"server":"s","email":"e","token":"t","master_b64":"m","x":1})"),
            RememberedDevice("s", "e", "t", "m"));
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"server":"s","email":"e","master_b64":"m"})", "missing field `token`"},
      {R"({"server":"s","email":"e","token":"t","token":"t","master_b64":"m"})",
       "duplicate field `token`"},
      {R"({"server":"s","email":"e","token":5,"master_b64":"m"})",
       "invalid type: integer, expected a string for key `token`"},
      {R"({"server":"s","email":"e","token":"t","master_b64":"m"} x)",
       "trailing characters at line 1 column 57"},
  };
  for (const auto& c : cases) {
    auto read = read_remembered_device_text(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST_F(RememberedDeviceTest, ASignInWithoutRememberForgetsAnOlderOne) {
  ASSERT_TRUE(remember_sign_in(kDevice, file_only, folders.env));
  EXPECT_EQ(read_remembered_device(file_only, folders.env), kDevice);

  // Another account signs in and does not ask to be remembered.
  ASSERT_TRUE(remember_sign_in(std::nullopt, file_only, folders.env));
  EXPECT_FALSE(std::filesystem::exists(device_file()));
  EXPECT_EQ(read_remembered_device(file_only, folders.env), std::nullopt);

  // Forgetting when nothing is remembered does nothing.
  EXPECT_TRUE(forget_remembered_device(folders.env));
  ASSERT_TRUE(remember_sign_in(std::nullopt, file_only, folders.env));
}

TEST_F(RememberedDeviceTest, ASignInThatCannotBeRememberedLeavesNoOlderOneBehind) {
  ASSERT_TRUE(remember_sign_in(kDevice, file_only, folders.env));
  ASSERT_EQ(chmod(key_file().c_str(), 0666), 0);  // the key can no longer be trusted
  const RememberedDevice bob("https://api.vandu.example", "bob@example.com", "t2", "m2");
  EXPECT_FALSE(remember_sign_in(bob, file_only, folders.env));
  EXPECT_FALSE(std::filesystem::exists(device_file()));
}

TEST_F(RememberedDeviceTest, AnsweringKeyringHoldsTheKeyAndNoKeyFileIsMade) {
  DeviceProtection protection(folders.env, &keyring);
  ASSERT_TRUE(write_remembered_device(kDevice, protection, folders.env));
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  ASSERT_TRUE(keyring.stored);
  auto key = decode_base64(*keyring.stored);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(read_remembered_device(protection, folders.env), kDevice);

  // Without the keyring, the file alone cannot open it.
  keyring.answers = false;
  auto read = read_remembered_device(protection, folders.env);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), HasSubstr("no session bus"));
}

TEST_F(RememberedDeviceTest, AKeyringThatDoesNotAnswerOrRefusesFallsBackToTheKeyFile) {
  keyring.refuses_store = true;
  DeviceProtection protection(folders.env, &keyring);
  ASSERT_TRUE(write_remembered_device(kDevice, protection, folders.env));
  EXPECT_TRUE(std::filesystem::exists(key_file()));
  EXPECT_EQ(read_remembered_device(protection, folders.env), kDevice);

  // A keyring that starts answering later: the file's key still opens what it sealed.
  keyring.refuses_store = false;
  keyring.stored = encode_base64(Bytes(32, 7));
  EXPECT_EQ(read_remembered_device(protection, folders.env), kDevice);
  // And a damaged key in the keyring is passed over.
  keyring.stored = "not base64";
  ASSERT_TRUE(write_remembered_device(kDevice, protection, folders.env));
  EXPECT_EQ(read_remembered_device(file_only, folders.env), kDevice);
}

// fixtures/device.dat as this version writes it, sealed under the device key in
// fixtures/device.key: a change of the sealed form, of its authenticated data or of the record's
// text fails here, instead of forgetting every remembered sign-in at the next update.
TEST_F(RememberedDeviceTest, AFileWrittenByThisVersionReadsBackTheSame) {
  const RememberedDevice written("https://api.vandu.example", "ann@example.com", "token-6f1c2a9e",
                                 "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  const std::filesystem::path fixtures = VANDU_SYNCD_FIXTURES;
  ASSERT_TRUE(platform::ensure_data_folder(folders.env));
  std::filesystem::copy_file(fixtures / "device.dat", device_file());
  std::filesystem::copy_file(fixtures / "device.key", key_file());
  ASSERT_EQ(chmod(key_file().c_str(), 0600), 0);
  EXPECT_EQ(read_remembered_device(file_only, folders.env), written);

  // The same key held by the keyring opens it just as well.
  std::filesystem::remove(key_file());
  keyring.stored = encode_base64(as_bytes(slurp(fixtures / "device.key")));
  DeviceProtection protection(folders.env, &keyring);
  EXPECT_EQ(read_remembered_device(protection, folders.env), written);
}

// Keeps every name in a folder where it is (nothing removed, renamed or added) while the files
// in it can still be written, for as long as it lives: root may remove names from any folder,
// so the folder is made immutable for root, and read-only for anyone else.
class FixedNames {
 public:
  explicit FixedNames(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      fixed_ = chmod(folder_.c_str(), 0500) == 0;
      return;
    }
    fixed_ = set_immutable(true);
  }
  FixedNames(const FixedNames&) = delete;
  FixedNames& operator=(const FixedNames&) = delete;
  ~FixedNames() {
    if (!fixed_) {
      return;
    }
    if (::geteuid() != 0) {
      chmod(folder_.c_str(), 0700);
    } else {
      set_immutable(false);
    }
  }
  bool fixed() const { return fixed_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  bool fixed_ = false;
};

TEST_F(RememberedDeviceTest, AFileThatCannotBeRemovedIsEmptiedSoThatItSignsNobodyIn) {
  ASSERT_TRUE(write_remembered_device(kDevice, file_only, folders.env));
  const FixedNames fixed(folders.data());
  if (!fixed.fixed()) {
    GTEST_SKIP() << "the file system here cannot keep the names of " << folders.data();
  }
  auto forgotten = forget_remembered_device(folders.env);
  ASSERT_FALSE(forgotten);
  EXPECT_THAT(forgotten.error(), ::testing::StartsWith(device_file().native() + ": "));
  EXPECT_THAT(forgotten.error(), ::testing::EndsWith("; emptied it instead, so that it signs "
                                                     "nobody in"));
  ASSERT_TRUE(std::filesystem::exists(device_file()));
  EXPECT_EQ(std::filesystem::file_size(device_file()), 0u);
  auto read = read_remembered_device(file_only, folders.env);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), HasSubstr("the remembered sign-in cannot be opened"));

  // A sign-in without "remember" tells the same.
  auto kept = remember_sign_in(std::nullopt, file_only, folders.env);
  ASSERT_FALSE(kept);
  EXPECT_THAT(kept.error(), HasSubstr("emptied it instead"));
}

TEST_F(RememberedDeviceTest, NothingIsReadOrWrittenInADataFolderThatOthersCanReach) {
  DeviceProtection protection(folders.env, &keyring);
  ASSERT_TRUE(write_remembered_device(kDevice, protection, folders.env));
  ASSERT_EQ(chmod(folders.data().c_str(), 0755), 0);
  const std::string refusal = folders.data().native() +
                              " is not a private folder: others can "
                              "access it";

  auto read = read_remembered_device(protection, folders.env);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), refusal);
  auto written = write_remembered_device(kDevice, protection, folders.env);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), refusal);
  // Forgetting it is never refused.
  EXPECT_TRUE(forget_remembered_device(folders.env));
  EXPECT_FALSE(std::filesystem::exists(device_file()));
}

}  // namespace
}  // namespace vandu
