#include "core/session/session.h"

#include <mutex>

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

}  // namespace vandu
