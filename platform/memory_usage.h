// The process's resident memory, for benchmarks that report what an operation costs.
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

}  // namespace vandu::platform
