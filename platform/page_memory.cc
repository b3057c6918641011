/*
 * Wraps anonymous private mmap and munmap, turning MAP_FAILED into null so that a caller has one
 * failure value to test.
 */
#include "platform/page_memory.h"

#include <sys/mman.h>

namespace vandu::platform {

std::uint8_t* map_pages(std::size_t bytes) {
  // mmap refuses a zero length, so null is returned without a call.
  if (bytes == 0) {
    return nullptr;
  }
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(pages);
}

void unmap_pages(std::uint8_t* pages, std::size_t bytes) {
  if (pages != nullptr) {
    ::munmap(pages, bytes);
  }
}

}  // namespace vandu::platform
