// The stored chunks and thumbnails: plain files under the data folder.
//
//   DIR/<store>/<index>     chunk `index` of the node whose store folder is <store>
//   DIR/<store>/thumb       that node's sealed thumbnail
//   DIR/incoming/<random>   the body of a PUT while it is written
//
// A PUT body is written to a fresh incoming file outside the state mutex and then renamed over
// its final name, which is quick enough to do under the mutex together with the state change,
// so that a stored file changes only together with the node's record and a reader sees either
// the old file or the new one. Nothing is flushed to the disk: the server keeps nothing across
// runs. Every name comes from the server itself (random store names, decimal indexes), never
// from a request. Thread-safe: the folder is all it holds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"

namespace vandu::testserver {

inline constexpr std::string_view kThumbnailName = "thumb";

// The file name of chunk `index`: the index in decimal.
std::string chunk_name(std::uint64_t index);

class BlobFiles {
 public:
  explicit BlobFiles(std::filesystem::path data_dir);

  // Writes `bytes` to a fresh incoming file and returns its path.
  std::expected<std::filesystem::path, std::string> write_incoming(std::string_view bytes) const;
  // Moves an incoming file over the file `name` of `store`, creating the store folder.
  std::expected<void, std::string> move_into_place(const std::filesystem::path& incoming,
                                                   std::string_view store,
                                                   std::string_view name) const;
  // Removes an incoming file that is not going to be used.
  void discard(const std::filesystem::path& incoming) const;

  // The whole file `name` of `store`; ENOENT when it is not there.
  std::expected<std::string, platform::OsError> read(std::string_view store,
                                                     std::string_view name) const;

  // Deletes the store folders with everything in them.
  void remove_stores(const std::vector<std::string>& stores) const;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace vandu::testserver
