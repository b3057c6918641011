// What the state journal (state_journal.h) hears of every change to the server's lasting state:
// accounts, nodes, purge records, change counters and live tokens. The parts that own that
// state (AccountBook, NodeStore, TokenTable) report each change as they make it, under the
// state mutex, so that no handler can change the state without it being recorded.
#pragma once

#include <cstdint>
#include <string_view>

namespace vandu::testserver {

struct Account;
struct ServerNode;
struct TokenOwner;

class StateObserver {
 public:
  virtual ~StateObserver() = default;

  // The account's own fields (not its nodes) as they are now.
  virtual void account_written(const Account& account) = 0;

  // A node of `email`'s account as it is now, new or changed.
  virtual void node_written(std::string_view email, const ServerNode& node) = 0;
  // Chunk `index` of the node is stored on disk.
  virtual void chunk_stored(std::string_view email, std::string_view id, std::uint64_t index) = 0;
  // The node is gone without a trace in the change feed (a staged upload that was committed).
  virtual void node_dropped(std::string_view email, std::string_view id) = 0;
  // The node is gone and the feed reports it as purged at `seq`.
  virtual void node_purged(std::string_view email, std::string_view id, std::uint64_t seq) = 0;
  // Every node and purge record of the account is gone and its counter stands at `seq`.
  virtual void nodes_cleared(std::string_view email, std::uint64_t seq) = 0;

  // A token, known by its key (its hash), is live for its owner, or no longer.
  virtual void token_issued(std::string_view key, const TokenOwner& owner) = 0;
  virtual void token_revoked(std::string_view key) = 0;
};

}  // namespace vandu::testserver
