// Memory taken from the system in whole pages and handed straight back to it when released.
//
// For a large short-lived buffer (a password stretch's working memory) that must not stay
// behind in the allocator's free lists, where the process would go on holding it, whatever the
// allocator's own thresholds and tunables say.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandu::platform {

// `bytes` of zeroed memory, private to the process; null when the system refuses them.
std::uint8_t* map_pages(std::size_t bytes);

// Hands memory from map_pages (with the same size) back to the system at once.
void unmap_pages(std::uint8_t* pages, std::size_t bytes);

}  // namespace vandu::platform
