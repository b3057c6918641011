// Limits that a process sets on itself before it handles input it does not trust (the preview
// helper before it decodes a picture): its address space, its processor time, and no core dump
// of what it held. Each limit is hard as well, so the process cannot raise it again.
//
// And the one limit a long-lived process raises: the soft limit of open descriptors, which
// desktops leave at 1,024 while the hard limit is far higher.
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

[[nodiscard]] std::expected<void, OsError> limit_own_resources(const ResourceLimits& limits);

// Raises the soft limit of open descriptors (RLIMIT_NOFILE) to the hard one; where the hard
// limit is unlimited, to the kernel's ceiling (/proc/sys/fs/nr_open). Never lowers it.
[[nodiscard]] std::expected<void, OsError> raise_open_files_limit();

}  // namespace vandu::platform
