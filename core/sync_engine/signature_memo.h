// Change signatures already computed in this process, so that a pass over nodes whose sealed
// metadata is byte for byte what an earlier pass saw opens none of it again (Base64, AES-GCM,
// JSON read and written again): the service's idle passes then cost one short digest per node.
//
// A signature depends only on the master key, the sealed metadata text and the size, so it is
// kept under a SHA-256 digest of exactly those; nothing else can make it stale. Signatures last
// two generations: start_generation() (once per pass) drops those not asked for since the one
// before, so the memo holds what the latest passes used and no more. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/bytes.h"
#include "platform/mutex.h"

namespace vandu {

class SignatureMemo {
 public:
  using Key = std::array<std::uint8_t, 16>;
  using Signature = std::array<std::uint8_t, 8>;

  // The key of a node's signature: its sealed metadata and size under `master_key`.
  static Key key_of(ByteView master_key, std::string_view meta, std::uint64_t size);

  std::optional<Signature> find(const Key& key) VANDU_EXCLUDES(mu_);
  void remember(const Key& key, const Signature& signature) VANDU_EXCLUDES(mu_);
  void start_generation() VANDU_EXCLUDES(mu_);

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  using Table = std::unordered_map<Key, Signature, KeyHash>;

  platform::Mutex mu_;
  Table current_ VANDU_GUARDED_BY(mu_);
  Table previous_ VANDU_GUARDED_BY(mu_);
};

// The process's memo.
SignatureMemo& signature_memo();

}  // namespace vandu
