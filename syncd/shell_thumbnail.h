// Previews of the pictures the service uploads. The service never decodes a picture itself:
// it opens the file read-only and hands it to the helper program vandu-thumbnailer (installed
// beside the service) on its standard input, and takes the JPEG the helper writes. The helper
// holds no key and runs under limits of its own; the service reads at most the largest preview
// the server keeps and ends the helper at a deadline. Whatever goes wrong, there is simply no
// preview.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/bytes.h"
#include "core/session/session.h"
#include "platform/process.h"

namespace vandu {

inline constexpr std::chrono::seconds kThumbnailerDeadline{20};
inline constexpr const char* kThumbnailerName = "vandu-thumbnailer";

// One run of the helper: its preview, if any, and how it ended.
struct ThumbnailerRun {
  std::optional<Bytes> jpeg;
  std::optional<platform::ExitStatus> status;
};

ThumbnailerRun run_thumbnailer(const std::filesystem::path& helper,
                               const std::filesystem::path& picture,
                               std::chrono::milliseconds deadline = kThumbnailerDeadline);

// The preview of `picture` made by the helper beside the running program.
std::optional<Bytes> shell_thumbnail(const std::filesystem::path& picture);

// The session's thumbnail maker running the helper at `helper`.
ThumbnailMaker thumbnail_maker(std::filesystem::path helper);

}  // namespace vandu
