// The server's lasting state on disk: DIR/state.journal, an append-only record of every change
// (state_records.h), each durable before the request that made it is answered, so that a
// server restarted on the same data folder serves the same accounts, nodes, counters and
// tokens, whether it was stopped or killed.
//
// The file is the line "vandu-testserver state journal 1" followed by frames:
//   "#<payload length> <first 16 hex digits of the payload's SHA-256>\n" <payload>
// whose payload is one record per line. The records made under one hold of the state mutex
// always share a frame, so a frame holds whole changes. Frames are written by group commit:
// a request that needs its changes durable either writes and fdatasyncs every frame waiting
// meanwhile, or waits for the request that does. Folders that a stored file has just been
// renamed into are fsynced before the frame that records the file.
//
// At start-up the journal is read and replayed, then compacted: a snapshot of the whole state
// is written to a fresh file, flushed and renamed over the journal. A damaged end (a frame cut
// short or garbled with no good frame after it, which is what a crash in the middle of an
// append leaves) was never answered; it is dropped with a warning. Any other damage, and a
// record that does not fit the state, refuses the start with a text that names the place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "testserver/accounts.h"
#include "testserver/state_observer.h"
#include "testserver/tokens.h"

namespace vandu::testserver {

inline constexpr std::string_view kJournalName = "state.journal";

using Warning = std::function<void(std::string_view line)>;

class StateJournal final : public StateObserver {
 public:
  // Rebuilds `accounts` and `tokens` from DIR/state.journal (none: a fresh, empty state),
  // compacts the journal, opens it for appending and attaches itself to both as their
  // observer. `state_mu` is the mutex that guards them and every change reported here.
  static std::expected<std::unique_ptr<StateJournal>, std::string> open(
      const std::filesystem::path& data_dir, std::mutex& state_mu, AccountBook& accounts,
      TokenTable& tokens, const Warning& warn);
  ~StateJournal() override;
  StateJournal(const StateJournal&) = delete;
  StateJournal& operator=(const StateJournal&) = delete;

  // Returns once every change reported before the call is on the disk. Called without the
  // state mutex. A failure to write stays: every later call fails the same way, since the
  // changes in memory are no longer all on the disk.
  std::expected<void, std::string> make_durable();

  // The folder is fsynced before the frame that holds the changes reported under this hold of
  // the state mutex (which the caller holds).
  void sync_folder_first(std::filesystem::path folder);

  void account_written(const Account& account) override;
  void node_written(std::string_view email, const ServerNode& node) override;
  void chunk_stored(std::string_view email, std::string_view id, std::uint64_t index) override;
  void node_dropped(std::string_view email, std::string_view id) override;
  void node_purged(std::string_view email, std::string_view id, std::uint64_t seq) override;
  void nodes_cleared(std::string_view email, std::uint64_t seq) override;
  void token_issued(std::string_view key, const TokenOwner& owner) override;
  void token_revoked(std::string_view key) override;

 private:
  StateJournal(std::filesystem::path path, int fd, std::mutex& state_mu);
  // Adds a record to the next frame. The state mutex is held.
  void append(std::string record);
  // Writes one frame and flushes it, after the folders.
  std::expected<void, std::string> write_frame(const std::string& payload,
                                               const std::set<std::filesystem::path>& folders);

  const std::filesystem::path path_;
  const int fd_;
  std::mutex& state_mu_;
  std::string pending_;                            // guarded by state_mu_
  std::set<std::filesystem::path> pending_syncs_;  // guarded by state_mu_
  // Records reported; written under state_mu_, read without it.
  std::atomic<std::uint64_t> reported_{0};

  std::mutex sync_mu_;
  std::condition_variable synced_;
  bool writing_ = false;                // guarded by sync_mu_
  std::uint64_t durable_ = 0;           // records on the disk; guarded by sync_mu_
  std::optional<std::string> failure_;  // guarded by sync_mu_
};

}  // namespace vandu::testserver
