/*
 * Changes the limits of the calling process. limit_own_resources applies the requested limits one
 * after another through set_limit and stops at the first failure, with the earlier ones still in
 * force. raise_open_files_limit works the other way and leaves the hard limit as it is.
 */
#include "platform/resource_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>

namespace vandu::platform {
namespace {

// Never above a hard limit already in force, which only the superuser could raise.
[[nodiscard]] std::expected<void, OsError> set_limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit current{};
  if (::getrlimit(resource, &current) != 0) {
    return std::unexpected(OsError::last());
  }
  // A request for 8 GiB under a hard limit of 4 GiB becomes 4 GiB for both values, and the call
  // still reports success.
  if (current.rlim_max != RLIM_INFINITY) {
    soft = std::min(soft, current.rlim_max);
    hard = std::min(hard, current.rlim_max);
  }
  const rlimit limit{soft, hard};
  if (::setrlimit(resource, &limit) != 0) {
    return std::unexpected(OsError::last());
  }
  return {};
}

// The most descriptors the kernel lets one process have open.
std::optional<rlim_t> kernel_open_files_ceiling() {
  std::ifstream file("/proc/sys/fs/nr_open");
  unsigned long long ceiling = 0;
  // Zero counts as unknown too; taken as a ceiling, it would lie below any soft limit and the
  // raise would be skipped as already done.
  if (!(file >> ceiling) || ceiling == 0) {
    return std::nullopt;
  }
  return static_cast<rlim_t>(ceiling);
}

}  // namespace

[[nodiscard]] std::expected<void, OsError> raise_open_files_limit() {
  rlimit current{};
  if (::getrlimit(RLIMIT_NOFILE, &current) != 0) {
    return std::unexpected(OsError::last());
  }
  rlim_t wanted = current.rlim_max;
  if (wanted == RLIM_INFINITY) {
    const std::optional<rlim_t> ceiling = kernel_open_files_ceiling();
    if (!ceiling) {
      return std::unexpected(
          OsError::refusal(ENOENT, "the kernel's limit of open files is unknown"));
    }
    wanted = *ceiling;
  }
  // With a soft limit of 1,024 and a hard one of 4,096 the raise goes ahead; at 4,096 and 4,096
  // there is nothing to do.
  if (current.rlim_cur == RLIM_INFINITY || current.rlim_cur >= wanted) {
    return {};
  }
  const rlimit raised{wanted, current.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    return std::unexpected(OsError::last());
  }
  return {};
}

[[nodiscard]] std::expected<void, OsError> limit_own_resources(const ResourceLimits& limits) {
  if (limits.no_core_dumps) {
    if (auto set = set_limit(RLIMIT_CORE, 0, 0); !set) {
      return set;
    }
  }
  if (limits.cpu_time) {
    const auto seconds = static_cast<rlim_t>(limits.cpu_time->count());
    if (auto set = set_limit(RLIMIT_CPU, seconds, seconds + 1); !set) {
      return set;
    }
  }
  if (limits.address_space_bytes) {
    const auto bytes = static_cast<rlim_t>(*limits.address_space_bytes);
    // Memory already mapped counts towards this limit, and a mapping that would exceed it fails
    // instead of ending the process.
    if (auto set = set_limit(RLIMIT_AS, bytes, bytes); !set) {
      return set;
    }
  }
  return {};
}

}  // namespace vandu::platform
