// How many files a folder holds already, counted before it is first synced so that the user
// learns what the first pass will do with them. The count is bounded, so that a check answers
// promptly: it ends once more than kMaxCountedFiles files were counted, or once more than
// kCountTimeLimit has passed, which is looked at before every entry (folders included, so a
// tree of many folders and few files cannot make the count run on).
//
// Links and other mounts are neither counted nor entered; folders and entries that cannot be
// read are skipped. Everything else that is not a folder counts as a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "platform/clock.h"

namespace vandu {

inline constexpr std::uint64_t kMaxCountedFiles = 10000;
inline constexpr std::chrono::seconds kCountTimeLimit{2};

struct FileCount {
  std::uint64_t files = 0;
  bool stopped_early = false;  // by either limit: there may be more
};

FileCount count_existing_files(const std::filesystem::path& folder, const platform::Clock& clock);

}  // namespace vandu
