// The records of the state journal (state_journal.h): one compact JSON object per change of the
// server's lasting state, tagged by "t", and how each is applied again at start-up.
//
//   {"t":"server","decoy"}                        the seed of the parameters of unknown addresses
//   {"t":"account","email","kdf","salt","iters","auth_verifier","wrapped_master",
//    "totp_verifier","quota","suspended","locked","wiped_at"}   an account's own fields
//   {"t":"node","email","node","state","replaces","store","chunks","thumb_size","created"}
//                                                 a node as it is now ("node": its eleven keys)
//   {"t":"chunk","email","id","index"}            one more chunk of a node stored
//   {"t":"drop","email","id"}                     a node gone without a trace (committed staging)
//   {"t":"purge","email","id","seq"}              a node purged at that seq
//   {"t":"purged","email","id","seq"}             the feed's record of such a purge, alone
//   {"t":"clear","email","seq"}                   every node of the account gone (a wipe)
//   {"t":"counter","email","seq"}                 the change counter stands at least there
//   {"t":"token","key","email","device"}          a live token, by the hash it is kept under
//   {"t":"revoke","key"}                          that token revoked
//
// Digests and the decoy seed are Base64; nothing in a record is a usable secret (tokens and keys
// are kept only as hashes, the master key only sealed). Applying a record that does not fit the
// state (a node of an unknown account, a chunk of an unknown node, a store name that is not one
// the server makes) fails with a text that says which.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "testserver/accounts.h"
#include "testserver/tokens.h"

namespace vandu::testserver {

std::string server_record(const Bytes& decoy_secret);
std::string account_record(const Account& account);
std::string node_record(std::string_view email, const ServerNode& node);
std::string chunk_record(std::string_view email, std::string_view id, std::uint64_t index);
std::string drop_record(std::string_view email, std::string_view id);
std::string purge_record(std::string_view email, std::string_view id, std::uint64_t seq);
std::string purged_record(std::string_view email, std::string_view id, std::uint64_t seq);
std::string clear_record(std::string_view email, std::uint64_t seq);
std::string counter_record(std::string_view email, std::uint64_t seq);
std::string token_record(std::string_view key, const TokenOwner& owner);
std::string revoke_record(std::string_view key);

// Applies one record to the state being rebuilt.
[[nodiscard]] std::expected<void, std::string> apply_record(std::string_view text,
                                                            AccountBook& accounts,
                                                            TokenTable& tokens);

// Appends the records that rebuild the whole state as it stands, each followed by '\n': the
// server record, then per account its fields, its nodes in creation order, its purge records
// and its counter, then the live tokens.
void append_snapshot(const AccountBook& accounts, const TokenTable& tokens, std::string& out);

}  // namespace vandu::testserver
