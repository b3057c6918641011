#include "core/sync_engine/file_chunks.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/api/retry.h"
#include "core/crypto/sealed.h"
#include "core/session/remote_nodes.h"
#include "core/session/transfer_urls.h"
#include "core/upload/upload.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/try.h"

namespace vandu {
namespace {

using AddressResult = std::expected<std::optional<UploadTarget>, ApiError>;

bool stop_requested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load();
}

SessionError cancelled() {
  return SessionError::of(SessionError::Kind::Cancelled);
}

SessionError does_not_add_up() {
  return SessionError::from_api(
      ApiError::bad_shape("the downloaded file does not add up to its size"));
}

// A chunk's reply is read from the connection in pieces of this size: a few dozen calls for a
// chunk instead of some five hundred.
constexpr std::size_t kReadPieceBytes = 256 * 1024;

std::span<std::uint8_t> writable_bytes(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

class ChunkReceiver {
 public:
  ChunkReceiver(const ApiSession& session, const Node& node, const FileMeta& meta,
                const Key32& file_key, const std::atomic<bool>* stop, const ChunkSink& each)
      : session_(session),
        node_(node),
        meta_(meta),
        file_key_(file_key),
        stop_(stop),
        each_(each),
        urls_(new_transfer_urls(session, node.id, TransferDirection::Download, node.chunk_count,
                                *session.client().clock)) {}

  std::expected<bool, SessionError> run() {
    const std::size_t workers = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        session_.client().chunks_in_flight, 1, std::max<std::uint64_t>(node_.chunk_count, 1)));
    if (workers == 1) {
      return receive_inline();
    }
    std::expected<bool, SessionError> result;
    {
      Workers started(*this);
      started.start(workers);
      result = receive_from_workers();
    }
    platform::MutexLock lock(mu_);
    if (thrown_) {
      std::rethrow_exception(thrown_);
    }
    return result;
  }

 private:
  struct Taken {
    std::uint64_t index = 0;
    AddressResult address;  // for the chunk's first attempt
  };

  // The worker threads, halted and joined however the transfer ends.
  class Workers {
   public:
    explicit Workers(ChunkReceiver& receiver) : receiver_(receiver) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
      receiver_.finish();
      for (std::thread& thread : threads_) {
        thread.join();
      }
    }

    void start(std::size_t count) {
      threads_.reserve(count);
      try {
        for (std::size_t i = 0; i < count; ++i) {
          threads_.push_back(platform::spawn_thread(
              fmt::format("vandu-fetch-{}", i), [this] { receiver_.guarded_work(); }, nullptr));
        }
      } catch (...) {
        // A worker that could not be started fails the transfer, as a thrown internal error.
        receiver_.note_thrown(std::current_exception());
      }
    }

   private:
    ChunkReceiver& receiver_;
    std::vector<std::thread> threads_;
  };

  // Every chunk on this thread, one after the other.
  std::expected<bool, SessionError> receive_inline() {
    std::string buffer;
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < node_.chunk_count; ++i) {
      if (stop_requested(stop_)) {
        return std::unexpected(cancelled());
      }
      VANDU_TRY(const ByteView plain, fetch_and_open(i, address_of(i), buffer));
      VANDU_TRY(const bool go_on, hand_over(offset, plain));
      if (!go_on) {
        return false;
      }
    }
    return all_there(offset);
  }

  // Takes the workers' chunks in order and hands them over. Chunks that arrived before a failure
  // are still handed over up to the first gap, so that a sink that stops on them decides the
  // outcome as it would chunk by chunk.
  std::expected<bool, SessionError> receive_from_workers() VANDU_EXCLUDES(mu_) {
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < node_.chunk_count; ++i) {
      ByteView plain;
      {
        platform::MutexLock lock(mu_);
        while (!ready_.contains(i) && !failure_ && !thrown_) {
          changed_.wait(mu_);
        }
        auto found = ready_.find(i);
        if (found == ready_.end()) {
          if (thrown_ || stop_requested(stop_)) {
            return std::unexpected(cancelled());
          }
          return std::unexpected(*failure_);
        }
        plain = found->second;
      }
      if (stop_requested(stop_)) {
        return std::unexpected(cancelled());
      }
      VANDU_TRY(const bool go_on, hand_over(offset, plain));
      {
        platform::MutexLock lock(mu_);
        ready_.erase(i);
        handed_over_ = i + 1;
      }
      changed_.notify_all();
      if (!go_on) {
        return false;
      }
    }
    return all_there(offset);
  }

  // One opened chunk to the sink, unless it runs past the file's size.
  std::expected<bool, SessionError> hand_over(std::uint64_t& offset, ByteView plain) {
    if (plain.size() > meta_.size - offset) {
      return std::unexpected(does_not_add_up());
    }
    VANDU_TRY(const bool go_on, each_(offset, plain));
    offset += plain.size();
    return go_on;
  }

  std::expected<bool, SessionError> all_there(std::uint64_t offset) const {
    if (offset != meta_.size) {
      return std::unexpected(does_not_add_up());
    }
    return true;
  }

  void guarded_work() VANDU_EXCLUDES(mu_) {
    try {
      work();
    } catch (...) {
      note_thrown(std::current_exception());
    }
  }

  // Fetches and opens chunks in turn; each one waits in its buffer until it has been handed
  // over, then the buffer takes the next chunk.
  void work() VANDU_EXCLUDES(mu_) {
    std::string buffer;
    while (std::optional<Taken> taken = take_chunk()) {
      auto plain = fetch_and_open(taken->index, std::move(taken->address), buffer);
      if (!plain) {
        fail(std::move(plain.error()));
        return;
      }
      platform::MutexLock lock(mu_);
      ready_.emplace(taken->index, *plain);
      changed_.notify_all();
      while (handed_over_ <= taken->index && !finished_) {
        changed_.wait(mu_);
      }
      if (finished_) {
        return;
      }
    }
  }

  // The next chunk and its address, in chunk order, so that address batches are asked for in
  // order too; none once every chunk is taken, the transfer halted or a stop was asked for.
  std::optional<Taken> take_chunk() VANDU_EXCLUDES(urls_mu_, mu_) {
    platform::MutexLock lock(urls_mu_);
    if (halt_.load() || next_ == node_.chunk_count) {
      return std::nullopt;
    }
    if (stop_requested(stop_)) {
      fail(cancelled());
      return std::nullopt;
    }
    const std::uint64_t index = next_++;
    return Taken{index, transfer_url(urls_, index)};
  }

  AddressResult address_of(std::uint64_t index) VANDU_EXCLUDES(urls_mu_) {
    platform::MutexLock lock(urls_mu_);
    return transfer_url(urls_, index);
  }

  // Chunk `index` fetched into `buffer` (with its retries) and opened where it lies.
  std::expected<ByteView, SessionError> fetch_and_open(std::uint64_t index, AddressResult address,
                                                       std::string& buffer) {
    std::optional<AddressResult> first_address = std::move(address);
    auto fetched = with_retries(RetryControl{session_.client().clock, stop_, &halt_}, [&] {
      AddressResult next = first_address ? std::move(*first_address) : address_of(index);
      first_address.reset();
      return fetch(index, std::move(next), buffer);
    });
    if (!fetched) {
      return std::unexpected(
          stop_requested(stop_) ? cancelled() : SessionError::from_api(std::move(fetched.error())));
    }
    auto plain = aes_gcm_open_in_place(file_key_, writable_bytes(buffer),
                                       chunk_aad(index, node_.chunk_count));
    if (!plain) {
      return std::unexpected(SessionError::from_crypto(std::move(plain.error())));
    }
    return ByteView(*plain);
  }

  // One attempt at fetching chunk `index` into `buffer`: through its transfer address when
  // there is one, else through the blob request. A failed transfer drops the address (an expired
  // one is reported as transient, so the retry asks for a fresh one).
  std::expected<void, ApiError> fetch(std::uint64_t index, AddressResult address,
                                      std::string& buffer) VANDU_EXCLUDES(urls_mu_) {
    VANDU_TRY(const std::optional<UploadTarget> target, std::move(address));
    if (!target) {
      VANDU_TRY(const Bytes blob, get_blob(session_, node_.id, index));
      buffer.assign(blob.begin(), blob.end());
      return {};
    }
    auto request = transfer_request(session_, target->url, target->auth);
    if (!request) {
      platform::MutexLock lock(urls_mu_);
      return std::unexpected(discard_transfer_url(urls_, index, target->auth, request.error()));
    }
    request->method = "GET";
    request->max_reply_bytes = kMaxSealedChunkBytes;
    request->read_piece_bytes = kReadPieceBytes;
    auto reply = check_reply(session_.client().agent->send(*request, std::move(buffer)));
    if (!reply) {
      platform::MutexLock lock(urls_mu_);
      return std::unexpected(discard_transfer_url(urls_, index, target->auth, reply.error()));
    }
    buffer = std::move(reply->body);
    return {};
  }

  // The first failure is the transfer's; it halts the other workers.
  void fail(SessionError failure) VANDU_EXCLUDES(mu_) {
    {
      platform::MutexLock lock(mu_);
      if (!failure_) {
        failure_ = std::move(failure);
      }
    }
    halt_.store(true);
    changed_.notify_all();
  }

  void note_thrown(std::exception_ptr thrown) VANDU_EXCLUDES(mu_) {
    {
      platform::MutexLock lock(mu_);
      if (!thrown_) {
        thrown_ = std::move(thrown);
      }
    }
    halt_.store(true);
    changed_.notify_all();
  }

  // The caller takes no further chunk: waiting workers end, and none takes another.
  void finish() VANDU_EXCLUDES(mu_) {
    {
      platform::MutexLock lock(mu_);
      finished_ = true;
    }
    halt_.store(true);
    changed_.notify_all();
  }

  const ApiSession& session_;
  const Node& node_;
  const FileMeta& meta_;
  const Key32& file_key_;
  const std::atomic<bool>* stop_;
  const ChunkSink& each_;
  // Ends the retry waits and the taking of chunks once the transfer has failed or finished.
  std::atomic<bool> halt_{false};

  platform::Mutex urls_mu_ VANDU_ACQUIRED_BEFORE(mu_);
  TransferUrls urls_ VANDU_GUARDED_BY(urls_mu_);
  std::uint64_t next_ VANDU_GUARDED_BY(urls_mu_) = 0;

  platform::Mutex mu_;  // the chunks opened and handed over, the outcome
  platform::CondVar changed_;
  std::map<std::uint64_t, ByteView> ready_ VANDU_GUARDED_BY(mu_);
  std::uint64_t handed_over_ VANDU_GUARDED_BY(mu_) = 0;
  std::optional<SessionError> failure_ VANDU_GUARDED_BY(mu_);
  std::exception_ptr thrown_ VANDU_GUARDED_BY(mu_);
  bool finished_ VANDU_GUARDED_BY(mu_) = false;
};

}  // namespace

[[nodiscard]] std::expected<bool, SessionError> for_each_chunk(
    const ApiSession& session, const Node& node, const FileMeta& meta, const Key32& file_key,
    const std::atomic<bool>* stop, const ChunkSink& each) {
  ChunkReceiver receiver(session, node, meta, file_key, stop, each);
  return receiver.run();
}

}  // namespace vandu
