// The server's lasting state on disk: DIR/state.journal, an append-only record of every change
// (state_records.h), each durable before the request that made it is answered, so that a
// server restarted on the same data folder serves the same accounts, nodes, counters and
// tokens, whether it was stopped or killed.
//
// The file is the line "vandu-testserver state journal 1" followed by frames:
//   "#<payload length> <first 16 hex digits of the payload's SHA-256>\n" <payload>
// whose payload is one record per line. The records made under one hold of the state mutex
// are written as one frame when the hold ends (state_mutex.h), so a frame holds whole changes.
// Before it answers, a request fdatasyncs the journal unless a flush that began after its
// frames were written has already ended; requests in flight at once share their flushes.
//
// At start-up the journal is read and replayed, then compacted: a snapshot of the whole state
// is written to a fresh file, flushed and renamed over the journal. A damaged end (a frame cut
// short or garbled with no good frame after it, which is what a crash in the middle of an
// append leaves) was never answered; it is dropped with a warning. Any other damage, and a
// record that does not fit the state, refuses the start with a text that names the place.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "testserver/accounts.h"
#include "testserver/state_mutex.h"
#include "testserver/state_observer.h"
#include "testserver/tokens.h"

namespace vandu::testserver {

inline constexpr std::string_view kJournalName = "state.journal";

using Warning = std::function<void(std::string_view line)>;

class StateJournal final : public StateObserver {
 public:
  // Rebuilds `accounts` and `tokens` from DIR/state.journal (none: a fresh, empty state),
  // compacts the journal, opens it for appending and attaches itself to both as their
  // observer and to `state_mu`, the mutex that guards them. DIR stays locked against other
  // servers while the journal lives.
  [[nodiscard]] static std::expected<std::unique_ptr<StateJournal>, std::string> open(
      const std::filesystem::path& data_dir, StateMutex& state_mu, AccountBook& accounts,
      TokenTable& tokens, const Warning& warn);
  ~StateJournal() override;
  StateJournal(const StateJournal&) = delete;
  StateJournal& operator=(const StateJournal&) = delete;

  // Returns once every change reported before the call is on the disk. A failure to write
  // stays: every later call fails the same way, since the changes in memory are no longer all
  // on the disk.
  [[nodiscard]] std::expected<void, std::string> make_durable();

  // Writes the records reported under the hold of the state mutex that ends now as one frame.
  // Called by the state mutex, held.
  void end_hold();

  void account_written(const Account& account) override;
  void node_written(std::string_view email, const ServerNode& node) override;
  void chunk_stored(std::string_view email, std::string_view id, std::uint64_t index) override;
  void node_dropped(std::string_view email, std::string_view id) override;
  void node_purged(std::string_view email, std::string_view id, std::uint64_t seq) override;
  void nodes_cleared(std::string_view email, std::uint64_t seq) override;
  void token_issued(std::string_view key, const TokenOwner& owner) override;
  void token_revoked(std::string_view key) override;

 private:
  StateJournal(std::filesystem::path path, int fd, int folder_lock);
  // Adds a record to the frame of this hold. The state mutex is held.
  void append(std::string record);
  void fail(std::string why);
  std::optional<std::string> failure() const;

  const std::filesystem::path path_;
  const int fd_;
  const int folder_lock_;  // flock'ed: one server per data folder
  std::string pending_;    // guarded by the state mutex
  // Frames written (under the state mutex), and how many of them are known to be on the disk.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> flushed_{0};

  mutable std::mutex failure_mu_;
  std::optional<std::string> failure_;  // guarded by failure_mu_
};

}  // namespace vandu::testserver
