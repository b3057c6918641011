// What opening a node's sealed metadata tells a pass, kept so that the same sealed bytes are
// opened only once, in this process or in an earlier one: the node's change signature and its
// name. Opening (Base64, AES-GCM, a JSON read and, for the signature, a JSON write) is what a
// pass over many unchanged nodes would otherwise spend most of its time on.
//
// An answer depends only on the master key, the sealed metadata text and the size, so it is kept
// under a SHA-256 digest of exactly those; nothing else can make it stale. A pass reads the
// answers an earlier pass of its folder left in the file beside its state file
// ("<state file>.memo"), and at its end writes there the answers it used, only when they differ
// from what it read; then the memo forgets them all, so that a long-running process holds none
// between passes. The file ends in a digest of its contents: a damaged file is not read at all.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "platform/file_system.h"
#include "platform/mutex.h"

namespace vandu {

class MetaMemo {
 public:
  using Key = std::array<std::uint8_t, 16>;
  using Signature = std::array<std::uint8_t, 8>;

  // Longer names are not kept: their nodes are opened whenever their name is needed.
  static constexpr std::size_t kMaxNameBytes = 1024;

  // The key of a node's answers: its sealed metadata and size under `master_key`.
  static Key key_of(ByteView master_key, std::string_view meta, std::uint64_t size);

  MetaMemo() = default;
  MetaMemo(const MetaMemo&) = delete;
  MetaMemo& operator=(const MetaMemo&) = delete;

  // The signature kept under `key`, marking the answer as used.
  std::optional<Signature> signature(const Key& key) VANDU_EXCLUDES(mu_);
  // The name kept under `key` (copied into `name`), and with `signature` the signature,
  // marking the answer as used; false when there is no answer or it holds no name.
  bool name(const Key& key, std::string& name, Signature* signature = nullptr) VANDU_EXCLUDES(mu_);
  // Keeps an answer, used. `name` is none when the metadata did not open as JSON.
  void remember(const Key& key, const Signature& signature, std::optional<std::string_view> name)
      VANDU_EXCLUDES(mu_);

  // Reads a memo file's bytes, pulled from `read` a part at a time (0 bytes: the end), as answers
  // not yet used. False, with nothing read, when the bytes are not a whole memo file or `read`
  // fails.
  using PartReader = std::function<std::optional<std::size_t>(std::span<std::uint8_t>)>;
  bool read_file(const PartReader& read) VANDU_EXCLUDES(mu_);
  // Whether a file of the used answers would differ from the one read: an answer was added, or
  // one that was read was not used.
  bool changed() const VANDU_EXCLUDES(mu_);
  // The file of the used answers, handed to `write` a part at a time.
  void write_file(const std::function<void(ByteView)>& write) const VANDU_EXCLUDES(mu_);

  // Forgets every answer.
  void clear() VANDU_EXCLUDES(mu_);
  std::size_t size() const VANDU_EXCLUDES(mu_);

 private:
  // Records lie in chunks of this size and are found through `index_` by a locator: the chunk's
  // number in the upper bits and the offset in it in the lower ones (0 is an empty slot).
  static constexpr std::size_t kChunkBits = 20;
  static constexpr std::size_t kChunkBytes = std::size_t{1} << kChunkBits;
  static constexpr std::size_t kMaxChunks = (std::size_t{1} << (32 - kChunkBits)) - 1;

  // A record: the key, the signature, a flag byte and the name's length (0xffff: none), then the
  // name's bytes.
  std::uint8_t* record(std::uint32_t locator) const VANDU_REQUIRES(mu_);
  std::uint32_t find_slot(const Key& key) const VANDU_REQUIRES(mu_);
  std::uint8_t* find(const Key& key) VANDU_REQUIRES(mu_);
  void add(const Key& key, const Signature& signature, std::optional<std::string_view> name,
           std::uint8_t flags) VANDU_REQUIRES(mu_);
  void grow_index() VANDU_REQUIRES(mu_);
  void mark_used(std::uint8_t* record) VANDU_REQUIRES(mu_);
  void forget() VANDU_REQUIRES(mu_);

  mutable platform::Mutex mu_;
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_ VANDU_GUARDED_BY(mu_);
  // Where the records of each full chunk end; the last chunk's end is `chunk_used_`.
  std::vector<std::size_t> chunk_ends_ VANDU_GUARDED_BY(mu_);
  std::size_t chunk_used_ VANDU_GUARDED_BY(mu_) = kChunkBytes;
  std::vector<std::uint32_t> index_ VANDU_GUARDED_BY(mu_);  // open addressing, a power of two
  std::size_t count_ VANDU_GUARDED_BY(mu_) = 0;
  std::size_t used_ VANDU_GUARDED_BY(mu_) = 0;
  std::size_t read_ VANDU_GUARDED_BY(mu_) = 0;       // answers read from the file
  std::size_t read_used_ VANDU_GUARDED_BY(mu_) = 0;  // of them, used
};

// The process's memo.
MetaMemo& meta_memo();

// "<state file>.memo" beside the state file, and its temporary name "<state file>.memo.tmp".
std::filesystem::path meta_memo_path(const std::filesystem::path& state_path);
std::filesystem::path meta_memo_temp_path(const std::filesystem::path& state_path);

// Reads the memo beside the state file into `memo`; a memo that is missing, is not a regular
// file, cannot be read or is damaged reads as nothing.
void load_meta_memo(MetaMemo& memo, const std::filesystem::path& state_path,
                    platform::FileSystem& files);
// Writes the used answers beside the state file when they differ from what was read; every
// failure is dropped (it costs opening the metadata again, nothing more).
void save_meta_memo(const MetaMemo& memo, const std::filesystem::path& state_path,
                    platform::FileSystem& files);

}  // namespace vandu
