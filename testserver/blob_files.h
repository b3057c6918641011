// The stored chunks and thumbnails: plain files under the data folder.
//
//   DIR/blobs/<store>.<index>   chunk `index` of the node whose store name is <store>
//   DIR/blobs/<store>.thumb     that node's sealed thumbnail
//   DIR/incoming/<random>       the body of a PUT while it is written
//
// A PUT body is written to a fresh incoming file and flushed outside the state mutex, then
// renamed over its final name, which is quick enough to do under the mutex together with the
// state change, so that a stored file changes only together with the node's record and a reader
// sees either the old file or the new one. The folders whose entries the rename changed are
// flushed before the journal records the file (state_journal.h), so a stored chunk survives a
// crash as its record does. All stored files share one folder, which is made once: a folder per
// node would cost a flushed folder creation per file. Every name comes from the server itself
// (random store names, decimal indexes), never from a request. Thread-safe: the folder is all
// it holds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "testserver/node_record.h"

namespace vandu::testserver {

inline constexpr std::string_view kThumbnailName = "thumb";
// Store names are made by the server (node_store.h): 32 lower-case hexadecimal digits.
inline constexpr std::size_t kStoreNameLength = 32;

// Whether `name` is one the server gives a store; nothing else is ever deleted, so that a
// damaged name cannot lead outside the data folder.
bool is_store_name(std::string_view name);

// The name of chunk `index` within its store: the index in decimal.
std::string chunk_name(std::uint64_t index);

// Flushes a folder's entries to the disk (after a file was made or renamed into it); the error
// names the folder.
[[nodiscard]] std::expected<void, std::string> flush_folder(const std::filesystem::path& folder);

class BlobFiles {
 public:
  explicit BlobFiles(std::filesystem::path data_dir);

  // Writes `bytes` to a fresh incoming file, flushes it and returns its path.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> write_incoming(
      std::string_view bytes) const;
  // Moves an incoming file over the file `name` of `store`. The folders whose entries changed
  // (the stored files' folder, and the data folder when that folder is new), for the caller to
  // flush (flush_folder) before it records the file: that takes long enough to be done outside
  // the state mutex.
  [[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> move_into_place(
      const std::filesystem::path& incoming, std::string_view store, std::string_view name) const;
  // Removes an incoming file that is not going to be used.
  void discard(const std::filesystem::path& incoming) const;

  // The whole file `name` of `store`; ENOENT when it is not there.
  [[nodiscard]] std::expected<std::string, platform::OsError> read(std::string_view store,
                                                                   std::string_view name) const;

  // Deletes the files of removed nodes.
  void remove(const std::vector<StoredFiles>& removed) const;

  // At start-up: deletes what an earlier run left unfinished, the incoming files and every
  // stored file that no node in `live` (by store name) records, such as the files of nodes
  // removed just before a crash. Names the server does not make are left alone.
  void sweep(const std::map<std::string, StoredFiles, std::less<>>& live) const;

 private:
  std::filesystem::path file_path(std::string_view store, std::string_view name) const;

  std::filesystem::path data_dir_;
  std::filesystem::path folder_;
};

}  // namespace vandu::testserver
