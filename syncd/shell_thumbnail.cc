/*
 * Starts one helper process per picture and turns its output into an optional preview. The two
 * callers of run_thumbnailer differ only in where the helper's path comes from, and both drop the
 * exit status.
 */
#include "syncd/shell_thumbnail.h"

#include "core/upload/thumbnail.h"
#include "platform/program_path.h"

namespace vandu {

ThumbnailerRun run_thumbnailer(const std::filesystem::path& helper,
                               const std::filesystem::path& picture,
                               std::chrono::milliseconds deadline) {
  ThumbnailerRun run;
  auto file = platform::ReadOnlyFile::open(picture);
  if (!file) {
    return run;
  }
  auto child =
      platform::spawn_child(helper, {}, {.standard_input = &*file, .capture_output = true});
  if (!child) {
    return run;
  }
  std::string output;
  auto end = child->read_output(output, kMaxThumbnailBytes, deadline);
  // Without the kill, wait below could block on a helper that is still running after a failed
  // read, too much output or a passed deadline.
  if (!end || *end != platform::OutputEnd::Finished) {
    child->kill();
  }
  auto status = child->wait();
  if (!status) {
    return run;
  }
  run.status = *status;
  // Output that was cut short, or that came from a helper that then failed, is dropped even if
  // bytes arrived.
  if (end && *end == platform::OutputEnd::Finished && status->success() && !output.empty()) {
    run.jpeg = Bytes(output.begin(), output.end());
  }
  return run;
}

std::optional<Bytes> shell_thumbnail(const std::filesystem::path& picture) {
  // Looked up once per process; a failed lookup is remembered as well.
  static const auto helper = platform::sibling_program_path(kThumbnailerName);
  if (!helper) {
    return std::nullopt;
  }
  return run_thumbnailer(*helper, picture).jpeg;
}

ThumbnailMaker thumbnail_maker(std::filesystem::path helper) {
  return [helper = std::move(helper)](const std::filesystem::path& picture) {
    return run_thumbnailer(helper, picture).jpeg;
  };
}

}  // namespace vandu
