/*
 * Computes the signature that stands for a remote node's metadata and size, and compares it with
 * the one in the last-synced entry. meta_signature looks in the process-wide memo first and only
 * on a miss opens, canonicalises and hashes the metadata. remote_changed picks the comparison by
 * the form of the stored signature, while base_entry_for and refreshed_base_entry write only the
 * current form, so older entries move over to it as they are recorded again.
 */
#include "core/sync_engine/remote_signature.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/crypto/hash.h"
#include "core/crypto/sealed.h"
#include "core/json/json.h"
#include "core/sync_engine/signature_memo.h"

namespace vandu {
namespace {

constexpr std::string_view kCurrentPrefix = "v2:";

// The first bytes of SHA-256 over `input` followed by `size` in little-endian order.
SignatureMemo::Signature signature_digest(std::string input, std::uint64_t size) {
  // The size goes in byte by byte, so the result does not depend on the machine's byte order: 258
  // (0x0102) appends 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) {
    input.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  }
  const Sha256Digest digest = sha256(as_bytes(input));
  SignatureMemo::Signature signature;
  std::copy_n(digest.begin(), signature.size(), signature.begin());
  return signature;
}

std::string digest_hex(std::string input, std::uint64_t size) {
  return to_hex(signature_digest(std::move(input), size));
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
  // Only a top-level `taken` is dropped; a nested one still counts. Changing what is erased here
  // would make stored signatures differ for unchanged nodes.
  value->erase("taken");
  return to_compact_text(*value);
}

// The older form: over the sealed text as the server sent it, without prefix.
std::string legacy_signature(const Node& node) {
  return digest_hex(node.meta, node.size);
}

}  // namespace

std::string meta_signature(const ApiSession& session, const Node& node) {
  SignatureMemo& memo = signature_memo();
  // The key covers everything the signature depends on: the master key, the sealed text and the
  // size. The memo holds the bare digest bytes, and the prefix is added on return.
  const SignatureMemo::Key key =
      SignatureMemo::key_of(session.master_key().view(), node.meta, node.size);
  std::optional<SignatureMemo::Signature> signature = memo.find(key);
  if (!signature) {
    signature = signature_digest(signed_metadata(session, node), node.size);
    memo.remember(key, *signature);
  }
  return std::string(kCurrentPrefix) + to_hex(*signature);
}

void start_signature_generation() {
  signature_memo().start_generation();
}

bool remote_changed(const ApiSession& session, const BaseEntry* base, const RemoteEntry* remote) {
  if (base == nullptr) {
    return remote != nullptr;
  }
  if (remote == nullptr) {
    return false;
  }
  // The empty form must be tested first: it lacks the prefix too, and would otherwise reach the
  // legacy comparison, which it can never equal.
  if (base->remote_sig.empty()) {
    return remote->node().seq != base->remote_seq;
  }
  if (base->remote_sig.starts_with(kCurrentPrefix)) {
    return meta_signature(session, remote->node()) != base->remote_sig;
  }
  // This form covers the sealed text, so metadata sealed anew counts as changed here even if its
  // content is the same.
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
  // `remote_changed` is the flag passed in, not the function. An unchanged entry with an empty or
  // older signature is still computed afresh, which brings it to the "v2:" form.
  if (base == nullptr || remote_changed || !base->remote_sig.starts_with(kCurrentPrefix)) {
    return base_entry_for(session, remote, local_mtime_ms, local_size);
  }
  // The id and seq still come from the remote node, since seq can move on while the signature
  // stays the same.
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
