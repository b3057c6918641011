// A keyring held in memory, for the device protection's tests: it answers or not as the test
// says, and shows what was stored in it.
#pragma once

#include <optional>
#include <string>

#include "syncd/device_protection.h"

namespace vandu::testing {

class FakeKeyring : public Keyring {
 public:
  std::expected<std::optional<std::string>, std::string> lookup() override {
    if (!answers) {
      return std::unexpected(std::string("no session bus"));
    }
    return stored;
  }
  std::expected<void, std::string> store(const std::string& key_text) override {
    if (!answers || refuses_store) {
      return std::unexpected(std::string("the keyring is locked"));
    }
    stored = key_text;
    return {};
  }
  std::expected<void, std::string> clear() override {
    if (!answers) {
      return std::unexpected(std::string("no session bus"));
    }
    stored.reset();
    return {};
  }

  bool answers = true;
  bool refuses_store = false;
  std::optional<std::string> stored;
};

}  // namespace vandu::testing
