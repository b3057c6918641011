#include "core/api/http_agent.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/api/address.h"
#include "platform/clock.h"
#include "platform/internal_error.h"

namespace vandu {
namespace {

void init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw platform::InternalError("TLS backend init");
  }
}

// Where a reply's body goes as it arrives. A part that would make it longer than its bound is
// not taken, which makes libcurl end the transfer at once.
struct BodySink {
  CURL* easy;
  std::string* body;
  std::size_t max;
  bool too_long = false;
  bool reserved = false;
};

// Room for the whole body at its first bytes, when its length is announced (within the bound),
// so that it is not grown and copied piece by piece.
void reserve_announced(BodySink& sink) {
  sink.reserved = true;
  curl_off_t announced = -1;
  if (curl_easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > 0 && static_cast<std::uint64_t>(announced) <= sink.max) {
    sink.body->reserve(static_cast<std::size_t>(announced));
  }
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink->max - sink->body->size()) {
    sink->too_long = true;
    return 0;
  }
  if (!sink->reserved) {
    reserve_announced(*sink);
  }
  sink->body->append(data, bytes);
  return bytes;
}

// Watches one exchange through libcurl's progress calls (often while bytes move, about once a
// second while it waits): ends it once its stop flag is set, or once a stretch of moving bytes
// falls under the speed floor. The floor measures the request's body while it goes out and the
// reply's body from its first byte on; while neither moves, the server is at work and only the
// silence limit (libcurl's own low-speed check, which counts no header bytes) applies.
class ExchangeWatch {
 public:
  enum class End { None, Stopped, TooSlow };

  ExchangeWatch(const HttpLimits& limits, const std::atomic<bool>* stop)
      : stop_(stop),
        window_(limits.floor_window),
        floor_bytes_(static_cast<curl_off_t>(limits.floor_bytes_per_second) *
                     static_cast<curl_off_t>(limits.floor_window.count())),
        start_(platform::real_clock().monotonic_now()) {}

  // False ends the exchange.
  bool on_progress(curl_off_t received, curl_off_t to_send, curl_off_t sent) {
    if (stop_ != nullptr && stop_->load()) {
      end_ = End::Stopped;
      return false;
    }
    const Phase phase = received > 0                 ? Phase::Receiving
                        : sent > 0 && sent < to_send ? Phase::Sending
                                                     : Phase::Waiting;
    const curl_off_t moved = phase == Phase::Receiving ? received : sent;
    const platform::MonoTime now = platform::real_clock().monotonic_now();
    if (phase != phase_) {
      phase_ = phase;
      start_ = now;
      start_bytes_ = moved;
      return true;
    }
    if (phase == Phase::Waiting || now - start_ < window_) {
      return true;
    }
    if (moved - start_bytes_ < floor_bytes_) {
      end_ = End::TooSlow;
      return false;
    }
    start_ = now;
    start_bytes_ = moved;
    return true;
  }

  End end() const { return end_; }

 private:
  enum class Phase { Waiting, Sending, Receiving };

  const std::atomic<bool>* stop_;
  std::chrono::seconds window_;
  curl_off_t floor_bytes_;
  Phase phase_ = Phase::Waiting;
  platform::MonoTime start_;
  curl_off_t start_bytes_ = 0;
  End end_ = End::None;
};

int watch_exchange(void* user, curl_off_t, curl_off_t received, curl_off_t to_send,
                   curl_off_t sent) {
  return static_cast<ExchangeWatch*>(user)->on_progress(received, to_send, sent) ? 0 : 1;
}

TransportFailure refused(std::string text) {
  return TransportFailure{std::move(text), true};
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string too_slow_text(const HttpLimits& limits) {
  return fmt::format("the connection was too slow: less than {} bytes a second over {} seconds",
                     limits.floor_bytes_per_second, limits.floor_window.count());
}

std::string past_deadline_text(const HttpLimits& limits) {
  return fmt::format("the request did not finish within {} seconds", limits.deadline.count());
}

// The share handle and the locks libcurl asks for while it uses the shared caches.
struct HttpAgent::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
  ~Shared() {
    if (share != nullptr) {
      curl_share_cleanup(share);
    }
  }
};

std::shared_ptr<const HttpAgent> HttpAgent::create(HttpLimits limits) {
  init_curl_once();
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) {
    throw platform::InternalError("TLS backend init");
  }
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return std::shared_ptr<const HttpAgent>(new HttpAgent(std::move(shared), limits));
}

HttpAgent::HttpAgent(std::unique_ptr<Shared> shared, HttpLimits limits)
    : shared_(std::move(shared)), limits_(limits) {}
HttpAgent::~HttpAgent() = default;

HttpResult HttpAgent::send(const HttpRequest& request, std::string body) const {
  auto origin = origin_of(request.url);
  if (!origin) {
    return std::unexpected(TransportFailure{"the address is not a valid http or https address"});
  }
  if (auto allowed = check_server_address(request.url); !allowed) {
    return std::unexpected(TransportFailure{allowed.error()});
  }
  if (request.stop != nullptr && request.stop->load()) {
    return std::unexpected(TransportFailure{std::string(kStoppedText)});
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    return std::unexpected(TransportFailure{"could not start an HTTP request"});
  }
  CURL* c = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  HttpResponse response;
  body.clear();
  response.body = std::move(body);

  curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits_.connect.count()));
  // Less than one byte a second for the silence limit: the exchange has stalled.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.silence.count()));
  const bool has_deadline = !request.carries_file_bytes;
  if (has_deadline) {
    curl_easy_setopt(
        c, CURLOPT_TIMEOUT_MS,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(limits_.deadline).count()));
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (is_loopback_host(origin->host)) {
    // Proxies from the environment are honoured, but never for loopback.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  BodySink sink{c, &response.body, request.max_reply_bytes};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_reply_bytes));
  if (request.read_piece_bytes != 0) {
    curl_easy_setopt(
        c, CURLOPT_BUFFERSIZE,
        static_cast<long>(std::min<std::size_t>(request.read_piece_bytes, CURL_MAX_READ_SIZE)));
  }
  ExchangeWatch watch(limits_, request.stop);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &watch_exchange);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    raw_headers = curl_slist_append(raw_headers, fmt::format("{}: {}", name, value).c_str());
  }
  const bool has_body = request.body_view || request.body;
  if (request.method == "PUT" || has_body) {
    // An empty Expect header stops libcurl from waiting for "100 Continue" before the body.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (has_body) {
    const void* data = request.body_view ? static_cast<const void*>(request.body_view->data())
                                         : static_cast<const void*>(request.body->data());
    const std::size_t size = request.body_view ? request.body_view->size() : request.body->size();
    // libcurl reads a null pointer as "no fixed body"; an empty body still needs one.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, size == 0 ? "" : data);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  }

  const platform::MonoTime started = platform::real_clock().monotonic_now();
  const CURLcode code = curl_easy_perform(c);
  if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(
        refused(fmt::format("the reply is longer than the {} bytes it may have", sink.max)));
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    return std::unexpected(TransportFailure{watch.end() == ExchangeWatch::End::TooSlow
                                                ? too_slow_text(limits_)
                                                : std::string(kStoppedText)});
  }
  // Both limits end as a time-out: the silence limit is libcurl's low-speed limit, which says so
  // in its text, and its clock may run a little ahead of ours.
  if (code == CURLE_OPERATION_TIMEDOUT && has_deadline &&
      (!std::string_view(error_buffer).starts_with("Operation too slow") ||
       platform::real_clock().monotonic_now() - started >= limits_.deadline)) {
    return std::unexpected(TransportFailure{past_deadline_text(limits_)});
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // The address itself was checked above, so only a redirect can lead to another scheme.
    return std::unexpected(refused("the server redirected to an address that is not https"));
  }
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return std::unexpected(TransportFailure{std::move(text)});
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<std::uint16_t>(status);
  return response;
}

}  // namespace vandu
