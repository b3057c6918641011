// The signed-in session: a client holding the account's bearer token, the normalised e-mail
// address and the master key, with two hooks that the service installs while the session is
// shared between threads (a thumbnail maker and a progress sink), each under its own
// reader-writer lock. Nothing else changes after sign-in.
//
// A pass works through a view of the session of its own, whose requests read the pass's clock
// and end as soon as the pass is asked to stop; the view shares the session's hooks, so that a
// hook installed on either is seen by both.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api/api_client.h"
#include "core/bytes.h"
#include "core/crypto/secret.h"
#include "platform/clock.h"

namespace vandu {

class SharedProgress;

// Makes the JPEG thumbnail of a local file, or none.
using ThumbnailMaker = std::function<std::optional<Bytes>(const std::filesystem::path&)>;

class ApiSession {
 public:
  ApiSession(ApiClient client, std::string email, Key32 master_key);
  // A view of `session` whose requests read `clock` and end once `stop` (when given) is set.
  ApiSession(const ApiSession& session, const platform::Clock& clock,
             const std::atomic<bool>* stop);
  ApiSession(const ApiSession&) = delete;
  ApiSession& operator=(const ApiSession&) = delete;

  const ApiClient& client() const { return client_; }
  const std::string& email() const { return email_; }
  const Key32& master_key() const { return master_key_; }

  // Replaces the thumbnail maker (none: no thumbnails are made).
  void set_thumbnailer(ThumbnailMaker maker);
  ThumbnailMaker thumbnailer() const;

  void set_progress_sink(std::shared_ptr<SharedProgress> sink);
  std::shared_ptr<SharedProgress> progress_sink() const;

 private:
  struct Hooks;

  const ApiClient client_;
  const std::string email_;
  const Key32 master_key_;
  // Shared by the session and its views.
  const std::shared_ptr<Hooks> hooks_;
};

using SessionRef = std::shared_ptr<ApiSession>;

// Stores the calling thread's byte counters and publishes them, when the session has a
// progress sink; does nothing (and takes no progress lock) without one.
void report_transfer_bytes(const ApiSession& session, std::uint64_t done, std::uint64_t total);

}  // namespace vandu
