// The sealed JPEG preview of an uploaded picture or video, made by the session's thumbnail
// maker and stored with the node. Best effort: nothing here reaches the upload's caller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"
#include "core/session/session.h"

namespace vandu {

inline constexpr std::size_t kMaxThumbnailBytes = 614400;

// Whether the local file's name has an extension that gets a thumbnail.
bool wants_thumbnail(const std::filesystem::path& local_path);

// Makes, seals and stores the thumbnail, then confirms it. Does nothing without a maker, for
// other files, or when the maker gives nothing or more than 600 KiB.
void upload_thumbnail(const ApiSession& session, const std::string& node, const Key32& file_key,
                      const std::filesystem::path& local_path);

}  // namespace vandu
