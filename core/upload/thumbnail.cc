/*
 * Decides by extension whether a local file gets a preview, then makes, seals, stores and confirms
 * one. Each step runs only if the one before it gave a result, and a failure simply ends the
 * function. The node must exist already, since the transfer address is requested for it, and the
 * preview is sealed with that node's file key.
 */
#include "core/upload/thumbnail.h"

#include <algorithm>
#include <array>

#include "core/api/retry.h"
#include "core/crypto/kdf.h"
#include "core/crypto/sealed.h"
#include "core/crypto/unicode.h"
#include "core/session/remote_nodes.h"
#include "core/upload/mime.h"

namespace vandu {
namespace {

constexpr std::array<std::string_view, 21> kThumbnailExtensions = {
    "jpg", "jpeg", "png", "gif", "bmp", "webp", "tif",  "tiff", "heic", "heif", "avif",
    "mp4", "m4v",  "mov", "avi", "mkv", "wmv",  "webm", "mpg",  "mpeg", "3gp"};

// Valid text comes back from the conversion unchanged, so any difference means the input had
// invalid bytes.
bool is_valid_utf8(std::string_view text) {
  return to_valid_utf8(text) == text;
}

}  // namespace

bool wants_thumbnail(const std::filesystem::path& local_path) {
  const std::string name = local_path.filename().string();
  const auto extension = name_extension(name);
  if (!extension || !is_valid_utf8(*extension)) {
    return false;
  }
  const std::string lowered = lower_case(*extension);
  return std::find(kThumbnailExtensions.begin(), kThumbnailExtensions.end(), lowered) !=
         kThumbnailExtensions.end();
}

void upload_thumbnail(const ApiSession& session, const std::string& node, const Key32& file_key,
                      const std::filesystem::path& local_path) {
  const ThumbnailMaker maker = session.thumbnailer();
  if (!maker || !wants_thumbnail(local_path)) {
    return;
  }
  const std::optional<Bytes> jpeg = maker(local_path);
  // The limit applies to the JPEG before sealing: 614400 bytes pass, 614401 don't.
  if (!jpeg || jpeg->empty() || jpeg->size() > kMaxThumbnailBytes) {
    return;
  }
  const Bytes sealed = aes_gcm_seal(file_key, *jpeg, as_bytes(kThumbLabel));
  // The null stop flag means that cancelling the upload doesn't cut these retries short.
  const RetryControl retry{session.client().clock, nullptr};
  auto target = with_retries(retry, [&] { return request_upload_target(session, node, "thumb"); });
  if (!target) {
    return;
  }
  // Sealed once above, so every retry sends the same bytes to the same address.
  auto stored =
      with_retries(retry, [&] { return put_bytes(session, target->url, target->auth, sealed); });
  if (!stored) {
    return;
  }
  (void)confirm_thumbnail(session, node, sealed.size());
}

}  // namespace vandu
