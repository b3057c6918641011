/*
 * Keeps signatures in two tables, both guarded by one mutex. New ones go into the current table; a
 * lookup that finds its key only in the previous one moves the entry over. Starting a generation
 * discards the previous table and puts the current one in its place, so an entry that is never
 * looked up disappears at the second start after it was remembered.
 */
#include "core/sync_engine/signature_memo.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/hash.h"

namespace vandu {

SignatureMemo::Key SignatureMemo::key_of(ByteView master_key, std::string_view meta,
                                         std::uint64_t size) {
  std::array<std::uint8_t, 8> size_bytes;
  // Least significant byte first: 258 gives 2, 1 and six zeros.
  for (std::size_t i = 0; i < size_bytes.size(); ++i) {
    size_bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  const Sha256Digest digest = sha256({master_key, as_bytes(meta), ByteView(size_bytes)});
  Key key;
  // Keeps the first 16 of the digest's 32 bytes.
  std::copy_n(digest.begin(), key.size(), key.begin());
  return key;
}

std::size_t SignatureMemo::KeyHash::operator()(const Key& key) const noexcept {
  // The key is a digest already: any of its words is as good a hash as any.
  std::size_t hash = 0;
  std::memcpy(&hash, key.data(), sizeof hash);
  return hash;
}

std::optional<SignatureMemo::Signature> SignatureMemo::find(const Key& key) {
  platform::MutexLock lock(mu_);
  if (auto it = current_.find(key); it != current_.end()) {
    return it->second;
  }
  auto node = previous_.extract(key);
  if (node.empty()) {
    return std::nullopt;
  }
  // Used again: it moves to this generation, its storage with it.
  const Signature signature = node.mapped();
  current_.insert(std::move(node));
  return signature;
}

void SignatureMemo::remember(const Key& key, const Signature& signature) {
  platform::MutexLock lock(mu_);
  current_.insert_or_assign(key, signature);
}

void SignatureMemo::start_generation() {
  platform::MutexLock lock(mu_);
  previous_ = std::move(current_);
  // A moved-from map has no guaranteed contents, so a new table replaces it.
  current_ = Table();
  current_.reserve(previous_.size());
}

SignatureMemo& signature_memo() {
  static SignatureMemo memo;
  return memo;
}

}  // namespace vandu
