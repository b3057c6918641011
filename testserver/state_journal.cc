/*
 * Gathers reported changes as lines of text, writes them to a file as checksummed frames and
 * rebuilds the state from those frames at the next start. Opening locks the folder, takes the
 * state mutex, replays the frames found, rewrites the file as one snapshot frame and attaches the
 * journal last, so that the replay is not recorded as new changes. From then on the observer
 * methods add to pending_, end_hold turns that into a frame and make_durable flushes it. The
 * counters written_ and flushed_ link the last two, and the first failure stops both for good.
 */
#include "testserver/state_journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "core/crypto/hash.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "testserver/blob_files.h"
#include "testserver/state_records.h"

namespace vandu::testserver {
namespace {

constexpr std::string_view kHeader = "vandu-testserver state journal 1\n";
constexpr std::size_t kDigestDigits = 16;
// '#', a 64-bit length in decimal, ' ', the digest, '\n'.
constexpr std::size_t kLongestFrameHead = 1 + 20 + 1 + kDigestDigits + 1;

// The digest covers the payload alone. A garbled length is still caught, because it cuts out other
// bytes, whose digest does not match the one in the head.
std::string frame_digest(std::string_view payload) {
  return to_hex(sha256(as_bytes(payload))).substr(0, kDigestDigits);
}

// The length counts bytes, the payload's final line break included: a 2-character record gives
// length 3. Nothing is added after the payload, so the next # directly follows that line break,
// which the search in read_frames relies on.
std::string frame_of(std::string_view payload) {
  std::string frame = fmt::format("#{} {}\n", payload.size(), frame_digest(payload));
  frame += payload;
  return frame;
}

struct Frame {
  std::string_view payload;
  std::size_t end = 0;  // where the next frame begins
};

// The good frame that begins at `offset`, if one does: its head well formed, its payload all
// there and matching its digest.
std::optional<Frame> frame_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size() || text[offset] != '#') {
    return std::nullopt;
  }
  const std::size_t newline = text.find('\n', offset);
  if (newline == std::string_view::npos || newline - offset > kLongestFrameHead) {
    return std::nullopt;
  }
  const std::string_view head = text.substr(offset + 1, newline - offset - 1);
  const std::size_t space = head.find(' ');
  // The digest must fill the head after its first space. For a 3-byte payload the head is 18
  // characters with the space at 1, and 18 - 1 - 1 = 16.
  if (space == std::string_view::npos || head.size() - space - 1 != kDigestDigits) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  const char* digits_end = head.data() + space;
  auto [end, error] = std::from_chars(head.data(), digits_end, length);
  // The number must take up the whole stretch before the space; a stray character, an empty
  // stretch or a value beyond 64 bits makes this no frame.
  if (error != std::errc() || end != digits_end || space == 0) {
    return std::nullopt;
  }
  const std::size_t start = newline + 1;
  // Compared with what is left of the text, since start + length could wrap around for a huge
  // garbled length.
  if (length > text.size() - start) {
    return std::nullopt;
  }
  const std::string_view payload = text.substr(start, length);
  if (frame_digest(payload) != head.substr(space + 1)) {
    return std::nullopt;
  }
  return Frame{payload, start + static_cast<std::size_t>(length)};
}

struct JournalFrames {
  std::vector<std::pair<std::size_t, std::string_view>> frames;  // offset and payload
  std::optional<std::string> dropped;                            // the warning for a damaged end
};

[[nodiscard]] std::expected<JournalFrames, std::string> read_frames(
    std::string_view text, const std::filesystem::path& path) {
  // An empty file fails here too; only a missing one counts as a fresh state.
  if (!text.starts_with(kHeader)) {
    return std::unexpected(
        fmt::format("{} is not a state journal of this server: its first line is not \"{}\"",
                    path.string(), kHeader.substr(0, kHeader.size() - 1)));
  }
  JournalFrames out;
  std::size_t offset = kHeader.size();
  while (offset < text.size()) {
    std::optional<Frame> frame = frame_at(text, offset);
    if (!frame) {
      // An interrupted append leaves damage only at the very end; a good frame further on
      // means the file was damaged otherwise.
      for (std::size_t next = text.find("\n#", offset); next != std::string_view::npos;
           next = text.find("\n#", next + 1)) {
        // next is at the line break, so the candidate's # is one byte on. A # that merely starts a
        // line inside the damage is passed over, because frame_at also checks the length and
        // digest.
        if (frame_at(text, next + 1)) {
          return std::unexpected(fmt::format(
              "{} is damaged at byte {}, and good records follow the damage; it was not left so "
              "by an interrupted write, so the server does not start on it",
              path.string(), offset));
        }
      }
      out.dropped = fmt::format(
          "dropped the damaged end of {} ({} bytes from byte {}), left by a write that was cut "
          "short; no reply had been given for it",
          path.string(), text.size() - offset, offset);
      break;
    }
    out.frames.emplace_back(offset, frame->payload);
    offset = frame->end;
  }
  return out;
}

// A descriptor that is closed when it goes out of scope, unless it was handed on.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Holds the data folder for this server alone: two servers appending to one journal would
// interleave their frames. The lock lasts as long as the descriptor.
[[nodiscard]] std::expected<OwnedFd, std::string> lock_folder(const std::filesystem::path& folder) {
  // O_CLOEXEC keeps the descriptor, and with it the lock, from living on in a program this process
  // starts.
  OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(
        fmt::format("cannot open {}: {}", folder.string(), platform::OsError::last().text()));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return std::unexpected(
          fmt::format("{} is the data folder of another running server", folder.string()));
    }
    return std::unexpected(
        fmt::format("cannot lock {}: {}", folder.string(), platform::OsError::last().text()));
  }
  return fd;
}

// Applies the records in file order, since later ones build on earlier ones. It stops at the first
// that does not fit and leaves the earlier ones applied, so after an error the accounts and tokens
// are only partly rebuilt. Records are numbered from 1 across frames.
[[nodiscard]] std::expected<void, std::string> replay(const JournalFrames& journal,
                                                      const std::filesystem::path& path,
                                                      AccountBook& accounts, TokenTable& tokens) {
  std::uint64_t number = 0;
  for (const auto& [offset, payload] : journal.frames) {
    std::size_t begin = 0;
    while (begin < payload.size()) {
      ++number;
      const std::size_t end = payload.find('\n', begin);
      if (end == std::string_view::npos) {
        return std::unexpected(
            fmt::format("{}: the frame at byte {} does not end its last record with a line break",
                        path.string(), offset));
      }
      if (auto applied = apply_record(payload.substr(begin, end - begin), accounts, tokens);
          !applied) {
        return std::unexpected(fmt::format("{}: record {} (in the frame at byte {}): {}",
                                           path.string(), number, offset, applied.error()));
      }
      // With records of 5 and 3 characters the payload is 10 bytes: end is 5, then 9, and begin
      // goes 0, 6, 10, which ends the loop.
      begin = end + 1;
    }
  }
  return {};
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<StateJournal>, std::string> StateJournal::open(
    const std::filesystem::path& data_dir, StateMutex& state_mu, AccountBook& accounts,
    TokenTable& tokens, const Warning& warn) {
  std::error_code error;
  const bool made = std::filesystem::create_directories(data_dir, error);
  if (error) {
    return std::unexpected(
        fmt::format("cannot create the data folder {}: {}", data_dir.string(), error.message()));
  }
  if (made) {
    // The new data folder itself lasts once its parent is flushed.
    const std::filesystem::path parent = std::filesystem::absolute(data_dir, error).parent_path();
    if (auto flushed = flush_folder(parent); !flushed) {
      return std::unexpected(std::move(flushed).error());
    }
  }
  // Locked before the journal is read, so that no other server can append to it or replace it in
  // between. An error return below closes the descriptor and so gives up the lock.
  auto folder_lock = lock_folder(data_dir);
  if (!folder_lock) {
    return std::unexpected(std::move(folder_lock).error());
  }
  const std::filesystem::path path = data_dir / kJournalName;
  // Held until open returns: the replay changes the guarded state, and attach requires the mutex.
  std::lock_guard lock(state_mu);
  auto text = platform::read_file(path);
  if (text) {
    auto journal = read_frames(*text, path);
    if (!journal) {
      return std::unexpected(std::move(journal).error());
    }
    if (auto replayed = replay(*journal, path, accounts, tokens); !replayed) {
      return std::unexpected(std::move(replayed).error());
    }
    if (journal->dropped) {
      warn(*journal->dropped);
    }
  } else if (text.error().code != ENOENT) {
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(), text.error().text()));
  }

  // The rewrite also removes a damaged end. Were it left, the next append would put a good frame
  // behind the damage, and the following start would refuse the file.
  std::string payload;
  append_snapshot(accounts, tokens, payload);
  std::string compacted(kHeader);
  compacted += frame_of(payload);
  if (auto written = platform::write_private_file_atomically(path, compacted); !written) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path.string(), written.error().text()));
  }
  // Opened only after the rewrite, since a descriptor opened earlier would still refer to the file
  // that was replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("cannot open {}: {}", path.string(), platform::OsError::last().text()));
  }
  std::unique_ptr<StateJournal> journal(new StateJournal(path, fd, folder_lock->release()));
  accounts.observe(journal.get());
  tokens.observe(journal.get());
  state_mu.attach(journal.get());
  return journal;
}

StateJournal::StateJournal(std::filesystem::path path, int fd, int folder_lock)
    : path_(std::move(path)), fd_(fd), folder_lock_(folder_lock) {}

StateJournal::~StateJournal() {
  ::close(fd_);
  ::close(folder_lock_);
}

[[nodiscard]] std::expected<void, std::string> StateJournal::make_durable() {
  // Every frame of a change this request made or saw was written before its hold ended.
  const std::uint64_t target = written_.load(std::memory_order_acquire);
  // A frame that could not be written is not counted in written_, so without this check its
  // request could be told that its change is on the disk.
  if (auto failed = failure()) {
    return std::unexpected(std::move(*failed));
  }
  if (flushed_.load(std::memory_order_acquire) >= target) {
    return {};
  }
  // Flushes of several requests may run at once; each covers what was written before it began.
  if (::fdatasync(fd_) != 0) {
    fail(fmt::format("cannot flush {}: {}", path_.string(), platform::OsError::last().text()));
    return std::unexpected(*failure());
  }
  std::uint64_t flushed = flushed_.load(std::memory_order_relaxed);
  // Raises flushed_ and never lowers it: if a flush for target 7 ends before one for target 5, the
  // slower request finds 7 and leaves it. Only target is claimed, since frames written during the
  // flush may not be covered.
  while (flushed < target &&
         !flushed_.compare_exchange_weak(flushed, target, std::memory_order_release)) {
  }
  return {};
}

void StateJournal::end_hold() {
  if (pending_.empty()) {
    return;
  }
  const std::string frame = frame_of(pending_);
  // Emptied even when the journal has failed, so that these records cannot slip into the frame of
  // a later hold.
  pending_.clear();
  if (failure()) {
    return;  // nothing is appended after a frame that may have been cut short
  }
  auto written =
      platform::write_all(fd_, {reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()});
  if (!written) {
    fail(fmt::format("cannot write {}: {}", path_.string(), written.error().text()));
    return;
  }
  written_.fetch_add(1, std::memory_order_release);
}

// Keeps the first reason; later failures do not replace it, so callers get the original cause.
void StateJournal::fail(std::string why) {
  std::lock_guard lock(failure_mu_);
  if (!failure_) {
    failure_ = std::move(why);
  }
}

std::optional<std::string> StateJournal::failure() const {
  std::lock_guard lock(failure_mu_);
  return failure_;
}

// The line break ends the record for replay, so a record must not contain one itself.
void StateJournal::append(std::string record) {
  pending_ += record;
  pending_ += '\n';
}

// The text is made at once from the account as it stands, so a change has to be complete before it
// is reported.
void StateJournal::account_written(const Account& account) {
  append(account_record(account));
}

void StateJournal::node_written(std::string_view email, const ServerNode& node) {
  append(node_record(email, node));
}

void StateJournal::chunk_stored(std::string_view email, std::string_view id, std::uint64_t index) {
  append(chunk_record(email, id, index));
}

void StateJournal::node_dropped(std::string_view email, std::string_view id) {
  append(drop_record(email, id));
}

void StateJournal::node_purged(std::string_view email, std::string_view id, std::uint64_t seq) {
  append(purge_record(email, id, seq));
}

void StateJournal::nodes_cleared(std::string_view email, std::uint64_t seq) {
  append(clear_record(email, seq));
}

void StateJournal::token_issued(std::string_view key, const TokenOwner& owner) {
  append(token_record(key, owner));
}

void StateJournal::token_revoked(std::string_view key) {
  append(revoke_record(key));
}

}  // namespace vandu::testserver
