/*
 * Builds sessions and keeps the two hooks they share, a thumbnail maker and a progress sink. The
 * second constructor copies the client with another clock and stop flag but shares the same Hooks
 * object, so a hook set through either session is seen by both. Getters return copies taken under
 * a reader lock, so callers use a hook without holding its lock.
 */
#include "core/session/session.h"

#include <thread>

#include "core/progress/progress.h"
#include "platform/mutex.h"

namespace vandu {

// The hooks, each under a reader-writer lock of its own.
struct ApiSession::Hooks {
  platform::SharedMutex thumbnailer_mu;
  ThumbnailMaker thumbnailer VANDU_GUARDED_BY(thumbnailer_mu);
  platform::SharedMutex progress_mu;
  std::shared_ptr<SharedProgress> progress VANDU_GUARDED_BY(progress_mu);
};

namespace {

ApiClient with_clock_and_stop(ApiClient client, const platform::Clock& clock,
                              const std::atomic<bool>* stop) {
  // The client keeps bare pointers, so the clock and the stop flag must outlive it.
  client.clock = &clock;
  client.stop = stop;
  return client;
}

}  // namespace

ApiSession::ApiSession(ApiClient client, std::string email, Key32 master_key)
    : client_(std::move(client)),
      email_(std::move(email)),
      master_key_(master_key),
      hooks_(std::make_shared<Hooks>()) {}

ApiSession::ApiSession(const ApiSession& session, const platform::Clock& clock,
                       const std::atomic<bool>* stop)
    : client_(with_clock_and_stop(session.client_, clock, stop)),
      email_(session.email_),
      master_key_(session.master_key_),
      hooks_(session.hooks_) {}

void ApiSession::set_thumbnailer(ThumbnailMaker maker) {
  platform::WriterLock lock(hooks_->thumbnailer_mu);
  hooks_->thumbnailer = std::move(maker);
}

ThumbnailMaker ApiSession::thumbnailer() const {
  platform::ReaderLock lock(hooks_->thumbnailer_mu);
  return hooks_->thumbnailer;
}

void ApiSession::set_progress_sink(std::shared_ptr<SharedProgress> sink) {
  platform::WriterLock lock(hooks_->progress_mu);
  hooks_->progress = std::move(sink);
}

std::shared_ptr<SharedProgress> ApiSession::progress_sink() const {
  platform::ReaderLock lock(hooks_->progress_mu);
  return hooks_->progress;
}

void report_transfer_bytes(const ApiSession& session, std::uint64_t done, std::uint64_t total) {
  // This copy keeps the record alive even if another thread replaces the sink meanwhile.
  const std::shared_ptr<SharedProgress> sink = session.progress_sink();
  if (!sink) {
    return;
  }
  sink->with_workers([&](WorkerMap& workers) {
    // Replaces the thread's figures, so `done` is a running total: reports of 100 and then 250
    // leave 250.
    workers[std::this_thread::get_id()] = WorkerBytes{done, total};
  });
  // Called once the workers lock is released, because publishing reads the counters under that
  // lock again.
  publish_progress(*sink);
}

}  // namespace vandu
