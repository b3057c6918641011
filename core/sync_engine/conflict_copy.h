// Conflicted copies: when a local file cannot take the web's version, it is kept under a name
// that says where and when it was set aside, "notes (conflicted copy PC1 2024-03-05 07-08-09).txt",
// and the next free variant of that name (" 2", " 3", ...) when it is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/sync_engine/sync_error.h"
#include "platform/clock.h"
#include "platform/sync_root.h"

namespace vandu {

// The computer's host name, or "device" when it cannot be read.
std::string conflict_device_name();

// "YYYY-MM-DD hh-mm-ss" in UTC for whole seconds since 1970.
std::string conflict_time_stamp(std::int64_t unix_seconds);

// The first candidate: "{folder/}{stem} (conflicted copy {device} {stamp}).{ext}", or without
// ".{ext}" for a name that has no '.' (a name whose only '.' is its first character keeps an
// empty stem).
std::string first_conflict_candidate(std::string_view relative, std::string_view device,
                                     std::string_view stamp);

// Candidate `n` (2, 3, ...) made from the first: " n" before the extension's '.', or appended.
std::string numbered_conflict_candidate(std::string_view first, std::uint64_t n);

// The relative path of the first candidate that nothing occupies beneath the root. The error
// is join_relative_path's refusal of an unsafe path.
[[nodiscard]] std::expected<std::string, SyncError> conflict_copy_name(platform::SyncRoot& root,
                                                                       std::string_view relative,
                                                                       std::string_view device,
                                                                       std::int64_t unix_seconds);

// Renames the item at `relative` to a free conflicted-copy name without ever replacing anything
// (a name taken between the check and the rename moves on to the next candidate) and returns
// the copy's relative path. Fails with Io when the rename fails otherwise.
[[nodiscard]] std::expected<std::string, SyncError> move_to_conflict_copy(
    platform::SyncRoot& root, std::string_view relative, const platform::Clock& clock);

// The same for an item that now lies at `source` but is the conflicted copy of `relative`.
[[nodiscard]] std::expected<std::string, SyncError> move_to_conflict_copy(
    platform::SyncRoot& root, std::string_view relative, const platform::Clock& clock,
    std::string_view source);

}  // namespace vandu
