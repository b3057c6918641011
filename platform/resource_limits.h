// Limits that a process sets on itself before it handles input it does not trust (the preview
// helper before it decodes a picture): its address space, its processor time, and no core dump
// of what it held. Each limit is hard as well, so the process cannot raise it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "platform/os_error.h"

namespace vandu::platform {

struct ResourceLimits {
  std::optional<std::uint64_t> address_space_bytes;
  // At this much processor time the process is ended (SIGXCPU, then SIGKILL a second later).
  std::optional<std::chrono::seconds> cpu_time;
  bool no_core_dumps = false;
};

std::expected<void, OsError> limit_own_resources(const ResourceLimits& limits);

}  // namespace vandu::platform
