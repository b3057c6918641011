#include "testserver/blob_files.h"

#include <fmt/format.h>

#include <system_error>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "platform/files.h"

namespace vandu::testserver {
namespace {

constexpr std::string_view kIncomingFolder = "incoming";
constexpr std::size_t kIncomingNameBytes = 16;

}  // namespace

std::string chunk_name(std::uint64_t index) {
  return fmt::format("{}", index);
}

BlobFiles::BlobFiles(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

std::expected<std::filesystem::path, std::string> BlobFiles::write_incoming(
    std::string_view bytes) const {
  const std::filesystem::path folder = data_dir_ / kIncomingFolder;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), error.message()));
  }
  std::filesystem::path path = folder / to_hex(random_bytes(kIncomingNameBytes));
  if (auto written = platform::write_private_file_in_place(path, bytes); !written) {
    discard(path);
    return std::unexpected(
        fmt::format("cannot write {}: {}", path.string(), written.error().text()));
  }
  return path;
}

std::expected<void, std::string> BlobFiles::move_into_place(const std::filesystem::path& incoming,
                                                            std::string_view store,
                                                            std::string_view name) const {
  const std::filesystem::path folder = data_dir_ / store;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error) {
    std::filesystem::rename(incoming, folder / name, error);
  }
  if (error) {
    return std::unexpected(
        fmt::format("cannot store {}/{}: {}", folder.string(), name, error.message()));
  }
  return {};
}

void BlobFiles::discard(const std::filesystem::path& incoming) const {
  std::error_code ignored;
  std::filesystem::remove(incoming, ignored);
}

std::expected<std::string, platform::OsError> BlobFiles::read(std::string_view store,
                                                              std::string_view name) const {
  return platform::read_file(data_dir_ / store / name);
}

void BlobFiles::remove_stores(const std::vector<std::string>& stores) const {
  for (const std::string& store : stores) {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_ / store, ignored);
  }
}

}  // namespace vandu::testserver
