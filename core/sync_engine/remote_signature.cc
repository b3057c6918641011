#include "core/sync_engine/remote_signature.h"

#include <string_view>

#include "core/crypto/hash.h"
#include "core/crypto/sealed.h"
#include "core/json/json.h"

namespace vandu {
namespace {

constexpr std::string_view kCurrentPrefix = "v2:";
constexpr std::size_t kSignatureBytes = 8;

// The first bytes of SHA-256 over `input` followed by `size` in little-endian order, as hex.
std::string digest_hex(std::string input, std::uint64_t size) {
  for (int i = 0; i < 8; ++i) {
    input.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  }
  const Sha256Digest digest = sha256(as_bytes(input));
  return to_hex(ByteView(digest.data(), kSignatureBytes));
}

// The opened metadata in canonical form, or the sealed text when it cannot be read as an
// object. `Json` keeps object members ordered by key bytes, nested objects included, so its
// compact text is the canonical form.
std::string signed_metadata(const ApiSession& session, const Node& node) {
  auto plain = open_b64(session.master_key(), node.meta);
  if (!plain) {
    return node.meta;
  }
  auto value = parse_json(to_string(*plain));
  if (!value || !value->is_object()) {
    return node.meta;
  }
  value->erase("taken");
  return to_compact_text(*value);
}

// The older form: over the sealed text as the server sent it, without prefix.
std::string legacy_signature(const Node& node) {
  return digest_hex(node.meta, node.size);
}

}  // namespace

std::string meta_signature(const ApiSession& session, const Node& node) {
  return std::string(kCurrentPrefix) + digest_hex(signed_metadata(session, node), node.size);
}

bool remote_changed(const ApiSession& session, const BaseEntry* base, const RemoteEntry* remote) {
  if (base == nullptr) {
    return remote != nullptr;
  }
  if (remote == nullptr) {
    return false;
  }
  if (base->remote_sig.empty()) {
    return remote->node().seq != base->remote_seq;
  }
  if (base->remote_sig.starts_with(kCurrentPrefix)) {
    return meta_signature(session, remote->node()) != base->remote_sig;
  }
  return legacy_signature(remote->node()) != base->remote_sig;
}

BaseEntry base_entry_for(const ApiSession& session, const RemoteEntry& remote,
                         std::int64_t local_mtime_ms, std::uint64_t local_size) {
  return BaseEntry{
      .node_id = remote.node().id,
      .is_dir = remote.is_dir(),
      .remote_seq = remote.node().seq,
      .remote_sig = meta_signature(session, remote.node()),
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
      .node_id = remote.node().id,
      .is_dir = remote.is_dir(),
      .remote_seq = remote.node().seq,
      .remote_sig = base->remote_sig,
      .local_mtime_ms = local_mtime_ms,
      .local_size = local_size,
  };
}

}  // namespace vandu
