// The local scan: one listing per folder, the filters applied in a fixed order, then the
// portability check over the names that are left, which needs the whole listing because a
// letter-case twin is judged against the sibling that sorts first.
#include "core/sync_engine/local_scan.h"

#include <algorithm>
#include <numeric>

#include "core/crypto/unicode.h"
#include "core/sync_engine/safe_name.h"

namespace vandu {
namespace {

using platform::FolderEntry;
using platform::ItemKind;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower case by the full Unicode mapping; ASCII names skip the round trip through ICU.
std::string case_key(std::string_view name) {
  if (!is_ascii(name)) {
    return lower_case(name);
  }
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

bool is_valid_utf8(std::string_view name) {
  return is_ascii(name) || to_valid_utf8(name) == name;
}

std::string child_path(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  if (!folder.empty()) {
    path.append(folder);
    path.push_back('/');
  }
  path.append(name);
  return path;
}

// Attributes that mark files held online by another cloud app have no counterpart here.
bool is_online_only(const FolderEntry&) {
  return false;
}

// Marks, for each candidate, whether its name is not portable: changed by windows_safe_name,
// not valid UTF-8, or equal in lower case to a sibling whose name sorts before it (bytes).
std::vector<bool> unportable_names(const std::vector<FolderEntry>& entries,
                                   const std::vector<std::size_t>& candidates) {
  std::vector<bool> unportable(candidates.size(), false);
  std::vector<std::string> keys;
  keys.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& name = entries[candidates[i]].name;
    unportable[i] = !is_valid_utf8(name) || windows_safe_name(name) != name;
    keys.push_back(case_key(name));
  }
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) {
      return keys[a] < keys[b];
    }
    return entries[candidates[a]].name < entries[candidates[b]].name;
  });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (keys[order[i]] == keys[order[i - 1]]) {
      unportable[order[i]] = true;
    }
  }
  return unportable;
}

struct Scanner {
  platform::SyncRoot& root;
  std::span<const std::string> excluded;
  std::span<const IgnoreRule> rules;
  const std::atomic<bool>* stop;
  LocalScan::Builder& scan;
  std::vector<LocalProblem>& problems;
  std::vector<std::string>& part_files;

  // Scans one folder; false (with a problem recorded) when it could not be listed, in which
  // case nothing of it was added.
  std::expected<bool, ScanError> folder(const std::string& relative) {
    if (stop != nullptr && stop->load()) {
      return std::unexpected(ScanError{ScanError::Kind::Cancelled, {}});
    }
    std::vector<FolderEntry> entries;
    auto listed = root.list_folder(
        relative, [&](FolderEntry&& entry) { entries.push_back(std::move(entry)); });
    if (!listed) {
      if (relative.empty()) {
        return std::unexpected(ScanError{ScanError::Kind::Unreadable, listed.error()});
      }
      problems.push_back({relative, std::string(kUnreadableFolderText) + listed.error().text(),
                          LocalProblemKind::UnreadableFolder});
      return false;
    }

    std::vector<std::size_t> candidates;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const FolderEntry& entry = entries[i];
      if (entry.name.ends_with(kPartFileSuffix)) {
        part_files.push_back(child_path(relative, entry.name));
        continue;
      }
      if (is_builtin_ignored(entry.name)) {
        continue;
      }
      const platform::ItemMetadata& meta = entry.metadata;
      // Links and mount points are neither synced nor followed; pipes, sockets and devices
      // have no place in the remote store.
      if (meta.kind == ItemKind::Symlink || meta.kind == ItemKind::Other || meta.mount_point) {
        continue;
      }
      std::string path = child_path(relative, entry.name);
      if (is_excluded(excluded, path) ||
          matches_ignore_rules(rules, path, meta.kind == ItemKind::Folder)) {
        continue;
      }
      if (is_online_only(entry)) {
        problems.push_back(
            {std::move(path), std::string(kOnlineOnlyText), LocalProblemKind::OnlineOnly});
        continue;
      }
      candidates.push_back(i);
      paths.push_back(std::move(path));
    }

    const std::vector<bool> unportable = unportable_names(entries, candidates);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      std::string& path = paths[c];
      if (unportable[c]) {
        problems.push_back(
            {std::move(path), std::string(kUnportableNameText), LocalProblemKind::UnportableName});
        continue;
      }
      const platform::ItemMetadata& meta = entries[candidates[c]].metadata;
      const std::int64_t mtime_ms = std::max<std::int64_t>(meta.mtime_ms, 0);
      if (meta.kind == ItemKind::Folder) {
        auto scanned = folder(path);
        if (!scanned) {
          return scanned;
        }
        if (*scanned) {
          scan.add(path, LocalItem{mtime_ms, 0, true});
        }
      } else {
        scan.add(path, LocalItem{mtime_ms, meta.size, false});
      }
    }
    return true;
  }
};

}  // namespace

[[nodiscard]] std::expected<ScanResult, ScanError> scan_local_folder(platform::SyncRoot& root,
                                                                     std::string_view relative,
                                                                     const ScanFilters& filters,
                                                                     const std::atomic<bool>* stop,
                                                                     std::size_t expected_items) {
  ScanResult result;
  LocalScan::Builder items(expected_items);
  Scanner scanner{root,  filters.excluded, filters.rules,    stop,
                  items, result.problems,  result.part_files};
  auto scanned = scanner.folder(std::string(relative));
  if (!scanned) {
    return std::unexpected(scanned.error());
  }
  result.items = std::move(items).build();
  return result;
}

void clean_part_files(platform::SyncRoot& root, std::span<const std::string> part_files,
                      std::int64_t now_ms) {
  for (const std::string& path : part_files) {
    auto meta = root.metadata(path);
    if (!meta || meta->kind != ItemKind::File) {
      continue;
    }
    if (meta->mtime_ms > now_ms || now_ms - meta->mtime_ms <= kStalePartFileMs) {
      continue;
    }
    (void)root.remove_file(path);
  }
}

}  // namespace vandu
