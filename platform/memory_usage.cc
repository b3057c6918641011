/*
 * Reads and resets the kernel's resident-memory figures through /proc/self, and asks the allocator
 * to give back unused memory.
 */
#include "platform/memory_usage.h"

#include <malloc.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vandu::platform {

std::optional<ResidentMemory> resident_memory() {
  std::ifstream status("/proc/self/status");
  if (!status) {
    return std::nullopt;
  }
  ResidentMemory memory;
  bool have_current = false;
  bool have_peak = false;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    // A line "VmRSS: 2048 kB" gives the key with its colon and 2048, thus 2097152 bytes. Lines
    // whose value is no number fail only this line's own stream.
    fields >> key >> kib;
    if (key == "VmRSS:") {
      memory.current_bytes = kib * 1024;
      have_current = true;
    } else if (key == "VmHWM:") {
      memory.peak_bytes = kib * 1024;
      have_peak = true;
    }
  }
  if (!have_current || !have_peak) {
    return std::nullopt;
  }
  return memory;
}

bool reset_peak_resident_memory() {
  // Writing 5 to clear_refs resets the peak resident size to the current one.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Without the flush the byte could wait in the buffer until destruction, and a refused write
  // would go unseen by the check below.
  clear.flush();
  return static_cast<bool>(clear);
}

void release_free_memory() {
  ::malloc_trim(0);
}

}  // namespace vandu::platform
