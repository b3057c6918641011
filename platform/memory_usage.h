// The process's resident memory, for benchmarks that report what an operation costs, and the
// hand-back of the allocator's free memory after a burst of work (a sync pass) that a
// long-running process would otherwise go on holding.
#pragma once

#include <cstdint>
#include <optional>

namespace vandu::platform {

struct ResidentMemory {
  std::uint64_t current_bytes = 0;
  std::uint64_t peak_bytes = 0;  // since the start, or since the last reset
};

std::optional<ResidentMemory> resident_memory();

// Starts a new peak at the current resident size; false when the system cannot.
bool reset_peak_resident_memory();

// Returns the free memory of every allocator arena to the system (malloc_trim), so that what a
// long-running process holds while idle is what it uses.
void release_free_memory();

}  // namespace vandu::platform
