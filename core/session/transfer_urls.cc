#include "core/session/transfer_urls.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/record_reader.h"
#include "core/session/remote_nodes.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::chrono::seconds kMinLifetime{30};
constexpr std::chrono::seconds kMaxLifetime{300};
constexpr std::uint64_t kExpiryMargin = 120;

// Recognises the refusal that switches batching off. Status and code must both match; any other
// error reaches the caller.
bool is_not_pending(const ApiError& e) {
  return e.kind == ApiError::Kind::Server &&
         (e.status == 400 || e.status == 404 || e.status == 405) && e.code == "not_pending";
}

// Accepts integers from zero up, however the JSON value stores them. A negative number, a fraction
// or a string gives none.
std::optional<std::uint64_t> non_negative(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<void, ApiError> fetch_batch(TransferUrls& urls, std::uint64_t from) {
  const std::uint64_t to = std::min(urls.chunk_count - 1, from + (kTransferBatch - 1));
  ApiCall call;
  call.method = "POST";
  call.path =
      fmt::format("/api/v1/nodes/{}/{}", urls.node,
                  urls.direction == TransferDirection::Upload ? "upload-url" : "download-urls");
  call.body = OrderedJson{{"from", from}, {"to", to}};
  VANDU_TRY(const Json reply, call_json(*urls.session, call));

  const auto it = reply.is_object() ? reply.find("urls") : reply.end();
  if (it == reply.end() || !it->is_array()) {
    return std::unexpected(ApiError::bad_shape("missing urls"));
  }
  std::vector<std::pair<std::uint64_t, UploadTarget>> batch;
  batch.reserve(it->size());
  for (const Json& element : *it) {
    const auto index_it = element.is_object() ? element.find("index") : element.end();
    const auto index = index_it == element.end() ? std::nullopt : non_negative(*index_it);
    if (!index) {
      return std::unexpected(ApiError::bad_shape("missing index"));
    }
    auto target = upload_target_from_value(element);
    if (!target) {
      return std::unexpected(ApiError::bad_shape(target.error()));
    }
    batch.emplace_back(*index, std::move(*target));
  }

  if (auto e = reply.find("expires_in"); e != reply.end()) {
    if (auto seconds = non_negative(*e); seconds && *seconds != 0) {
      const std::uint64_t trusted = *seconds > kExpiryMargin ? *seconds - kExpiryMargin : 0;
      urls.lifetime = std::chrono::seconds(
          std::clamp<std::uint64_t>(trusted, kMinLifetime.count(), kMaxLifetime.count()));
    }
  }
  const platform::MonoTime now = urls.clock->monotonic_now();
  for (auto& [index, target] : batch) {
    urls.cache[index] = TransferUrls::Cached{std::move(target), now};
  }
  return {};
}

}  // namespace

// Keeps pointers to the session and the clock, so both must outlive the result.
TransferUrls new_transfer_urls(const ApiSession& session, std::string node,
                               TransferDirection direction, std::uint64_t chunk_count,
                               const platform::Clock& clock) {
  TransferUrls urls;
  urls.session = &session;
  urls.node = std::move(node);
  urls.direction = direction;
  urls.chunk_count = chunk_count;
  urls.clock = &clock;
  return urls;
}

[[nodiscard]] std::expected<std::optional<UploadTarget>, ApiError> transfer_url(
    TransferUrls& urls, std::uint64_t index) {
  auto fresh = [&]() -> std::optional<UploadTarget> {
    auto it = urls.cache.find(index);
    if (it == urls.cache.end() ||
        urls.clock->monotonic_now() - it->second.fetched >= urls.lifetime) {
      return std::nullopt;
    }
    return it->second.target;
  };
  if (auto cached = fresh()) {
    return cached;
  }
  if (urls.chunk_count == 0 || urls.batching_off) {
    return std::optional<UploadTarget>();
  }
  if (auto fetched = fetch_batch(urls, index); !fetched) {
    if (is_not_pending(fetched.error())) {
      urls.batching_off = true;
      return std::optional<UploadTarget>();
    }
    return std::unexpected(std::move(fetched.error()));
  }
  return fresh();
}

ApiError discard_transfer_url(TransferUrls& urls, std::uint64_t index, bool auth,
                              ApiError failure) {
  urls.cache.erase(index);
  // With the bearer token in use, a 403 is a real refusal and is returned unchanged, like every
  // other failure.
  if (failure.kind == ApiError::Kind::Server && failure.status == 403 && !auth) {
    return ApiError::transport("the transfer address expired");
  }
  return failure;
}

}  // namespace vandu
