// vandu-thumbnailer: the short-lived helper that makes the preview of one picture for the
// service. Decoders of pictures that came from the web run here, in a process of their own
// that holds no key, with its address space and processor time limited before the first byte
// is read. The picture comes on standard input (a file the service opened), the JPEG preview
// goes to standard output; the exit status is 0 with a preview, 1 without one.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/fd_io.h"
#include "platform/resource_limits.h"
#include "thumbnailer/preview.h"

namespace {

constexpr std::uint64_t kAddressSpace = 1ull << 30;
constexpr std::chrono::seconds kProcessorTime{10};
// More than this cannot be decoded within the address space anyway.
constexpr std::size_t kLargestInput = 512u << 20;

// The sanitizers reserve far more address space than the limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

}  // namespace

int main() {
  vandu::platform::ResourceLimits limits;
  limits.cpu_time = kProcessorTime;
  limits.no_core_dumps = true;
  if (kLimitAddressSpace) {
    limits.address_space_bytes = kAddressSpace;
  }
  if (!vandu::platform::limit_own_resources(limits)) {
    return 1;
  }
  std::string picture;
  auto read = vandu::platform::read_to_end_within(STDIN_FILENO, picture, kLargestInput);
  if (!read || !*read || picture.empty()) {
    return 1;
  }
  auto preview = vandu::make_preview(picture);
  if (!preview) {
    return 1;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(preview->data());
  if (!vandu::platform::write_all(STDOUT_FILENO, {bytes, preview->size()})) {
    return 1;
  }
  return 0;
}
