// The remembered sign-in with its key in a real Secret Service. Runs only inside the private
// session of keyring_session.sh (VANDU_TEST_KEYRING=1, a bus and an unlocked keyring of its
// own), never against the keyring of the user who runs the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/crypto/base64.h"
#include "platform/desktop/keyring.h"
#include "syncd/remembered_device.h"
#include "tests/support/service_folders.h"

namespace vandu {
namespace {

const platform::KeyringAttributes kDeviceKey = {{"application", "vandu"}, {"kind", "device-key"}};

class SecretServiceKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* isolated = getenv("VANDU_TEST_KEYRING");
    if (isolated == nullptr || std::string_view(isolated) != "1") {
      GTEST_SKIP() << "runs only in the private keyring session of keyring_session.sh";
    }
    auto answer = secret_service_keyring().lookup();
    if (!answer) {
      GTEST_SKIP() << "no keyring answers: " << answer.error();
    }
    ASSERT_TRUE(platform::keyring_clear(kDeviceKey));
  }
  void TearDown() override {
    if (!IsSkipped()) {
      EXPECT_TRUE(platform::keyring_clear(kDeviceKey));
    }
  }

  testing::ServiceFolders folders;
};

TEST_F(SecretServiceKeyringTest, TheDeviceKeyLivesInTheKeyring) {
  const RememberedDevice device("https://api.vandu.example", "ann@example.com", "token-1",
                                "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  DeviceProtection protection(folders.env, &secret_service_keyring());
  ASSERT_TRUE(write_remembered_device(device, protection, folders.env));
  EXPECT_FALSE(std::filesystem::exists(folders.data() / "device.key"));

  auto stored = platform::keyring_lookup(kDeviceKey);
  ASSERT_TRUE(stored) << stored.error().message;
  ASSERT_TRUE(*stored);
  auto key = decode_base64(**stored);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);

  // Another protection object (the next start of the service) finds the same key.
  DeviceProtection next_start(folders.env, &secret_service_keyring());
  auto read = read_remembered_device(next_start, folders.env);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, device);

  // The file alone cannot open it.
  DeviceProtection file_only(folders.env, nullptr);
  EXPECT_FALSE(read_remembered_device(file_only, folders.env));
}

}  // namespace
}  // namespace vandu
