/*
 * Seals the chunks of one file and stores them, on the calling thread or on several workers.
 * Workers take chunks in index order but may finish them in any order, so a prefix of chunks
 * stored without a gap is tracked for progress and for where a failed transfer stands. One mutex
 * guards the addresses and the next index, another the results. The first failure halts the rest,
 * and the call returns only after all workers have ended.
 */
#include "core/upload/chunk_sender.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "core/api/retry.h"
#include "core/crypto/sealed.h"
#include "core/progress/progress.h"
#include "core/session/remote_nodes.h"
#include "core/session/transfer_urls.h"
#include "core/upload/upload.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/try.h"

namespace vandu {
namespace {

using AddressResult = std::expected<std::optional<UploadTarget>, ApiError>;

// Serves a single run(): the next index, the halt flag and the stored prefix are never reset. It
// keeps references to the session and the upload, which must outlive it.
class ChunkSender {
 public:
  ChunkSender(const ApiSession& session, const ChunkUpload& upload, const std::atomic<bool>* stop)
      : session_(session),
        upload_(upload),
        stop_(stop),
        urls_(new_transfer_urls(session, upload.node, TransferDirection::Upload, upload.chunk_count,
                                *session.client().clock)),
        next_(upload.first_chunk),
        stored_(upload.chunk_count - upload.first_chunk, false),
        stored_prefix_(upload.first_chunk) {}

  std::expected<void, ChunkFailure> run() {
    const std::uint64_t chunks = upload_.chunk_count - upload_.first_chunk;
    // Never more workers than chunks left, and never none: 8 allowed with 3 chunks left gives 3.
    // With nothing left, one worker finds no chunk and ends at once. `first_chunk` must not exceed
    // `chunk_count`, or the unsigned difference wraps.
    const std::size_t workers = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        session_.client().chunks_in_flight, 1, std::max<std::uint64_t>(chunks, 1)));
    if (workers == 1) {
      report_inline_ = true;
      work();
    } else {
      run_workers(workers);
    }
    // Every worker has ended; the lock only keeps the rules plain.
    platform::MutexLock lock(state_mu_);
    // An exception takes precedence over a recorded failure. With a single worker it does not pass
    // through here but leaves work() directly.
    if (thrown_) {
      std::rethrow_exception(thrown_);
    }
    if (failure_) {
      // Every chunk below this index is stored. Chunks that got through beyond a gap are not
      // counted, so the caller sees the first one still missing.
      failure_->next_chunk = stored_prefix_;
      return std::unexpected(std::move(*failure_));
    }
    return {};
  }

 private:
  struct Taken {
    std::uint64_t index = 0;
    AddressResult address;  // for the chunk's first attempt
  };

  void run_workers(std::size_t workers) {
    std::vector<std::thread> threads;
    threads.reserve(workers);
    {
      platform::MutexLock lock(state_mu_);
      // Set to the full number before any thread starts, since a quick worker may count itself out
      // while others are still being created.
      running_ = workers;
    }
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        threads.push_back(platform::spawn_thread(
            fmt::format("vandu-chunk-{}", i), [this] { guarded_work(); }, nullptr));
      }
    } catch (...) {
      // With 4 workers wanted and 2 started, 2 are taken off the count. The code then goes on to
      // wait for and join the started ones as usual.
      halt_from_outside(std::current_exception(), workers - threads.size());
    }
    report_until_done();
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  // A worker that could not be started counts as ended, and the transfer as failed.
  void halt_from_outside(std::exception_ptr thrown, std::size_t unstarted)
      VANDU_EXCLUDES(state_mu_) {
    platform::MutexLock lock(state_mu_);
    if (!thrown_) {
      thrown_ = std::move(thrown);
    }
    halt_ = true;
    running_ -= unstarted;
    done_.notify_all();
  }

  // An exception must not leave the thread, so it is kept for run() to rethrow. The count drops on
  // every way out, or report_until_done() would never return.
  void guarded_work() VANDU_EXCLUDES(urls_mu_, state_mu_) {
    try {
      work();
    } catch (...) {
      platform::MutexLock lock(state_mu_);
      if (!thrown_) {
        thrown_ = std::current_exception();
      }
      halt_ = true;
    }
    platform::MutexLock lock(state_mu_);
    --running_;
    done_.notify_all();
  }

  // Reports each new stored prefix until every worker has ended.
  void report_until_done() VANDU_EXCLUDES(state_mu_) {
    std::uint64_t reported = 0;
    {
      platform::MutexLock lock(state_mu_);
      reported = stored_prefix_;
    }
    while (true) {
      std::uint64_t prefix = 0;
      {
        platform::MutexLock lock(state_mu_);
        // Wakes for a longer prefix or for the end of the last worker. Several chunks stored
        // between two looks give one report.
        while (stored_prefix_ == reported && running_ != 0) {
          done_.wait(state_mu_);
        }
        prefix = stored_prefix_;
      }
      // An unchanged prefix can get past the wait only when no worker is left. A last growth is
      // therefore reported first, and the next round returns.
      if (prefix == reported) {
        return;
      }
      reported = prefix;
      // Called without the lock, so a slow report does not hold up workers that are marking
      // chunks.
      report(reported);
    }
  }

  void report(std::uint64_t prefix) const {
    // The last chunk may be short: for a file of two and a half chunks, a prefix of 3 is cut down
    // to the file's size.
    report_transfer_bytes(session_, std::min(upload_.size, prefix * kChunkSize), upload_.size);
  }

  void work() VANDU_EXCLUDES(urls_mu_, state_mu_) {
    // Reused for all chunks of this worker.
    Bytes blob;
    while (std::optional<Taken> taken = take_chunk()) {
      const std::uint64_t index = taken->index;
      const std::uint64_t offset = index * kChunkSize;
      const auto length = static_cast<std::size_t>(std::min(kChunkSize, upload_.size - offset));
      blob.resize(length + kSealOverhead);
      // The plain bytes are read in behind the space for the nonce, so the chunk can be sealed
      // where it lies without a second buffer.
      auto read = upload_.file.read_at(offset, std::span(blob.data() + kNonceSize, length));
      // A short read means the file no longer has the size this upload was planned with, so it
      // fails like a read error.
      if (!read || *read != length) {
        ChunkFailure failure;
        failure.kind = ChunkFailure::Kind::Unreadable;
        failure.io = read ? platform::OsError::refusal(0, "the file ended before its recorded size")
                          : read.error();
        fail(std::move(failure));
        return;
      }
      // The chunk's index and the total count go into the authenticated data, so a chunk does not
      // open under another position or count.
      aes_gcm_seal_in_place(upload_.file_key, blob, chunk_aad(index, upload_.chunk_count));
      std::optional<AddressResult> first_address = std::move(taken->address);
      // Sealing stays outside the retries, so each attempt sends the same bytes. Passing `halt_`
      // lets another worker's failure end this one's retries too.
      auto sent = with_retries(RetryControl{session_.client().clock, stop_, &halt_}, [&] {
        // The address taken with the chunk serves the first attempt only. Later attempts ask
        // again, because put_chunk() discards an address whose PUT failed.
        AddressResult address = first_address ? std::move(*first_address) : address_of(index);
        first_address.reset();
        return put_chunk(index, std::move(address), blob);
      });
      if (!sent) {
        ChunkFailure failure;
        failure.kind = ChunkFailure::Kind::Refused;
        failure.api = std::move(sent.error());
        fail(std::move(failure));
        return;
      }
      mark_stored(index);
    }
  }

  // The next chunk and its address, in chunk order, so that address batches are asked for in
  // order too; none once every chunk is taken, the transfer halted or a stop was asked for.
  std::optional<Taken> take_chunk() VANDU_EXCLUDES(urls_mu_, state_mu_) {
    platform::MutexLock lock(urls_mu_);
    // Tested before the stop flag: a stop that comes after the last chunk was taken is not turned
    // into a failure here.
    if (halt_ || next_ == upload_.chunk_count) {
      return std::nullopt;
    }
    if (stop_ != nullptr && stop_->load()) {
      ChunkFailure failure;
      failure.kind = ChunkFailure::Kind::Stopped;
      // Takes state_mu_ while urls_mu_ is held. No code may take the two in the opposite order, or
      // workers could deadlock.
      fail(std::move(failure));
      return std::nullopt;
    }
    const std::uint64_t index = next_++;
    return Taken{index, transfer_url(urls_, index)};
  }

  AddressResult address_of(std::uint64_t index) VANDU_EXCLUDES(urls_mu_) {
    platform::MutexLock lock(urls_mu_);
    return transfer_url(urls_, index);
  }

  // Stores one sealed chunk: at its batch address when there is one, else at a single address;
  // after a failed PUT the address is dropped (and an expired one reported as transient).
  std::expected<void, ApiError> put_chunk(std::uint64_t index, AddressResult address,
                                          ByteView sealed) VANDU_EXCLUDES(urls_mu_) {
    VANDU_TRY(std::optional<UploadTarget> target, std::move(address));
    if (!target) {
      VANDU_TRY(target, request_upload_target(session_, upload_.node, std::to_string(index)));
    }
    auto put = put_bytes(session_, target->url, target->auth, sealed);
    if (!put) {
      platform::MutexLock lock(urls_mu_);
      return std::unexpected(discard_transfer_url(urls_, index, target->auth, put.error()));
    }
    return {};
  }

  void mark_stored(std::uint64_t index) VANDU_EXCLUDES(state_mu_) {
    std::uint64_t prefix = 0;
    {
      platform::MutexLock lock(state_mu_);
      // The flags count from the first chunk of this run. They need the lock even for different
      // chunks, because vector<bool> packs several into one word.
      stored_[index - upload_.first_chunk] = true;
      // Starting at 2, storing chunks 3 and 4 leaves the prefix at 2; storing chunk 2 then moves
      // it to 5.
      while (stored_prefix_ < upload_.chunk_count &&
             stored_[stored_prefix_ - upload_.first_chunk]) {
        ++stored_prefix_;
      }
      prefix = stored_prefix_;
      done_.notify_all();
    }
    if (report_inline_) {
      report(prefix);
    }
  }

  // The first failure is the transfer's; it halts the other workers.
  void fail(ChunkFailure failure) VANDU_EXCLUDES(state_mu_) {
    platform::MutexLock lock(state_mu_);
    // Later failures are often just the halt reaching other workers, so they must not replace the
    // first.
    if (!failure_) {
      failure_ = std::move(failure);
    }
    halt_ = true;
    done_.notify_all();
  }

  const ApiSession& session_;
  const ChunkUpload& upload_;
  const std::atomic<bool>* stop_;
  bool report_inline_ = false;  // one worker, on the caller's thread
  // Atomic because take_chunk() and the retries read it without state_mu_.
  std::atomic<bool> halt_{false};

  // Taken before state_mu_ where both are held (a chunk taken after a stop fails the transfer).
  platform::Mutex urls_mu_ VANDU_ACQUIRED_BEFORE(state_mu_);
  TransferUrls urls_ VANDU_GUARDED_BY(urls_mu_);
  std::uint64_t next_ VANDU_GUARDED_BY(urls_mu_);

  platform::Mutex state_mu_;
  platform::CondVar done_;  // the stored prefix grew, or a worker ended
  std::vector<bool> stored_ VANDU_GUARDED_BY(state_mu_);
  std::uint64_t stored_prefix_ VANDU_GUARDED_BY(state_mu_);
  std::optional<ChunkFailure> failure_ VANDU_GUARDED_BY(state_mu_);
  std::exception_ptr thrown_ VANDU_GUARDED_BY(state_mu_);
  std::size_t running_ VANDU_GUARDED_BY(state_mu_) = 0;
};

}  // namespace

// Blocks until all sending has ended. On failure, `next_chunk` in the result tells how far the
// chunks are stored without a gap.
[[nodiscard]] std::expected<void, ChunkFailure> send_chunks(const ApiSession& session,
                                                            const ChunkUpload& upload,
                                                            const std::atomic<bool>* stop) {
  ChunkSender sender(session, upload, stop);
  return sender.run();
}

}  // namespace vandu
