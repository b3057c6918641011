/*
 * Turns changes into one-line JSON objects told apart by their tag t, and turns such lines back
 * into state. The writing functions build the lines; apply_record parses one, picks an apply
 * function by its tag, and that function checks the fields before it hands the values to the
 * accounts, their nodes or the tokens. Order matters when lines are applied: a record that names
 * an account fails unless the account's own record came before it. append_snapshot keeps to that
 * order when it writes the whole state. A line that cannot be applied is reported to the caller,
 * not skipped.
 */
#include "testserver/state_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "core/crypto/base64.h"
#include "core/json/record_reader.h"
#include "platform/try.h"
#include "testserver/blob_files.h"

namespace vandu::testserver {
namespace {

OrderedJson tagged(std::string_view tag) {
  OrderedJson out = OrderedJson::object();
  out["t"] = tag;
  return out;
}

// The start of a record that belongs to an account; account_of looks the account up by this email
// field.
OrderedJson owned(std::string_view tag, std::string_view email) {
  OrderedJson out = tagged(tag);
  out["email"] = email;
  return out;
}

std::string digest_text(const Sha256Digest& digest) {
  return encode_base64(digest);
}

// A SHA-256 digest is 32 bytes. The size is checked before the copy, because a longer value would
// run past the end of the digest and a shorter one would leave zeros at its end.
[[nodiscard]] std::expected<Sha256Digest, std::string> read_digest(const std::string& text,
                                                                   std::string_view key) {
  auto bytes = decode_base64(text);
  Sha256Digest digest{};
  if (!bytes || bytes->size() != digest.size()) {
    return std::unexpected(fmt::format("`{}` is not the Base64 of a SHA-256 digest", key));
  }
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

// Compares with state_name, which also wrote the text, so that the two directions cannot drift
// apart. A new node state must be added to this list, or nodes in that state are written but
// refused at the next start.
[[nodiscard]] std::expected<NodeState, std::string> read_state(const std::string& name) {
  for (NodeState state : {NodeState::Pending, NodeState::Staged, NodeState::Complete}) {
    if (state_name(state) == name) {
      return state;
    }
  }
  return std::unexpected(std::string("`state` is not a node state"));
}

[[nodiscard]] std::expected<RecordReader, std::string> open_record(
    const Json& value, std::span<const std::string_view> fields) {
  return RecordReader::open(value, "state record", fields, false);
}

// On success the pointer is never null, so the callers use it unchecked. The account still belongs
// to the AccountBook.
[[nodiscard]] std::expected<Account*, std::string> account_of(const RecordReader& r,
                                                              AccountBook& accounts) {
  VANDU_TRY(std::string email, r.string("email"));
  Account* account = accounts.find(email);
  if (account == nullptr) {
    return std::unexpected(std::string("the record names an account that does not exist"));
  }
  return account;
}

// Turns the yes or no of a restore function into an error text, to which replay adds the place of
// the record.
[[nodiscard]] std::expected<void, std::string> fits(bool fitted, std::string_view what) {
  if (!fitted) {
    return std::unexpected(std::string(what));
  }
  return {};
}

constexpr std::array<std::string_view, 2> kServerFields = {"t", "decoy"};

// An empty secret is refused with the same text as one that does not decode, so what is restored
// is never empty.
[[nodiscard]] std::expected<void, std::string> apply_server(const Json& value,
                                                            AccountBook& accounts) {
  VANDU_TRY(const RecordReader r, open_record(value, kServerFields));
  VANDU_TRY(std::string text, r.string("decoy"));
  auto secret = decode_base64(text);
  if (!secret || secret->empty()) {
    return std::unexpected(std::string("`decoy` is not Base64"));
  }
  accounts.restore_decoy_secret(std::move(*secret));
  return {};
}

// The names account_record writes, in its order. A field added there needs a place here and a read
// in apply_account.
constexpr std::array<std::string_view, 12> kAccountFields = {"t",
                                                             "email",
                                                             "kdf",
                                                             "salt",
                                                             "iters",
                                                             "auth_verifier",
                                                             "wrapped_master",
                                                             "totp_verifier",
                                                             "quota",
                                                             "suspended",
                                                             "locked",
                                                             "wiped_at"};

// The record holds the account's own fields in full, not a difference, and may occur again after a
// later change. The account is built apart and restored at the end, so a record with a bad field
// changes nothing.
[[nodiscard]] std::expected<void, std::string> apply_account(const Json& value,
                                                             AccountBook& accounts) {
  VANDU_TRY(const RecordReader r, open_record(value, kAccountFields));
  Account account;
  VANDU_TRY(account.email, r.string("email"));
  VANDU_TRY(account.kdf, r.string("kdf"));
  VANDU_TRY(account.salt_b64, r.string("salt"));
  VANDU_TRY(account.iters, r.u32("iters"));
  VANDU_TRY(std::string verifier, r.string("auth_verifier"));
  VANDU_TRY(account.auth_verifier, read_digest(verifier, "auth_verifier"));
  VANDU_TRY(account.wrapped_master, r.string("wrapped_master"));
  VANDU_TRY(std::optional<std::string> totp, r.optional_string("totp_verifier"));
  // account_record writes null for an account without this verifier; the field then stays unset.
  if (totp) {
    VANDU_TRY(account.totp_verifier, read_digest(*totp, "totp_verifier"));
  }
  VANDU_TRY(account.quota, r.u64("quota"));
  VANDU_TRY(account.suspended, r.boolean("suspended"));
  VANDU_TRY(account.locked, r.boolean("locked"));
  VANDU_TRY(account.wiped_at, r.u64("wiped_at"));
  // Refused because later records find their account by this address.
  if (account.email.empty()) {
    return std::unexpected(std::string("`email` is empty"));
  }
  accounts.restore(std::move(account));
  return {};
}

constexpr std::array<std::string_view, 9> kNodeFields = {
    "t", "email", "node", "state", "replaces", "store", "chunks", "thumb_size", "created"};

// Keeps none apart from zero: a missing or null field gives no value, while 0 gives the value 0.
// Anything else has to pass read_unsigned.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_u64(
    const RecordReader& r, std::string_view key) {
  const Json* v = r.find(key);
  if (v == nullptr || v->is_null()) {
    return std::nullopt;
  }
  return read_unsigned(*v, std::numeric_limits<std::uint64_t>::max(), "u64", key);
}

// Restores a node whole, whether new or changed, with the chunks it had when the record was
// written. Nothing reaches the account until the fields have been read and checked.
[[nodiscard]] std::expected<void, std::string> apply_node(const Json& value,
                                                          AccountBook& accounts) {
  VANDU_TRY(const RecordReader r, open_record(value, kNodeFields));
  VANDU_TRY(Account * account, account_of(r, accounts));
  VANDU_TRY(const Json* record, r.required("node"));
  ServerNode node;
  // Read before the chunks, whose indexes are checked against this record's chunk_count.
  VANDU_TRY(node.record, node_from_value(*record));
  VANDU_TRY(std::string state, r.string("state"));
  VANDU_TRY(node.state, read_state(state));
  VANDU_TRY(node.replaces, r.optional_string("replaces"));
  VANDU_TRY(node.store, r.string("store"));
  if (!is_store_name(node.store)) {
    return std::unexpected(std::string("`store` is not a store name"));
  }
  VANDU_TRY(const Json* chunks, r.required("chunks"));
  if (!chunks->is_array()) {
    return std::unexpected(invalid_type_text(*chunks, "a sequence", "chunks"));
  }
  for (const Json& chunk : *chunks) {
    VANDU_TRY(std::uint64_t index,
              read_unsigned(chunk, std::numeric_limits<std::uint64_t>::max(), "u64", "chunks"));
    // Indexes count from 0: with a chunk_count of 3, the indexes 0 to 2 pass and 3 is refused;
    // with a count of 0 any index is refused.
    if (index >= node.record.chunk_count) {
      return std::unexpected(std::string("`chunks` holds an index beyond the node's chunks"));
    }
    node.stored_chunks.insert(index);
  }
  VANDU_TRY(node.thumb_size, optional_u64(r, "thumb_size"));
  VANDU_TRY(node.created, r.u64("created"));
  return fits(account->nodes.restore_node(std::move(node)),
              "the node's seq or place in its folder is another node's");
}

constexpr std::array<std::string_view, 4> kChunkFields = {"t", "email", "id", "index"};

// Adds one chunk to a node restored earlier, so that storing a chunk takes a short line instead of
// the node's whole record again.
[[nodiscard]] std::expected<void, std::string> apply_chunk(const Json& value,
                                                           AccountBook& accounts) {
  VANDU_TRY(const RecordReader r, open_record(value, kChunkFields));
  VANDU_TRY(Account * account, account_of(r, accounts));
  VANDU_TRY(std::string id, r.string("id"));
  VANDU_TRY(std::uint64_t index, r.u64("index"));
  return fits(account->nodes.restore_chunk(id, index), "the chunk is not one of a known node");
}

constexpr std::array<std::string_view, 3> kDropFields = {"t", "email", "id"};

// Removes the node without entering a seq, which is what sets it apart from a purge.
[[nodiscard]] std::expected<void, std::string> apply_drop(const Json& value,
                                                          AccountBook& accounts) {
  VANDU_TRY(const RecordReader r, open_record(value, kDropFields));
  VANDU_TRY(Account * account, account_of(r, accounts));
  VANDU_TRY(std::string id, r.string("id"));
  return fits(account->nodes.restore_drop(id), "the dropped node is not known");
}

constexpr std::array<std::string_view, 4> kPurgeFields = {"t", "email", "id", "seq"};

// A purge, or with `node_gone` only its record (the node went before the snapshot).
[[nodiscard]] std::expected<void, std::string> apply_purge(const Json& value, AccountBook& accounts,
                                                           bool node_gone) {
  VANDU_TRY(const RecordReader r, open_record(value, kPurgeFields));
  VANDU_TRY(Account * account, account_of(r, accounts));
  VANDU_TRY(std::string id, r.string("id"));
  VANDU_TRY(std::uint64_t seq, r.u64("seq"));
  // A purge written while the server runs comes after its node's record, so the node must be there
  // to remove. A snapshot lists just the nodes that remain, so for its purged lines this step
  // would fail.
  if (!node_gone) {
    VANDU_TRY_VOID(fits(account->nodes.restore_drop(id), "the purged node is not known"));
  }
  return fits(account->nodes.restore_purge_entry(id, seq), "the purge's seq is out of order");
}

constexpr std::array<std::string_view, 3> kCounterFields = {"t", "email", "seq"};

// Both kinds carry the same fields. A clear stands for the loss of the account's nodes and purge
// records as well, a counter line for the number alone.
[[nodiscard]] std::expected<void, std::string> apply_counter(const Json& value,
                                                             AccountBook& accounts, bool clear) {
  VANDU_TRY(const RecordReader r, open_record(value, kCounterFields));
  VANDU_TRY(Account * account, account_of(r, accounts));
  VANDU_TRY(std::uint64_t seq, r.u64("seq"));
  if (clear) {
    account->nodes.restore_clear(seq);
  } else {
    account->nodes.restore_counter(seq);
  }
  return {};
}

constexpr std::array<std::string_view, 4> kTokenFields = {"t", "key", "email", "device"};

// The account book is only consulted here, to refuse a token whose account is unknown; a token
// record therefore has to follow its account's.
[[nodiscard]] std::expected<void, std::string> apply_token(const Json& value,
                                                           const AccountBook& accounts,
                                                           TokenTable& tokens) {
  VANDU_TRY(const RecordReader r, open_record(value, kTokenFields));
  VANDU_TRY(std::string key, r.string("key"));
  TokenOwner owner;
  VANDU_TRY(owner.email, r.string("email"));
  VANDU_TRY(owner.device, r.string("device"));
  if (accounts.find(owner.email) == nullptr) {
    return std::unexpected(std::string("the token is of an account that does not exist"));
  }
  tokens.restore(std::move(key), std::move(owner));
  return {};
}

constexpr std::array<std::string_view, 2> kRevokeFields = {"t", "key"};

// Unlike a drop, a revocation is not checked against what is known, so a key that is not live is
// no error here.
[[nodiscard]] std::expected<void, std::string> apply_revoke(const Json& value, TokenTable& tokens) {
  VANDU_TRY(const RecordReader r, open_record(value, kRevokeFields));
  VANDU_TRY(std::string key, r.string("key"));
  tokens.restore_revocation(key);
  return {};
}

}  // namespace

// StateObserver has no call for this secret, so its line reaches the journal through
// append_snapshot at start-up. The first start on an empty folder thus fixes the secret, and later
// starts restore it.
std::string server_record(const Bytes& decoy_secret) {
  OrderedJson out = tagged("server");
  out["decoy"] = encode_base64(decoy_secret);
  return to_compact_text(out);
}

std::string account_record(const Account& account) {
  OrderedJson out = owned("account", account.email);
  out["kdf"] = account.kdf;
  out["salt"] = account.salt_b64;
  out["iters"] = account.iters;
  out["auth_verifier"] = digest_text(account.auth_verifier);
  out["wrapped_master"] = account.wrapped_master;
  // Both arms are made OrderedJson, since the conditional operator needs one type and a string and
  // nullptr share none.
  out["totp_verifier"] = account.totp_verifier ? OrderedJson(digest_text(*account.totp_verifier))
                                               : OrderedJson(nullptr);
  out["quota"] = account.quota;
  out["suspended"] = account.suspended;
  out["locked"] = account.locked;
  out["wiped_at"] = account.wiped_at;
  return to_compact_text(out);
}

// Lists the stored chunks inside the node, so a snapshot needs no chunk records; chunk lines
// written afterwards add to this list.
std::string node_record(std::string_view email, const ServerNode& node) {
  OrderedJson out = owned("node", email);
  out["node"] = node_to_json(node.record);
  out["state"] = state_name(node.state);
  out["replaces"] = node.replaces ? OrderedJson(*node.replaces) : OrderedJson(nullptr);
  out["store"] = node.store;
  OrderedJson chunks = OrderedJson::array();
  for (std::uint64_t index : node.stored_chunks) {
    chunks.push_back(index);
  }
  out["chunks"] = std::move(chunks);
  // A size of 0 is written as 0 and only an absent one as null, the difference optional_u64 reads
  // back.
  out["thumb_size"] = node.thumb_size ? OrderedJson(*node.thumb_size) : OrderedJson(nullptr);
  out["created"] = node.created;
  return to_compact_text(out);
}

// For index 2 of a node n1 the line ends in "id":"n1","index":2} and holds nothing else of the
// node.
std::string chunk_record(std::string_view email, std::string_view id, std::uint64_t index) {
  OrderedJson out = owned("chunk", email);
  out["id"] = id;
  out["index"] = index;
  return to_compact_text(out);
}

std::string drop_record(std::string_view email, std::string_view id) {
  OrderedJson out = owned("drop", email);
  out["id"] = id;
  return to_compact_text(out);
}

// Stands for both halves of a purge, the removal of the node and the entry of its seq, so no drop
// record goes with it.
std::string purge_record(std::string_view email, std::string_view id, std::uint64_t seq) {
  OrderedJson out = owned("purge", email);
  out["id"] = id;
  out["seq"] = seq;
  return to_compact_text(out);
}

// Differs from purge_record in the tag alone, which makes apply_purge leave out the removal of the
// node.
std::string purged_record(std::string_view email, std::string_view id, std::uint64_t seq) {
  OrderedJson out = owned("purged", email);
  out["id"] = id;
  out["seq"] = seq;
  return to_compact_text(out);
}

// One line covers the whole account, in place of a purge line for each node.
std::string clear_record(std::string_view email, std::uint64_t seq) {
  OrderedJson out = owned("clear", email);
  out["seq"] = seq;
  return to_compact_text(out);
}

std::string counter_record(std::string_view email, std::uint64_t seq) {
  OrderedJson out = owned("counter", email);
  out["seq"] = seq;
  return to_compact_text(out);
}

std::string token_record(std::string_view key, const TokenOwner& owner) {
  OrderedJson out = tagged("token");
  out["key"] = key;
  out["email"] = owner.email;
  out["device"] = owner.device;
  return to_compact_text(out);
}

// For a key k1 the line is {"t":"revoke","key":"k1"}.
std::string revoke_record(std::string_view key) {
  OrderedJson out = tagged("revoke");
  out["key"] = key;
  return to_compact_text(out);
}

// Takes one line without its line break. The tag alone decides which fields are expected, so it is
// read before anything else.
[[nodiscard]] std::expected<void, std::string> apply_record(std::string_view text,
                                                            AccountBook& accounts,
                                                            TokenTable& tokens) {
  VANDU_TRY(const Json value, parse_json_strict(text));
  if (!value.is_object()) {
    return std::unexpected(invalid_type_text(value, "state record"));
  }
  auto tag = value.find("t");
  if (tag == value.end() || !tag->is_string()) {
    return std::unexpected(std::string("the record has no tag `t`"));
  }
  // Refers into value, which therefore has to live until the last comparison below.
  const std::string& kind = tag->get_ref<const std::string&>();
  if (kind == "node") {
    return apply_node(value, accounts);
  }
  if (kind == "chunk") {
    return apply_chunk(value, accounts);
  }
  if (kind == "account") {
    return apply_account(value, accounts);
  }
  if (kind == "token") {
    return apply_token(value, accounts, tokens);
  }
  if (kind == "revoke") {
    return apply_revoke(value, tokens);
  }
  if (kind == "drop") {
    return apply_drop(value, accounts);
  }
  if (kind == "purge" || kind == "purged") {
    return apply_purge(value, accounts, kind == "purged");
  }
  if (kind == "clear" || kind == "counter") {
    return apply_counter(value, accounts, kind == "clear");
  }
  if (kind == "server") {
    return apply_server(value, accounts);
  }
  // Refused rather than passed over, because the change the line stands for would be missing from
  // the state.
  return std::unexpected(std::string("the record's tag `t` is not one of the journal's"));
}

// Appends to out without clearing it. The lines describe one moment, so the accounts and tokens
// must not change during the call; StateJournal::open holds the state mutex around it.
void append_snapshot(const AccountBook& accounts, const TokenTable& tokens, std::string& out) {
  auto line = [&out](const std::string& record) {
    out += record;
    out += '\n';
  };
  line(server_record(accounts.decoy_secret()));
  for (const auto& [email, account] : accounts.all()) {
    line(account_record(account));
    // Nodes come after their account's line, since apply_node looks the account up.
    for (const ServerNode* node : account.nodes.all()) {
      line(node_record(email, *node));
    }
    // The pairs hold the seq first, while the record takes the id first. The order of the pairs
    // matters, because restore_purge_entry can refuse a seq as out of order.
    for (const auto& [seq, id] : account.nodes.purged()) {
      line(purged_record(email, id, seq));
    }
    // Needed because what remains need not show how far the counter got: after a clear at seq 9 no
    // node or purge record is left, and only this line carries the 9 over.
    line(counter_record(email, account.nodes.seq()));
  }
  // Written after the accounts, because apply_token refuses a token whose account is not there
  // yet.
  for (const auto& [key, owner] : tokens.all()) {
    line(token_record(key, owner));
  }
}

}  // namespace vandu::testserver
