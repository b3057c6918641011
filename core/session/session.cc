#include "core/session/session.h"

#include <mutex>
#include <thread>

#include "core/progress/progress.h"

namespace vandu {

void ApiSession::set_thumbnailer(ThumbnailMaker maker) {
  std::unique_lock lock(thumbnailer_mu_);
  thumbnailer_ = std::move(maker);
}

ThumbnailMaker ApiSession::thumbnailer() const {
  std::shared_lock lock(thumbnailer_mu_);
  return thumbnailer_;
}

void ApiSession::set_progress_sink(std::shared_ptr<SharedProgress> sink) {
  std::unique_lock lock(progress_mu_);
  progress_ = std::move(sink);
}

std::shared_ptr<SharedProgress> ApiSession::progress_sink() const {
  std::shared_lock lock(progress_mu_);
  return progress_;
}

void report_transfer_bytes(const ApiSession& session, std::uint64_t done, std::uint64_t total) {
  const std::shared_ptr<SharedProgress> sink = session.progress_sink();
  if (!sink) {
    return;
  }
  sink->with_workers([&](WorkerMap& workers) {
    workers[std::this_thread::get_id()] = WorkerBytes{done, total};
  });
  publish_progress(*sink);
}

}  // namespace vandu
