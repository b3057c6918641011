#include "core/sync_engine/remote_signature.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/crypto/hash.h"
#include "core/crypto/sealed.h"
#include "core/json/json.h"
#include "core/session/file_meta.h"
#include "core/sync_engine/meta_memo.h"

namespace vandu {
namespace {

constexpr std::string_view kCurrentPrefix = "v2:";

// The first bytes of SHA-256 over `input` followed by `size` in little-endian order.
MetaMemo::Signature signature_digest(std::string input, std::uint64_t size) {
  for (int i = 0; i < 8; ++i) {
    input.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  }
  const Sha256Digest digest = sha256(as_bytes(input));
  MetaMemo::Signature signature;
  std::copy_n(digest.begin(), signature.size(), signature.begin());
  return signature;
}

std::string digest_hex(std::string input, std::uint64_t size) {
  return to_hex(signature_digest(std::move(input), size));
}

// What opening a node's metadata once gives: the signature over the opened metadata in
// canonical form (the sealed text when it cannot be read as an object), and the name as
// node_meta reads it, none when the metadata does not open as JSON. `Json` keeps object members
// ordered by key bytes, nested objects included, so its compact text is the canonical form.
struct Opened {
  MetaMemo::Signature signature;
  std::optional<std::string> name;
};

// A node's sealed metadata: its text as the server sent it, and its bytes when they are at
// hand already.
struct Sealed {
  std::string_view text;
  std::optional<ByteView> bytes;
  std::uint64_t size = 0;
};

Sealed sealed_of(const Node& node) {
  return {node.meta, std::nullopt, node.size};
}

// `scratch` holds the text while the result is used.
Sealed sealed_of(const StoredNode& node, std::string& scratch) {
  return {node.meta(scratch), node.meta_bytes(), node.size()};
}

Opened open_metadata(const ApiSession& session, const Sealed& sealed) {
  auto plain = sealed.bytes ? aes_gcm_open(session.master_key(), *sealed.bytes, ByteView())
                            : open_b64(session.master_key(), sealed.text);
  if (!plain) {
    return {signature_digest(std::string(sealed.text), sealed.size), std::nullopt};
  }
  auto value = parse_json(to_string(*plain));
  if (!value) {
    return {signature_digest(std::string(sealed.text), sealed.size), std::nullopt};
  }
  std::string name = file_meta_from_value(*value).name;
  if (!value->is_object()) {
    return {signature_digest(std::string(sealed.text), sealed.size), std::move(name)};
  }
  value->erase("taken");
  return {signature_digest(to_compact_text(*value), sealed.size), std::move(name)};
}

MetaMemo::Key memo_key(const ApiSession& session, const Sealed& sealed) {
  return MetaMemo::key_of(session.master_key().view(), sealed.text, sealed.size);
}

std::string signature_of(const ApiSession& session, const Sealed& sealed) {
  MetaMemo& memo = meta_memo();
  const MetaMemo::Key key = memo_key(session, sealed);
  std::optional<MetaMemo::Signature> signature = memo.signature(key);
  if (!signature) {
    Opened opened = open_metadata(session, sealed);
    memo.remember(key, opened.signature, opened.name);
    signature = opened.signature;
  }
  return std::string(kCurrentPrefix) + to_hex(*signature);
}

// The signature of an entry's node, as the walk learned it when it did.
std::string entry_signature(const ApiSession& session, const RemoteEntry& remote) {
  if (const RemoteEntry::Signature* known = remote.signature()) {
    return std::string(kCurrentPrefix) + to_hex(*known);
  }
  return meta_signature(session, remote.node());
}

// The older form: over the sealed text as the server sent it, without prefix.
std::string legacy_signature(const Sealed& sealed) {
  return digest_hex(std::string(sealed.text), sealed.size);
}

}  // namespace

std::string meta_signature(const ApiSession& session, const Node& node) {
  return signature_of(session, sealed_of(node));
}

std::string meta_signature(const ApiSession& session, const StoredNode& node) {
  std::string scratch;
  return signature_of(session, sealed_of(node, scratch));
}

[[nodiscard]] std::expected<std::string, SessionError> remote_name(
    const ApiSession& session, const StoredNode& node, RemoteEntry::Signature* signature) {
  MetaMemo& memo = meta_memo();
  std::string scratch;
  const Sealed sealed = sealed_of(node, scratch);
  const MetaMemo::Key key = memo_key(session, sealed);
  std::string name;
  if (memo.name(key, name, signature)) {
    return name;
  }
  Opened opened = open_metadata(session, sealed);
  if (!opened.name) {
    // The metadata does not open; node_meta gives the error it always gave.
    return node_meta(session, sealed.text);
  }
  memo.remember(key, opened.signature, opened.name);
  if (signature != nullptr) {
    *signature = opened.signature;
  }
  return std::move(*opened.name);
}

bool remote_changed(const ApiSession& session, const BaseEntry* base, const RemoteEntry* remote) {
  if (base == nullptr) {
    return remote != nullptr;
  }
  if (remote == nullptr) {
    return false;
  }
  if (base->remote_sig.empty()) {
    return remote->node().seq() != base->remote_seq;
  }
  if (base->remote_sig.starts_with(kCurrentPrefix)) {
    return entry_signature(session, *remote) != base->remote_sig;
  }
  std::string scratch;
  return legacy_signature(sealed_of(remote->node(), scratch)) != base->remote_sig;
}

BaseEntry base_entry_for(const ApiSession& session, const RemoteEntry& remote,
                         std::int64_t local_mtime_ms, std::uint64_t local_size) {
  return BaseEntry{
      .node_id = std::string(remote.node().id()),
      .is_dir = remote.is_dir(),
      .remote_seq = remote.node().seq(),
      .remote_sig = entry_signature(session, remote),
      .local_mtime_ms = local_mtime_ms,
      .local_size = local_size,
  };
}

BaseEntry refreshed_base_entry(const ApiSession& session, const BaseEntry* base,
                               bool remote_changed, const RemoteEntry& remote,
                               std::int64_t local_mtime_ms, std::uint64_t local_size) {
  if (base == nullptr || remote_changed || !base->remote_sig.starts_with(kCurrentPrefix)) {
    return base_entry_for(session, remote, local_mtime_ms, local_size);
  }
  return BaseEntry{
      .node_id = std::string(remote.node().id()),
      .is_dir = remote.is_dir(),
      .remote_seq = remote.node().seq(),
      .remote_sig = base->remote_sig,
      .local_mtime_ms = local_mtime_ms,
      .local_size = local_size,
  };
}

bool refresh_keeps_entry(const BaseEntry& base, bool remote_changed, const RemoteEntry& remote,
                         std::int64_t local_mtime_ms, std::uint64_t local_size) {
  return !remote_changed && base.remote_sig.starts_with(kCurrentPrefix) &&
         base.node_id == remote.node().id() && base.is_dir == remote.is_dir() &&
         base.remote_seq == remote.node().seq() && base.local_mtime_ms == local_mtime_ms &&
         base.local_size == local_size;
}

}  // namespace vandu
