/*
 * Runs the queued transfers as a small producer and consumer arrangement. Workers claim jobs
 * through one shared counter, carry them out, and send one message for each finished job into a
 * channel. The calling thread alone reads that channel and alone changes the summary and the new
 * base state, so neither needs a lock. Flags shared between the workers turn one job's failure
 * into a reason to skip later jobs. The call joins its workers before it returns or throws,
 * because they hold references to its local variables.
 */
#include "core/sync_engine/transfers.h"

#include <fmt/format.h>

#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "core/sync_engine/item_download.h"
#include "core/sync_engine/item_errors.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/uploads.h"
#include "platform/internal_error.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace vandu {
namespace {

// `done` has meaning only for Done and `error` only for Failed. A default Outcome is Skipped,
// which is what a job that never started reports.
struct Outcome {
  enum class Kind { Done, Skipped, Failed };
  Kind kind = Kind::Skipped;
  Downloaded done;
  SyncError error;
};

// The index refers to the job list, which stays unchanged while workers run, so the receiver can
// look up the path and direction there.
struct Message {
  std::size_t index = 0;
  Outcome outcome;
};

// Results from the workers to the pass thread. Sending never blocks; receiving ends once every
// worker has closed its end and every message has been taken.
class ResultChannel {
 public:
  // `senders` must equal the number of close_sender calls that will follow. With fewer calls
  // receive() would wait forever; with more the unsigned count would wrap.
  explicit ResultChannel(std::size_t senders) : senders_(senders) {}

  void send(Message message) VANDU_EXCLUDES(mu_) {
    {
      platform::MutexLock lock(mu_);
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
  }
  void close_sender() VANDU_EXCLUDES(mu_) {
    {
      platform::MutexLock lock(mu_);
      --senders_;
    }
    // The receiver may be asleep on an empty queue, so the last close has to wake it, or it would
    // never see the count reach zero.
    ready_.notify_one();
  }
  std::optional<Message> receive() VANDU_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    while (queue_.empty() && senders_ != 0) {
      ready_.wait(mu_);
    }
    // The queue is tested again because the wait also ends when the last sender closes. Messages
    // still queued at that point are handed out first.
    if (queue_.empty()) {
      return std::nullopt;
    }
    Message message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  platform::Mutex mu_;
  platform::CondVar ready_;
  std::deque<Message> queue_ VANDU_GUARDED_BY(mu_);
  std::size_t senders_ VANDU_GUARDED_BY(mu_);
};

struct SharedState {
  SharedState(std::size_t workers, bool storage_full_at_start)
      : results(workers), storage_full(storage_full_at_start) {}

  // Index of the next unclaimed job. Each worker overshoots once when it ends: 10 jobs and 4
  // workers leave it at 14.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> signed_out{false};
  // A job found the server unreachable: no further job starts.
  std::atomic<bool> unreachable{false};
  ResultChannel results;
  // Starts from the summary's flag, so a quota failure noted before this phase already keeps
  // uploads from starting.
  std::atomic<bool> storage_full;
  // Set when the pass thread gives up on the call (a worker could not be started).
  std::atomic<bool> abandoned{false};
  // The disk space of the downloads under way.
  SpaceReservations space;
  // The folders that finished downloads renamed files into, to be synced before the state
  // records them.
  FolderSyncs renamed_into;
};

std::string_view job_path(const TransferJob& job) {
  return std::visit([](const auto& j) -> std::string_view { return j.path; }, job);
}

bool is_upload(const TransferJob& job) {
  return std::holds_alternative<UploadJob>(job);
}

// With 5 jobs, 5 uploads give "Uploading", 0 give "Downloading" and 2 give "Syncing". The list
// must not be empty, since 0 of 0 would read as uploading.
std::string_view phase_verb(std::size_t uploads, std::size_t jobs) {
  if (uploads == jobs) {
    return "Uploading";
  }
  return uploads == 0 ? "Downloading" : "Syncing";
}

Outcome failed(SyncError error) {
  return Outcome{Outcome::Kind::Failed, {}, std::move(error)};
}

class Worker {
 public:
  Worker(const PassContext& pass, const RemoteTree& remote, const std::vector<TransferJob>& jobs,
         SharedState& shared)
      : pass_(pass), remote_(remote), jobs_(jobs), shared_(shared), progress_(pass.progress) {}

  void run() {
    while (true) {
      // The atomic increment gives each index to exactly one worker, in list order, without a
      // lock.
      const std::size_t index = shared_.next.fetch_add(1);
      if (index >= jobs_.size()) {
        return;
      }
      const TransferJob& job = jobs_[index];
      start_progress(job_path(job));
      Outcome outcome = transfer(job);
      if (outcome.kind == Outcome::Kind::Failed) {
        // The flags are set before this worker claims another job, so its own next job already
        // sees them.
        note_failure(outcome.error);
      }
      // Skipped and failed jobs are counted as well, so the progress count still reaches the
      // number of jobs.
      finish_progress();
      shared_.results.send(Message{index, std::move(outcome)});
    }
  }

 private:
  Outcome transfer(const TransferJob& job) {
    // These flags are read once, before the job starts. A transfer already under way is not
    // interrupted by them.
    if (shared_.signed_out.load() || shared_.unreachable.load() || shared_.abandoned.load() ||
        pass_.stop_requested()) {
      return Outcome{};
    }
    if (const auto* download = std::get_if<DownloadJob>(&job)) {
      // The workers share the tree without a lock because they only read it. A path missing from
      // it fails this job alone.
      auto remote = remote_.find(download->path);
      if (remote == remote_.end()) {
        return failed(SyncError::state(fmt::format("{}: no longer on the web", download->path)));
      }
      auto done = download_file(pass_, download->path, remote->second, std::nullopt, &shared_.space,
                                &shared_.renamed_into);
      if (!done) {
        return failed(std::move(done.error()));
      }
      return Outcome{Outcome::Kind::Done, std::move(*done), {}};
    }
    const auto& upload = std::get<UploadJob>(job);
    // Checked after the download branch has returned, so a full storage holds back uploads only.
    if (shared_.storage_full.load()) {
      return Outcome{};
    }
    auto entry = upload_new_item(pass_, upload.path, upload.type, upload.mtime_ms);
    if (!entry) {
      return failed(std::move(entry.error()));
    }
    return Outcome{Outcome::Kind::Done, Downloaded{std::move(*entry), std::nullopt}, {}};
  }

  // At most one flag is set per error, with sign-in tested first. Other errors concern their own
  // item and leave later jobs running.
  void note_failure(const SyncError& error) {
    const ApiError* api = carried_api_error(error);
    if (api != nullptr && is_auth_failure(*api)) {
      shared_.signed_out.store(true);
    } else if (is_server_unreachable(error)) {
      shared_.unreachable.store(true);
    } else if (is_quota_exceeded(error)) {
      shared_.storage_full.store(true);
    }
  }

  void start_progress(std::string_view path) {
    if (progress_ == nullptr) {
      return;
    }
    const std::thread::id self = std::this_thread::get_id();
    // Worker entries are keyed by thread, so what this thread left from an earlier job is removed
    // before the next one begins.
    progress_->with_workers([&](WorkerMap& workers) { workers.erase(self); });
    progress_->with_current([&](std::optional<ProgressInfo>& current) {
      if (current) {
        current->current = std::string(last_segment(path));
      }
    });
    publish_progress(*progress_);
  }

  void finish_progress() {
    if (progress_ == nullptr) {
      return;
    }
    const std::thread::id self = std::this_thread::get_id();
    // Both parts are changed in one call: this thread's entry goes before the bytes are summed, so
    // the finished job is no longer among the workers counted.
    progress_->with_current_and_workers(
        [&](std::optional<ProgressInfo>& current, WorkerMap& workers) {
          workers.erase(self);
          if (current) {
            ++current->done;
            sum_worker_bytes(*current, workers);
          }
        });
  }

  const PassContext& pass_;
  const RemoteTree& remote_;
  const std::vector<TransferJob>& jobs_;
  SharedState& shared_;
  SharedProgress* progress_;
};

// Joins every started worker when the call ends, however it ends.
class WorkerThreads {
 public:
  // Destroying a std::thread that is still joinable ends the process, so this must also run when
  // an exception leaves the block that starts the workers.
  ~WorkerThreads() {
    for (std::thread& t : threads_) {
      if (t.joinable()) {
        t.join();
      }
    }
  }
  void add(std::thread t) { threads_.push_back(std::move(t)); }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

void run_transfers(const PassContext& pass, const RemoteTree& remote, std::vector<TransferJob> jobs,
                   BaseState& new_base, SyncSummary& summary) {
  if (jobs.empty()) {
    return;
  }
  std::size_t uploads = 0;
  for (const TransferJob& job : jobs) {
    uploads += is_upload(job) ? 1 : 0;
  }
  if (SharedProgress* progress = pass.progress) {
    begin_progress(*progress, std::string(phase_verb(uploads, jobs.size())),
                   static_cast<std::uint32_t>(jobs.size()));
  }

  const platform::Clock& clock = pass.clock();
  // Two jobs start two workers, and ten start four. The early return for an empty list means there
  // is at least one.
  const std::size_t worker_count = std::min(jobs.size(), kMaxTransferWorkers);
  SharedState shared(worker_count, summary.storage_full);
  // Declared, like `shared`, outside the block that holds the threads, so it outlives every worker
  // that may write to it.
  std::atomic<bool> panicked{false};
  platform::MonoTime checkpoint_started = clock.monotonic_now();
  // The transfers that were under way when the server became unreachable fail alike; one line
  // says it.
  bool unreachable_reported = false;
  {
    WorkerThreads threads;
    for (std::size_t i = 0; i < worker_count; ++i) {
      auto body = [&pass, &remote, &jobs, &shared] {
        // Closes the worker's end on a normal return and also while an exception unwinds. Without
        // it one throwing worker would leave the receive loop waiting forever.
        struct CloseOnExit {
          ResultChannel& channel;
          ~CloseOnExit() { channel.close_sender(); }
        } close{shared.results};
        Worker(pass, remote, jobs, shared).run();
      };
      try {
        threads.add(platform::spawn_thread(fmt::format("vandu-xfer-{}", i), body,
                                           [&panicked](std::string_view) { panicked = true; }));
      } catch (const std::system_error&) {
        // Set before the exception leaves this block, because its destructor joins the workers
        // already started. They then skip their remaining jobs instead of transferring them all
        // first.
        shared.abandoned = true;
        // Closes the ends of the worker that failed to start and of those after it. If i is 2 of
        // 4, two are closed here and the two running workers close their own.
        for (std::size_t unstarted = i; unstarted < worker_count; ++unstarted) {
          shared.results.close_sender();
        }
        throw platform::InternalError("failed to spawn thread");
      }
    }

    // Ends when all workers have closed and the queue is empty, so no result sent before that is
    // lost.
    while (std::optional<Message> message = shared.results.receive()) {
      const std::string path(job_path(jobs[message->index]));
      Outcome& outcome = message->outcome;
      switch (outcome.kind) {
        case Outcome::Kind::Skipped:
          // A job may also be skipped for a lost sign-in, a full storage or an unreachable server;
          // those do not mark the pass as stopped.
          if (pass.stop_requested()) {
            summary.stopped = true;
          }
          break;
        case Outcome::Kind::Failed:
          // Once a stop was asked for, a failure is put down to the stop and not recorded against
          // the item.
          if (is_cancellation(outcome.error) || pass.stop_requested()) {
            // std::exchange returns the old value: the first unreachable error gets false and is
            // recorded, later ones get true and are dropped. Other errors never touch the flag.
            summary.stopped = true;
          } else if (!is_server_unreachable(outcome.error) ||
                     !std::exchange(unreachable_reported, true)) {
            record_item_error(summary, path, outcome.error, clock);
          }
          break;
        case Outcome::Kind::Done: {
          const bool upload = is_upload(jobs[message->index]);
          ++(upload ? summary.uploaded : summary.downloaded);
          pass.log(summary, upload ? ActivityKind::Uploaded : ActivityKind::Downloaded, path);
          new_base.entries.insert_or_assign(
              path, note_changed_during_download(pass, summary, path, std::move(outcome.done)));
          // Looked at only after a finished transfer, since nothing else here adds to the base
          // state.
          if (clock.monotonic_now() - checkpoint_started >= kCheckpointInterval) {
            // A checkpoint that cannot be written is tried again after the next interval;
            // the pass's own save at its end reports a lasting fault.
            shared.renamed_into.sync_noted(pass.root);
            (void)save_base_state(pass.folder.state_path, new_base, pass.env.files);
            // The interval runs from the end of the save, so a slow save does not make the next
            // one due at once.
            checkpoint_started = clock.monotonic_now();
          }
          break;
        }
      }
    }
  }
  // Every download recorded in the new base state is durable in its folder before the pass saves
  // it.
  shared.renamed_into.sync_noted(pass.root);
  // Read after the join, when no worker can still set it. The results received so far are already
  // in the base state and the summary.
  if (panicked) {
    throw platform::InternalError("a scoped thread panicked");
  }
}

}  // namespace vandu
