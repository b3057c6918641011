/*
 * Remembers answers, each a signature and perhaps a name, under a digest of what they were worked
 * out from, and carries them between runs in a checksummed file. Records lie packed in fixed-size
 * chunks, and an open-addressing index of 32-bit locators finds them. Flags on each record tell
 * whether it came from the file and whether it was used since; only used records are saved, so
 * answers no longer asked for fall away. Lookups, additions, loading and saving take mu_, and the
 * helpers beneath them expect it to be held.
 */
#include "core/sync_engine/meta_memo.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/hash.h"

namespace vandu {
namespace {

// The file: this magic and the number of answers (8 bytes, little-endian), the answers (key,
// signature, name length in 2 bytes with 0xffff for none, name), then the first bytes of the
// SHA-256 of everything before them.
constexpr std::string_view kMagic = "VNDMEMO1";
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kDigestBytes = 16;

constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kSignatureBytes = 8;
// A value of its own, because length 0 is a present but empty name.
constexpr std::uint16_t kNoName = 0xffff;
// Key, signature, name length; in memory a flag byte follows the name length.
constexpr std::size_t kFileRecordHead = kKeyBytes + kSignatureBytes + 2;
// 16 + 8 + 2 + 1 = 27 bytes, so a record with a 5-byte name takes 32 in memory and 31 in the file,
// where the flag byte is left out.
constexpr std::size_t kRecordHead = kFileRecordHead + 1;
constexpr std::size_t kFlagAt = kFileRecordHead;

constexpr std::uint8_t kUsed = 1;
constexpr std::uint8_t kRead = 2;

// Memo files larger than this are not read (far more than ten million nodes would need).
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;
constexpr std::size_t kPartBytes = std::size_t{1} << 20;

// Serves file records and records in memory alike, since both start with the same 26 bytes.
std::uint16_t name_length(const std::uint8_t* record) {
  return static_cast<std::uint16_t>(record[kKeyBytes + kSignatureBytes] |
                                    (record[kKeyBytes + kSignatureBytes + 1] << 8));
}

std::size_t record_bytes(std::uint16_t name_len) {
  return kRecordHead + (name_len == kNoName ? 0 : name_len);
}

std::uint64_t read_u64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

std::size_t hash_of(const MetaMemo::Key& key) {
  // The key is a digest already: any of its words is as good a hash as any.
  std::uint64_t hash = 0;
  // Native byte order is enough here: the index is rebuilt in memory and never written to the
  // file.
  std::memcpy(&hash, key.data(), sizeof hash);
  return static_cast<std::size_t>(hash);
}

// Pulls the file's bytes a part at a time and hands them out record by record, keeping the
// digest of everything handed out.
class FileReader {
 public:
  explicit FileReader(const MetaMemo::PartReader& read) : read_(read), buffer_(kPartBytes) {}

  // The next `n` bytes (n <= kPartBytes), or null when the file ends first or a read fails.
  const std::uint8_t* take(std::size_t n) {
    // A fill moves the buffered bytes, so a pointer from an earlier take is void after the next
    // one; callers copy what they need first.
    if (end_ - at_ < n && !fill()) {
      return nullptr;
    }
    // fill also succeeds at the end of the file, perhaps with too few bytes, hence the second
    // check.
    if (end_ - at_ < n) {
      return nullptr;
    }
    const std::uint8_t* bytes = buffer_.data() + at_;
    digest_.update(ByteView(bytes, n));
    at_ += n;
    return bytes;
  }
  // The digest's bytes, which are not part of what they sum up.
  const std::uint8_t* take_trailer(Sha256Digest& sum) {
    sum = digest_.finish();
    if (end_ - at_ < kDigestBytes && !fill()) {
      return nullptr;
    }
    if (end_ - at_ < kDigestBytes) {
      return nullptr;
    }
    const std::uint8_t* bytes = buffer_.data() + at_;
    at_ += kDigestBytes;
    return bytes;
  }
  // Whether nothing follows.
  bool at_end() {
    // A failed read counts as not being at the end, so the caller treats the file as damaged.
    if (at_ < end_) {
      return false;
    }
    return fill() && at_ == end_;
  }

 private:
  // Moves what is left to the front and reads more; false when a read fails.
  bool fill() {
    std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    // A reader may give fewer bytes than asked for, so reading goes on until the buffer is full or
    // a read gives 0, which means the end.
    while (end_ < buffer_.size()) {
      const std::optional<std::size_t> got =
          read_(std::span<std::uint8_t>(buffer_.data() + end_, buffer_.size() - end_));
      if (!got) {
        return false;
      }
      if (*got == 0) {
        break;
      }
      end_ += *got;
    }
    return true;
  }

  const MetaMemo::PartReader& read_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  Sha256Stream digest_;
};

}  // namespace

// The key is the front of a SHA-256 over the master key, the metadata and the size, so a change in
// any of them leads to another record. The size goes in as little-endian bytes to keep saved keys
// valid whatever the machine's byte order.
MetaMemo::Key MetaMemo::key_of(ByteView master_key, std::string_view meta, std::uint64_t size) {
  std::array<std::uint8_t, 8> size_bytes;
  for (std::size_t i = 0; i < size_bytes.size(); ++i) {
    size_bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  const Sha256Digest digest = sha256({master_key, as_bytes(meta), ByteView(size_bytes)});
  Key key;
  std::copy_n(digest.begin(), key.size(), key.begin());
  return key;
}

std::uint8_t* MetaMemo::record(std::uint32_t locator) const {
  // The high bits hold the chunk's number counted from 1, the low bits the offset in it. Counting
  // from 1 keeps 0 free to mean an empty slot, even for the first record of the first chunk.
  return chunks_[(locator >> kChunkBits) - 1].get() + (locator & (kChunkBytes - 1));
}

// Linear probing: gives the slot that holds the key, or the empty slot where it would go. The
// index must have a power-of-two size, for the mask, and at least one empty slot, or a search for
// an absent key would never end. Single records are never removed, so no gap can cut a probe
// chain.
std::uint32_t MetaMemo::find_slot(const Key& key) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hash_of(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t locator = index_[slot];
    if (locator == 0 || std::memcmp(record(locator), key.data(), kKeyBytes) == 0) {
      return static_cast<std::uint32_t>(slot);
    }
  }
}

std::uint8_t* MetaMemo::find(const Key& key) {
  // Before the first add the index may have no slots at all, and find_slot would read outside it.
  if (count_ == 0) {
    return nullptr;
  }
  const std::uint32_t locator = index_[find_slot(key)];
  return locator == 0 ? nullptr : record(locator);
}

// Counts a record only on its first use, so that used_ equals the number of records flagged kUsed,
// which write_file puts in the header.
void MetaMemo::mark_used(std::uint8_t* record) {
  std::uint8_t& flags = record[kFlagAt];
  if ((flags & kUsed) != 0) {
    return;
  }
  flags |= kUsed;
  ++used_;
  if ((flags & kRead) != 0) {
    ++read_used_;
  }
}

// Sizes run 1024, 2048, 4096 and so on. Records stay where they are; only their locators are
// placed anew, because the wider mask changes their slots.
void MetaMemo::grow_index() {
  std::vector<std::uint32_t> old = std::move(index_);
  index_.assign(std::max<std::size_t>(old.size() * 2, 1024), 0);
  for (const std::uint32_t locator : old) {
    if (locator != 0) {
      Key key;
      std::memcpy(key.data(), record(locator), kKeyBytes);
      index_[find_slot(key)] = locator;
    }
  }
}

void MetaMemo::add(const Key& key, const Signature& signature, std::optional<std::string_view> name,
                   std::uint8_t flags) {
  // Keeps the index at most 70% full: 1024 slots hold 716 records, and the 717th doubles them
  // (7170 > 7168). This has to come before find_slot, since growing changes slot numbers.
  if ((count_ + 1) * 10 > index_.size() * 7) {
    grow_index();
  }
  const std::uint32_t slot = find_slot(key);
  if (index_[slot] != 0) {
    return;
  }
  // remember and read_file let no longer name through, so the minimum cuts nothing for them.
  const std::uint16_t name_len =
      name ? static_cast<std::uint16_t>(std::min(name->size(), kMaxNameBytes)) : kNoName;
  const std::size_t bytes = record_bytes(name_len);
  // A record never spans two chunks; the tail that is too short for it stays unused. The end of
  // the chunk being closed is noted because write_file must stop there. The open chunk has no
  // entry, its end being chunk_used_.
  if (chunk_used_ + bytes > kChunkBytes) {
    if (chunks_.size() >= kMaxChunks) {
      return;  // full: the answer is worked out again when next asked for
    }
    if (!chunks_.empty()) {
      chunk_ends_.push_back(chunk_used_);
    }
    chunks_.push_back(std::make_unique<std::uint8_t[]>(kChunkBytes));
    chunk_used_ = 0;
  }
  std::uint8_t* at = chunks_.back().get() + chunk_used_;
  std::memcpy(at, key.data(), kKeyBytes);
  std::memcpy(at + kKeyBytes, signature.data(), kSignatureBytes);
  at[kKeyBytes + kSignatureBytes] = static_cast<std::uint8_t>(name_len & 0xff);
  at[kKeyBytes + kSignatureBytes + 1] = static_cast<std::uint8_t>(name_len >> 8);
  at[kFlagAt] = flags;
  if (name_len != kNoName) {
    std::memcpy(at + kRecordHead, name->data(), name_len);
  }
  // chunks_.size() is already the current chunk's number counted from 1: a record at offset 54 of
  // the second chunk gets (2 << kChunkBits) | 54.
  index_[slot] = static_cast<std::uint32_t>((chunks_.size() << kChunkBits) | chunk_used_);
  chunk_used_ += bytes;
  ++count_;
  if ((flags & kUsed) != 0) {
    ++used_;
  }
}

std::optional<MetaMemo::Signature> MetaMemo::signature(const Key& key) {
  platform::MutexLock lock(mu_);
  std::uint8_t* found = find(key);
  if (found == nullptr) {
    return std::nullopt;
  }
  mark_used(found);
  Signature signature;
  std::memcpy(signature.data(), found + kKeyBytes, kSignatureBytes);
  return signature;
}

bool MetaMemo::name(const Key& key, std::string& name, Signature* signature) {
  platform::MutexLock lock(mu_);
  std::uint8_t* found = find(key);
  // A record without a name is a miss here and is not marked used, though signature would still
  // answer from it.
  if (found == nullptr || name_length(found) == kNoName) {
    return false;
  }
  mark_used(found);
  name.assign(reinterpret_cast<const char*>(found + kRecordHead), name_length(found));
  if (signature != nullptr) {
    std::memcpy(signature->data(), found + kKeyBytes, kSignatureBytes);
  }
  return true;
}

void MetaMemo::remember(const Key& key, const Signature& signature,
                        std::optional<std::string_view> name) {
  // An overlong name is dropped rather than cut, so name() reports a miss instead of giving a
  // wrong name; the signature is still kept.
  if (name && name->size() > kMaxNameBytes) {
    name.reset();
  }
  platform::MutexLock lock(mu_);
  if (std::uint8_t* found = find(key)) {
    // A record without a name gains none: the same bytes give the same answer.
    mark_used(found);
    return;
  }
  add(key, signature, name, kUsed);
}

bool MetaMemo::read_file(const PartReader& read) {
  FileReader file(read);
  const std::uint8_t* header = file.take(kHeaderBytes);
  // Up to here nothing has been touched, so a file with another magic leaves the memo as it was.
  // Damage found later empties it, including answers remembered before the load.
  if (header == nullptr || std::memcmp(header, kMagic.data(), kMagic.size()) != 0) {
    return false;
  }
  // The count only bounds the loop and reserves no memory; if it is too high, take runs out of
  // bytes and the load ends as damaged.
  const std::uint64_t count = read_u64(header + kMagic.size());
  platform::MutexLock lock(mu_);
  // Kept as they are read; a file found damaged on the way takes everything with it, which
  // costs opening metadata again and nothing more.
  const auto damaged = [this]() VANDU_REQUIRES(mu_) {
    forget();
    return false;
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* head = file.take(kFileRecordHead);
    if (head == nullptr) {
      return damaged();
    }
    Key key;
    Signature signature;
    // Copied out before the name is taken, as that take may refill the buffer under `head`.
    std::memcpy(key.data(), head, kKeyBytes);
    std::memcpy(signature.data(), head + kKeyBytes, kSignatureBytes);
    const std::uint16_t name_len = name_length(head);
    std::optional<std::string_view> name;
    if (name_len != kNoName) {
      if (name_len > kMaxNameBytes) {
        return damaged();
      }
      const std::uint8_t* bytes = file.take(name_len);
      if (bytes == nullptr) {
        return damaged();
      }
      name = std::string_view(reinterpret_cast<const char*>(bytes), name_len);
    }
    // An answer already in memory wins and is not counted in read_. New ones start without kUsed,
    // so they are saved again only if something asks for them.
    if (find(key) == nullptr) {
      add(key, signature, name, kRead);
      ++read_;
    }
  }
  Sha256Digest sum;
  const std::uint8_t* trailer = file.take_trailer(sum);
  // Only now is the content confirmed: the digest must match and no byte may follow it.
  if (trailer == nullptr || std::memcmp(trailer, sum.data(), kDigestBytes) != 0 || !file.at_end()) {
    return damaged();
  }
  return true;
}

bool MetaMemo::changed() const {
  platform::MutexLock lock(mu_);
  // The first test finds used answers that the file did not give, the second finds file answers
  // nobody used, which a save would drop. With 100 read, 100 of them used and 1 new, 101 != 100;
  // with 90 used and none new, 90 != 100.
  return used_ != read_used_ || read_used_ != read_;
}

void MetaMemo::write_file(const std::function<void(ByteView)>& write) const {
  // Held to the end, so the count in the header agrees with the flags met during the walk.
  platform::MutexLock lock(mu_);
  std::vector<std::uint8_t> part;
  // A part passes kPartBytes by less than one record before it is handed on, so this room avoids
  // reallocation.
  part.reserve(kPartBytes + kRecordHead + kMaxNameBytes);
  Sha256Stream digest;
  const auto hand_on = [&] {
    digest.update(part);
    write(part);
    part.clear();
  };
  part.insert(part.end(), kMagic.begin(), kMagic.end());
  for (int i = 0; i < 8; ++i) {
    part.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(used_) >> (8 * i)));
  }
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    const std::uint8_t* chunk = chunks_[c].get();
    const std::size_t end = c < chunk_ends_.size() ? chunk_ends_[c] : chunk_used_;
    for (std::size_t at = 0; at < end;) {
      const std::uint8_t* r = chunk + at;
      const std::size_t bytes = record_bytes(name_length(r));
      if ((r[kFlagAt] & kUsed) != 0) {
        // Two inserts, to step over the flag byte between the head and the name.
        part.insert(part.end(), r, r + kFileRecordHead);
        part.insert(part.end(), r + kRecordHead, r + bytes);
        if (part.size() >= kPartBytes) {
          hand_on();
        }
      }
      at += bytes;
    }
  }
  hand_on();
  const Sha256Digest sum = digest.finish();
  // Written directly and not through hand_on, since the digest must not be part of its own sum.
  part.assign(sum.begin(), sum.begin() + kDigestBytes);
  write(part);
}

void MetaMemo::forget() {
  chunks_.clear();
  chunk_ends_.clear();
  // Marks the missing chunk as full, so the next add opens a new one.
  chunk_used_ = kChunkBytes;
  index_.clear();
  count_ = 0;
  used_ = 0;
  read_ = 0;
  read_used_ = 0;
}

void MetaMemo::clear() {
  platform::MutexLock lock(mu_);
  forget();
}

std::size_t MetaMemo::size() const {
  platform::MutexLock lock(mu_);
  return count_;
}

MetaMemo& meta_memo() {
  static MetaMemo memo;
  return memo;
}

std::filesystem::path meta_memo_path(const std::filesystem::path& state_path) {
  std::filesystem::path path = state_path;
  // += appends to the file name itself: `state` becomes `state.memo` in the same folder.
  path += ".memo";
  return path;
}

std::filesystem::path meta_memo_temp_path(const std::filesystem::path& state_path) {
  std::filesystem::path path = state_path;
  path += ".memo.tmp";
  return path;
}

void load_meta_memo(MetaMemo& memo, const std::filesystem::path& state_path,
                    platform::FileSystem& files) {
  const std::filesystem::path path = meta_memo_path(state_path);
  // Only a regular file of its own is read: a pipe at the name would wait for a writer.
  if (auto kind = files.entry_kind(path); !kind || *kind != platform::EntryKind::File) {
    return;
  }
  auto file = files.open_input(path);
  if (!file) {
    return;
  }
  auto metadata = file->metadata();
  // Asked again of the opened file, because the name may have come to mean something else since
  // the check above.
  if (!metadata || !metadata->is_regular || metadata->size > kMaxFileBytes) {
    return;
  }
  // read_at takes a position, so the place in the file is kept here between parts. A failed read
  // becomes nullopt, distinct from the 0 that marks the end.
  std::uint64_t offset = 0;
  (void)memo.read_file([&](std::span<std::uint8_t> part) -> std::optional<std::size_t> {
    auto got = file->read_at(offset, part);
    if (!got) {
      return std::nullopt;
    }
    offset += *got;
    return *got;
  });
}

void save_meta_memo(const MetaMemo& memo, const std::filesystem::path& state_path,
                    platform::FileSystem& files) {
  // Without a change the file would hold the same set of answers, so the write is spared.
  if (!memo.changed()) {
    return;
  }
  (void)platform::write_private_file_atomically(
      files, meta_memo_path(state_path), meta_memo_temp_path(state_path),
      [&memo](platform::WritableFile& file) -> std::expected<void, platform::OsError> {
        std::expected<void, platform::OsError> written;
        memo.write_file([&](ByteView part) {
          // write_file cannot be stopped midway, so after the first failed append the remaining
          // parts are skipped and that error is returned.
          if (written) {
            written = file.append(
                std::string_view(reinterpret_cast<const char*>(part.data()), part.size()));
          }
        });
        return written;
      });
}

}  // namespace vandu
