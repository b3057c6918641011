// A synced-folder root that hands every call to a real one. Tests derive from it and override
// only the calls in which they inject a failure or watch what the code under test does.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "platform/sync_root.h"

namespace vandu::testing {

// Each override passes its arguments on unchanged and returns the real root's result or error as
// it came, so a derived class changes only the calls it overrides. Calls go straight to the
// wrapped root, never back through this object: if the real root uses one of its own methods
// inside another, a derived override does not see it.
class ForwardingRoot : public platform::SyncRoot {
 public:
  // Keeps a reference and takes no ownership, so the real root must outlive this object.
  explicit ForwardingRoot(platform::SyncRoot& real) : real_(real) {}

  // The callback goes to the real root itself; an override that hides or alters entries has to
  // pass on a callback of its own.
  std::expected<void, platform::OsError> list_folder(
      std::string_view relative,
      const std::function<void(platform::FolderEntry&&)>& each) override {
    return real_.list_folder(relative, each);
  }
  std::expected<platform::ItemMetadata, platform::OsError> metadata(
      std::string_view relative) override {
    return real_.metadata(relative);
  }
  std::expected<platform::RootFile, platform::OsError> open_for_reading(
      std::string_view relative) override {
    return real_.open_for_reading(relative);
  }
  std::expected<platform::RootFile, platform::OsError> create_file(std::string_view relative,
                                                                   std::uint32_t mode) override {
    return real_.create_file(relative, mode);
  }
  std::expected<void, platform::OsError> create_folder(std::string_view relative,
                                                       std::uint32_t mode) override {
    return real_.create_folder(relative, mode);
  }
  std::expected<void, platform::OsError> set_mtime(std::string_view relative,
                                                   std::int64_t mtime_ms) override {
    return real_.set_mtime(relative, mtime_ms);
  }
  std::expected<void, platform::OsError> sync_folder(std::string_view relative) override {
    return real_.sync_folder(relative);
  }
  std::expected<void, platform::OsError> rename(std::string_view from, std::string_view to,
                                                platform::RenameMode mode) override {
    return real_.rename(from, to, mode);
  }
  std::expected<void, platform::OsError> remove_file(std::string_view relative) override {
    return real_.remove_file(relative);
  }
  std::expected<void, platform::OsError> remove_folder(std::string_view relative) override {
    return real_.remove_folder(relative);
  }
  // The wrapper reports the real root's identity, so the two compare as the same folder.
  std::expected<platform::FolderIdentity, platform::OsError> identity() override {
    return real_.identity();
  }

 protected:
  // Protected so that an override can inject its failure first and then still reach the real root.
  platform::SyncRoot& real_;
};

}  // namespace vandu::testing
