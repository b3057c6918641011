#include "testserver/state_journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "core/crypto/hash.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "testserver/state_records.h"

namespace vandu::testserver {
namespace {

constexpr std::string_view kHeader = "vandu-testserver state journal 1\n";
constexpr std::size_t kDigestDigits = 16;
// '#', a 64-bit length in decimal, ' ', the digest, '\n'.
constexpr std::size_t kLongestFrameHead = 1 + 20 + 1 + kDigestDigits + 1;

std::string frame_digest(std::string_view payload) {
  return to_hex(sha256(as_bytes(payload))).substr(0, kDigestDigits);
}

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
  if (space == std::string_view::npos || head.size() - space - 1 != kDigestDigits) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  const char* digits_end = head.data() + space;
  auto [end, error] = std::from_chars(head.data(), digits_end, length);
  if (error != std::errc() || end != digits_end || space == 0) {
    return std::nullopt;
  }
  const std::size_t start = newline + 1;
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

std::expected<JournalFrames, std::string> read_frames(std::string_view text,
                                                      const std::filesystem::path& path) {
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

std::expected<void, std::string> replay(const JournalFrames& journal,
                                        const std::filesystem::path& path, AccountBook& accounts,
                                        TokenTable& tokens) {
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
      begin = end + 1;
    }
  }
  return {};
}

std::expected<void, platform::OsError> fsync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(platform::OsError::last());
  }
  const bool flushed = ::fsync(fd) == 0;
  const platform::OsError error = platform::OsError::last();
  ::close(fd);
  if (!flushed) {
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<StateJournal>, std::string> StateJournal::open(
    const std::filesystem::path& data_dir, std::mutex& state_mu, AccountBook& accounts,
    TokenTable& tokens, const Warning& warn) {
  std::error_code error;
  const bool made = std::filesystem::create_directories(data_dir, error);
  if (error) {
    return std::unexpected(
        fmt::format("cannot create the data folder {}: {}", data_dir.string(), error.message()));
  }
  const std::filesystem::path path = data_dir / kJournalName;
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

  std::string payload;
  append_snapshot(accounts, tokens, payload);
  std::string compacted(kHeader);
  compacted += frame_of(payload);
  if (auto written = platform::write_private_file_atomically(path, compacted); !written) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path.string(), written.error().text()));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("cannot open {}: {}", path.string(), platform::OsError::last().text()));
  }
  std::unique_ptr<StateJournal> journal(new StateJournal(path, fd, state_mu));
  if (made) {
    // The new data folder itself lasts once its parent is flushed, before the first change.
    journal->sync_folder_first(std::filesystem::absolute(data_dir, error).parent_path());
  }
  accounts.observe(journal.get());
  tokens.observe(journal.get());
  return journal;
}

StateJournal::StateJournal(std::filesystem::path path, int fd, std::mutex& state_mu)
    : path_(std::move(path)), fd_(fd), state_mu_(state_mu) {}

StateJournal::~StateJournal() {
  ::close(fd_);
}

std::expected<void, std::string> StateJournal::make_durable() {
  const std::uint64_t target = reported_.load(std::memory_order_acquire);
  std::unique_lock lock(sync_mu_);
  for (;;) {
    if (durable_ >= target) {
      return {};
    }
    if (failure_) {
      return std::unexpected(*failure_);
    }
    if (writing_) {
      synced_.wait(lock);
      continue;
    }
    // This request writes the frame of everything reported so far, its own changes and those
    // of every request that waits meanwhile.
    writing_ = true;
    lock.unlock();
    std::string payload;
    std::set<std::filesystem::path> folders;
    std::uint64_t upto = 0;
    {
      std::lock_guard state(state_mu_);
      payload.swap(pending_);
      folders.swap(pending_syncs_);
      upto = reported_.load(std::memory_order_relaxed);
    }
    auto written = write_frame(payload, folders);
    lock.lock();
    writing_ = false;
    if (written) {
      durable_ = upto;
    } else {
      failure_ = std::move(written).error();
    }
    synced_.notify_all();
  }
}

std::expected<void, std::string> StateJournal::write_frame(
    const std::string& payload, const std::set<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    if (auto flushed = fsync_folder(folder); !flushed) {
      return std::unexpected(
          fmt::format("cannot flush the folder {}: {}", folder.string(), flushed.error().text()));
    }
  }
  if (payload.empty()) {
    return {};
  }
  const std::string frame = frame_of(payload);
  auto written =
      platform::write_all(fd_, {reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()});
  if (written && ::fdatasync(fd_) != 0) {
    written = std::unexpected(platform::OsError::last());
  }
  if (!written) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path_.string(), written.error().text()));
  }
  return {};
}

void StateJournal::append(std::string record) {
  pending_ += record;
  pending_ += '\n';
  reported_.fetch_add(1, std::memory_order_release);
}

void StateJournal::sync_folder_first(std::filesystem::path folder) {
  pending_syncs_.insert(std::move(folder));
  reported_.fetch_add(1, std::memory_order_release);
}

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
