#include "core/sync_engine/reconcile.h"

#include "core/crypto/unicode.h"
#include "core/progress/progress.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/item_download.h"
#include "core/sync_engine/item_errors.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/remote_signature.h"
#include "core/sync_engine/remove_local.h"
#include "core/sync_engine/same_contents.h"
#include "core/sync_engine/type_conflict.h"
#include "core/sync_engine/uploads.h"
#include "core/upload/upload.h"

namespace vandu {
namespace {

// True when `path` lies strictly below one of `folders`.
bool below_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (path.size() > folder.size() && is_at_or_below(path, folder)) {
      return true;
    }
  }
  return false;
}

// True when a folder above `path` (not `path` itself) is one of `folders`.
bool below_one_of(std::string_view path, const std::unordered_set<std::string>& folders) {
  if (folders.empty()) {
    return false;
  }
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    if (folders.contains(std::string(path.substr(0, slash)))) {
      return true;
    }
  }
  return false;
}

// Adds every folder above `path` whose own path is at least `top_size` long to `folders`.
void mark_folders_above(std::string_view path, std::size_t top_size,
                        std::unordered_set<std::string>& folders) {
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash >= top_size;
       slash = path.rfind('/', slash - 1)) {
    if (!folders.emplace(path.substr(0, slash)).second || slash == 0) {
      break;  // this folder and everything above it are marked already
    }
  }
}

bool differs(const BaseEntry& base, const LocalItem& local) {
  // An earlier time counts as well as a later one: a file may have been replaced by an older copy.
  return base.local_mtime_ms != local.mtime_ms || base.local_size != local.size;
}

// Walks the three sides along together in byte order, handing `visit` each path once with what
// every side holds there.
template <typename Visit>
void walk_sides(PassSides& sides, Visit visit) {
  BaseEntries& loaded = sides.loaded.entries;
  auto a = loaded.begin();
  auto b = sides.scan.begin();
  auto c = sides.remote.begin();
  while (a != loaded.end() || b != sides.scan.end() || c != sides.remote.end()) {
    std::string_view least;
    bool any = false;
    auto consider = [&](std::string_view key) {
      if (!any || key < least) {
        least = key;
        any = true;
      }
    };
    if (a != loaded.end()) {
      consider(a->first);
    }
    if (b != sides.scan.end()) {
      consider(b->first);
    }
    if (c != sides.remote.end()) {
      consider(c->first);
    }
    PathAt at{loaded.end(), nullptr, nullptr};
    if (a != loaded.end() && a->first == least) {
      at.base = a++;
    }
    if (b != sides.scan.end() && b->first == least) {
      at.local = &*b++;
    }
    if (c != sides.remote.end() && c->first == least) {
      at.remote = &*c++;
    }
    visit(at, least);
  }
}

std::size_t depth_of(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

std::vector<PathAt> paths_to_reconcile(PassSides& sides) {
  std::vector<std::size_t> per_depth;
  std::size_t total = 0;
  walk_sides(sides, [&](const PathAt&, std::string_view path) {
    const std::size_t depth = depth_of(path);
    if (depth >= per_depth.size()) {
      per_depth.resize(depth + 1, 0);
    }
    ++per_depth[depth];
    ++total;
  });
  std::vector<std::size_t> next(per_depth.size(), 0);
  for (std::size_t d = 1; d < per_depth.size(); ++d) {
    next[d] = next[d - 1] + per_depth[d - 1];
  }
  std::vector<PathAt> paths(total, PathAt{sides.loaded.entries.end(), nullptr, nullptr});
  walk_sides(sides,
             [&](const PathAt& at, std::string_view path) { paths[next[depth_of(path)]++] = at; });
  return paths;
}

Reconciler::Reconciler(const PassContext& pass, PassSides& sides, const DeletionGuard& guard,
                       std::uint64_t pass_number, SyncSummary& summary, BaseState& new_base)
    : pass_(pass),
      sides_(sides),
      loaded_(sides.loaded),
      pass_number_(pass_number),
      summary_(summary),
      new_base_(new_base) {
  flags_.mode = pass.folder.mode;
  flags_.restore_missing = pass.control.restore_missing;
  flags_.upload_new_only = pass.folder.upload_new_only;
  flags_.guard_on = guard.on;
  flags_.web_guard_on = guard.web_on;
  flags_.restore_web = guard.restore_web;
  // Every new or changed item marks the folders above it, so that a folder's question costs one
  // look-up however much lies below it.
  // Both sides are in path order: one walk along the loaded entries finds each item's entry.
  auto base = sides.loaded.entries.begin();
  const auto base_end = sides.loaded.entries.end();
  for (const auto& [path, item] : sides.scan) {
    while (base != base_end && std::string_view(base->first) < path) {
      ++base;
    }
    const bool changed =
        base == base_end || base->first != path || (!item.is_dir && differs(base->second, item));
    if (!changed) {
      continue;
    }
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (!changed_folders_.emplace(path.substr(0, slash)).second) {
        break;  // this folder and everything above it are marked already
      }
    }
  }
}

// A folder's own time moves whenever something inside it is added or removed, the pass's own
// downloads included; what tells a change of a folder is what lies below it.
bool Reconciler::local_changed(const std::string& path, const BaseEntry* base,
                               const LocalItem* local) const {
  // Absence is not a change: decide_path sees it from the null pointer.
  if (local == nullptr) {
    return false;
  }
  if (base == nullptr) {
    return true;
  }
  if (local->is_dir) {
    return changed_folders_.contains(path);
  }
  return differs(*base, *local);
}

// The test handed to remove_local. A file passes when the disk now, the scan and the base agree on
// size and time, so a file that is new, edited since the last pass or edited since the scan is
// refused. A folder needs to be a folder in all three, as its time says nothing. An item unknown
// to the scan or the base is refused too.
bool Reconciler::removable(std::string_view relative, const platform::ItemMetadata& now) const {
  const std::string key(relative);
  auto scanned = sides_.scan.find(key);
  auto base = sides_.loaded.entries.find(key);
  if (scanned == sides_.scan.end() || base == sides_.loaded.entries.end()) {
    return false;
  }
  const LocalItem& item = scanned->second;
  if (item.is_dir) {
    return now.kind == platform::ItemKind::Folder && base->second.is_dir;
  }
  return now.kind == platform::ItemKind::File && now.size == item.size &&
         now.mtime_ms == item.mtime_ms && !base->second.is_dir && !differs(base->second, item);
}

// Without metadata the answer is false: a file that is already gone holds no new contents to
// protect, and remove_local deals with its absence.
bool Reconciler::changed_since_scan(const std::string& path, const LocalItem& local) const {
  auto now = pass_.root.metadata(path);
  return now && (now->kind != platform::ItemKind::File || now->size != local.size ||
                 now->mtime_ms != local.mtime_ms);
}

// With "docs" on the web, a local "Docs" has a twin; a path the web holds under exactly the same
// name does not. The lower-cased set is built at the first question, so a pass with nothing new to
// upload doesn't pay for it.
bool Reconciler::has_case_twin_on_the_web(const std::string& path) {
  if (!remote_lower_paths_) {
    remote_lower_paths_.emplace();
    remote_lower_paths_->reserve(sides_.remote.size());
    for (const auto& [remote_path, entry] : sides_.remote) {
      remote_lower_paths_->insert(lower_case(remote_path));
    }
  }
  return !sides_.remote.contains(path) && remote_lower_paths_->contains(lower_case(path));
}

bool Reconciler::has_case_twin_here(const std::string& path) {
  if (!local_lower_paths_) {
    local_lower_paths_.emplace();
    local_lower_paths_->reserve(sides_.scan.size());
    for (const auto& [local_path, item] : sides_.scan) {
      local_lower_paths_->insert(lower_case(local_path));
    }
  }
  return !sides_.scan.contains(path) && local_lower_paths_->contains(lower_case(path));
}

void Reconciler::record(const std::string& path, BaseEntry entry) {
  // The id has to be read before the entry is moved away below.
  if (entry.is_dir) {
    pass_.known.insert_or_assign(path, entry.node_id);
  }
  new_base_.entries.insert_or_assign(path, std::move(entry));
}

void Reconciler::keep(const std::string& path, const BaseEntry* base) {
  if (base == nullptr) {
    return;
  }
  // The entry's node moves over whole (its value stays where it is, and so does `base`, which
  // points into it); a path the new state holds already takes the value.
  if (current_ != loaded_.entries.end() && &current_->second == base) {
    auto moved = new_base_.entries.insert(loaded_.entries.extract(current_));
    current_ = loaded_.entries.end();
    if (!moved.inserted) {
      moved.position->second = std::move(moved.node.mapped());
    }
    return;
  }
  new_base_.entries.insert_or_assign(path, *base);
}

void Reconciler::event(const Item& item, ActivityKind kind) {
  pass_.log(summary_, kind, item.path);
}

Reconciler::Step Reconciler::fail(const Item& item, const SyncError& error) {
  failed_ = true;
  keep(item.path, item.base);
  // What fails once a stop was asked for failed because of it: its requests were ended.
  if (is_cancellation(error) || pass_.stop_requested()) {
    summary_.stopped = true;
    return Step::Leave;
  }
  const bool signed_out = record_item_error(summary_, item.path, error, pass_.clock());
  // An unreachable server would fail every later path the same way, one error line each: the
  // rest keeps its last-synced entries for the next pass.
  return signed_out || is_server_unreachable(error) ? Step::Leave : Step::Next;
}

bool Reconciler::held_back(const std::string& path, const BaseEntry* base, const LocalItem& local,
                           const RemoteEntry* remote) {
  if (!pass_.control.settle || local.is_dir || (base != nullptr && !differs(*base, local))) {
    return false;
  }
  // A file that the web holds alike is only taken as synced, which sends nothing; waiting would
  // leave it without an entry, so that a removal on the web meanwhile would find it new here.
  if (base == nullptr && remote != nullptr && !remote->is_dir()) {
    if (auto facts = remote_file_facts(*remote); facts && same_file_at_first_sight(local, *facts)) {
      return false;
    }
  }
  return !pass_.env.pending.is_change_settled(pass_.folder.local_path, path, local.mtime_ms,
                                              local.size, *pass_.control.settle, pass_number_);
}

std::optional<RemoteFileFacts> Reconciler::remote_file_facts(const RemoteEntry& remote) const {
  auto meta = decrypt_node_meta(pass_.session, remote.node().meta());
  return meta ? std::optional(RemoteFileFacts{meta->size, meta->mtime}) : std::nullopt;
}

bool Reconciler::reconcile(const PathAt& at) {
  current_ = at.base;
  const BaseEntry* base = current_ == loaded_.entries.end() ? nullptr : &current_->second;
  if (base != nullptr) {
    path_.assign(current_->first);
  } else {
    path_.assign(at.local != nullptr ? at.local->first : at.remote->first);
  }
  const std::string& path = path_;
  if (is_excluded(sides_.problem_paths, path) || is_excluded(name_problems_, path) ||
      is_excluded(clashes_left_, path)) {
    keep(path, base);
    return true;
  }
  const RemoteEntry* remote = at.remote == nullptr ? nullptr : &at.remote->second;
  if (below_any(path, replaced_)) {
    return act(Item{path, nullptr, nullptr, remote}) == Step::Next;
  }
  const LocalItem* local = at.local == nullptr ? nullptr : &at.local->second;
  const Item item{path, base, local, remote};

  if (local != nullptr && held_back(path, base, *local, remote)) {
    keep(path, base);
    ++summary_.deferred;
    if (remote != nullptr && remote->is_dir() != local->is_dir) {
      clashes_left_.push_back(path);  // settled once this side's file is
    }
    return true;
  }
  if (below_any(path, replaced_here_)) {
    return act(Item{path, nullptr, local, nullptr}) == Step::Next;
  }
  if (local != nullptr && remote != nullptr && local->is_dir != remote->is_dir()) {
    failed_ = false;
    const Step step = settle_clash(item);
    if (failed_) {
      clashes_left_.push_back(path);
    }
    return step == Step::Next;
  }
  return act(item) == Step::Next;
}

Reconciler::Step Reconciler::settle_clash(const Item& item) {
  if (const std::optional<Step> replaced = replace_where_one_side_changed(item)) {
    return *replaced;
  }
  auto settled =
      report_type_conflict(pass_, item.path, *item.remote, item_type(item.local->is_dir), summary_);
  if (!settled) {
    return fail(item, settled.error());
  }
  if (*settled) {
    record(item.path, std::move(**settled));
  }
  replaced_.push_back(item.path);
  return Step::Next;
}

PathFacts Reconciler::facts_of(const Item& item) {
  PathFacts facts;
  facts.base = item.base;
  facts.local = item.local;
  facts.remote = item.remote;
  facts.remote_changed = remote_changed(pass_.session, item.base, item.remote);
  facts.local_changed = local_changed(item.path, item.base, item.local);
  facts.folder_has_changes =
      item.local != nullptr && item.local->is_dir && changed_folders_.contains(item.path);
  if (flags_.mode == SyncMode::Sync && item.local == nullptr && item.remote != nullptr) {
    facts.web_folder_has_changes = item.base != nullptr && item.remote->is_dir() &&
                                   !facts.remote_changed && !flags_.guard_on &&
                                   web_has_changes_below(item.path);
    facts.inside_folder_brought_back = below_one_of(item.path, brought_back_);
  }
  if (item.base == nullptr && item.local != nullptr && !item.local->is_dir &&
      item.remote != nullptr && !item.remote->is_dir()) {
    facts.remote_meta = remote_file_facts(*item.remote);
  }
  return facts;
}

// The web would hold both names, and the remote tree would give the new one another name on
// every pass: the item would be uploaded again and again. It becomes a problem instead.
bool Reconciler::is_unportable_upload(const Item& item, PathAction action) {
  if ((action != PathAction::UploadFolder && action != PathAction::QueueUpload) ||
      !has_case_twin_on_the_web(item.path)) {
    return false;
  }
  keep(item.path, item.base);
  summary_.problems.push_back(SyncProblem{item.path, std::string(kUnportableNameText)});
  // Shuts out what lies below as well: after "Docs" fails against the web's "docs", reconcile
  // skips "Docs/a.txt".
  name_problems_.push_back(item.path);
  return true;
}

// Brought down beside its twin, the web's item would make this folder hold two names that only
// letter case tells apart, which the web cannot hold: the pass would never get out of it again.
bool Reconciler::is_unportable_download(const Item& item, PathAction action) {
  if ((action != PathAction::DownloadMissing && action != PathAction::DownloadFolder &&
       action != PathAction::QueueDownload && action != PathAction::BringBackFolder) ||
      !has_case_twin_here(item.path)) {
    return false;
  }
  keep(item.path, item.base);
  summary_.problems.push_back(SyncProblem{item.path, std::string(kUnportableNameText)});
  name_problems_.push_back(item.path);
  return true;
}

Reconciler::Step Reconciler::act(const Item& item) {
  // Every action needs a path that stays inside the synced folder.
  if (auto safe = check_relative_path(item.path); !safe) {
    return fail(item, safe.error());
  }
  const PathFacts facts = facts_of(item);
  PassFlags flags = flags_;
  flags.storage_full = summary_.storage_full;
  const PathAction action = decide_path(facts, flags);
  if (is_unportable_upload(item, action) || is_unportable_download(item, action)) {
    return Step::Next;
  }
  switch (action) {
    case PathAction::NoEntry:
      return Step::Next;
    case PathAction::Keep:
      keep(item.path, item.base);
      return Step::Next;
    case PathAction::BringBackFolder:
      brought_back_.insert(item.path);
      return download(item);
    case PathAction::DownloadMissing:
    case PathAction::DownloadFolder:
    case PathAction::DownloadChanged:
      return download(item);
    case PathAction::TrashRemote:
      return trash_on_the_web(item);
    case PathAction::QueueDownload:
      jobs_.push_back(DownloadJob{item.path});
      return Step::Next;
    case PathAction::UploadFolder:
      return create_folder_on_the_web(item);
    case PathAction::QueueUpload:
      jobs_.push_back(UploadJob{item.path, item.local->mtime_ms, item.local->size, ItemType::File});
      return Step::Next;
    case PathAction::RemoveLocal:
      return remove_here(item);
    case PathAction::Adopt:
      if (item.base != nullptr &&
          refresh_keeps_entry(*item.base, facts.remote_changed, *item.remote, item.local->mtime_ms,
                              item.local->size)) {
        if (item.base->is_dir) {
          pass_.known.insert_or_assign(item.path, item.base->node_id);
        }
        keep(item.path, item.base);
        return Step::Next;
      }
      record(item.path, refreshed_base_entry(pass_.session, item.base, facts.remote_changed,
                                             *item.remote, item.local->mtime_ms, item.local->size));
      return Step::Next;
    case PathAction::AdoptSameFile:
      record(item.path, base_entry_for(pass_.session, *item.remote, item.local->mtime_ms,
                                       facts.remote_meta->size));
      return Step::Next;
    case PathAction::Conflict:
      return settle_conflict(item);
    case PathAction::ReplaceUpload:
      return replace_on_the_web(item);
    case PathAction::TrashAndDownload:
      return set_aside_and_download(item);
  }
  return Step::Next;
}

bool Reconciler::web_has_changes_below(const std::string& path) {
  // A folder below one already looked at was answered then.
  if (!web_checked_folders_.contains(path) && !below_one_of(path, web_checked_folders_)) {
    web_checked_folders_.insert(path);
    const std::string prefix = path + "/";
    // Every item below a folder shares its prefix, so they are one range of the sorted tree.
    for (auto it = sides_.remote.lower_bound(prefix);
         it != sides_.remote.end() && it->first.starts_with(prefix); ++it) {
      auto base = sides_.loaded.entries.find(it->first);
      const BaseEntry* entry = base == sides_.loaded.entries.end() ? nullptr : &base->second;
      const bool changed = entry == nullptr || entry->is_dir != it->second.is_dir() ||
                           entry->node_id != it->second.node().id() ||
                           remote_changed(pass_.session, entry, &it->second);
      if (!changed) {
        continue;
      }
      mark_folders_above(it->first, path.size(), web_changed_folders_);
    }
    // A folder left out here holds what this computer never had.
    for (const std::string& excluded : pass_.folder.excluded) {
      if (excluded.size() > path.size() && is_at_or_below(excluded, path)) {
        mark_folders_above(excluded, path.size(), web_changed_folders_);
      }
    }
  }
  return web_changed_folders_.contains(path);
}

std::optional<Reconciler::Step> Reconciler::replace_where_one_side_changed(const Item& item) {
  if (flags_.mode != SyncMode::Sync || item.base == nullptr) {
    return std::nullopt;
  }
  const BaseEntry& base = *item.base;
  const bool web_unchanged = base.is_dir == item.remote->is_dir() &&
                             base.node_id == item.remote->node().id() &&
                             !remote_changed(pass_.session, item.base, item.remote) &&
                             !(item.remote->is_dir() && web_has_changes_below(item.path));
  if (web_unchanged && !flags_.guard_on) {
    return replace_on_the_web_by_local(item);
  }
  const bool here_unchanged =
      base.is_dir == item.local->is_dir && !local_changed(item.path, item.base, item.local);
  if (here_unchanged && !flags_.web_guard_on && !flags_.restore_web) {
    return replace_here_by_web(item);
  }
  return std::nullopt;
}

// The old item goes to the web's trash, with everything below it, and this side's item is sent
// as a new one.
Reconciler::Step Reconciler::replace_on_the_web_by_local(const Item& item) {
  if (auto full = join_relative_path(pass_.folder.local_path, item.path); !full) {
    return fail(item, full.error());
  }
  if (auto trashed = trash_node(pass_.session, std::string(item.remote->node().id())); !trashed) {
    return fail(item, SyncError::from_api(std::move(trashed.error())));
  }
  ++summary_.trashed_remote;
  if (!item.remote->is_dir()) {
    event(item, ActivityKind::TrashedRemote);
  }
  replaced_here_.push_back(item.path);
  return act(Item{item.path, nullptr, item.local, nullptr});
}

// The local item is removed as the web's side went away (only what the pass saw unchanged) and
// the web's item comes down in its place. Anything that may not be removed keeps the clash.
std::optional<Reconciler::Step> Reconciler::replace_here_by_web(const Item& item) {
  const LocalItem& local = *item.local;
  if (!local.is_dir && changed_since_scan(item.path, local)) {
    return std::nullopt;
  }
  if (auto full = join_relative_path(pass_.folder.local_path, item.path); !full) {
    return fail(item, full.error());
  }
  auto removed = remove_local(pass_.folder, pass_.root, item.path, item_type(local.is_dir),
                              [this](std::string_view relative, const platform::ItemMetadata& now) {
                                return removable(relative, now);
                              });
  if (!removed) {
    return fail(item, removed.error());
  }
  if (*removed == Removal::KeptFolder) {
    return std::nullopt;
  }
  if (*removed == Removal::Removed) {
    ++summary_.removed_local;
    if (!local.is_dir) {
      event(item, ActivityKind::RemovedLocal);
    }
  }
  replaced_.push_back(item.path);
  return download(Item{item.path, item.base, nullptr, item.remote});
}

// The web's item comes down; a local file that is there is replaced only as the scan saw it.
Reconciler::Step Reconciler::download(const Item& item) {
  const std::optional<LastSeen> last_seen =
      item.local != nullptr ? std::optional(LastSeen{item.local->size, item.local->mtime_ms})
                            : std::nullopt;
  auto done = download_file(pass_, item.path, *item.remote, last_seen);
  if (!done) {
    return fail(item, done.error());
  }
  // Folders are counted too, but the activity list below gets files alone.
  ++summary_.downloaded;
  if (!item.remote->is_dir()) {
    event(item, ActivityKind::Downloaded);
  }
  record(item.path, note_changed_during_download(pass_, summary_, item.path, std::move(*done)));
  return Step::Next;
}

Reconciler::Step Reconciler::trash_on_the_web(const Item& item) {
  if (below_any(item.path, trashed_folders_)) {
    return Step::Next;  // went to the trash with its folder
  }
  if (auto trashed = trash_node(pass_.session, std::string(item.remote->node().id())); !trashed) {
    return fail(item, SyncError::from_api(std::move(trashed.error())));
  }
  ++summary_.trashed_remote;
  if (item.remote->is_dir()) {
    trashed_folders_.push_back(item.path);
  } else {
    event(item, ActivityKind::TrashedRemote);
  }
  return Step::Next;
}

Reconciler::Step Reconciler::create_folder_on_the_web(const Item& item) {
  auto entry = upload_new_item(pass_, item.path, ItemType::Folder, item.local->mtime_ms);
  if (!entry) {
    return fail(item, entry.error());
  }
  pass_.folders.remember(item.path, entry->node_id.str());
  ++summary_.uploaded;
  record(item.path, std::move(*entry));
  return Step::Next;
}

Reconciler::Step Reconciler::remove_here(const Item& item) {
  const LocalItem& local = *item.local;
  if (!local.is_dir && changed_since_scan(item.path, local)) {
    return Step::Next;  // contents the pass never saw: the next pass finds them new
  }
  auto removed = remove_local(pass_.folder, pass_.root, item.path, item_type(local.is_dir),
                              [this](std::string_view relative, const platform::ItemMetadata& now) {
                                return removable(relative, now);
                              });
  if (!removed) {
    return fail(item, removed.error());
  }
  // No entry is written whatever the outcome, so a folder that was kept has no base in the next
  // pass; the problem tells the user why it is still here.
  if (*removed == Removal::Removed) {
    ++summary_.removed_local;
    if (!local.is_dir) {
      event(item, ActivityKind::RemovedLocal);
    }
  } else if (*removed == Removal::KeptFolder) {
    summary_.problems.push_back(SyncProblem{item.path, std::string(kKeptFolderText)});
  }
  return Step::Next;
}

Reconciler::Step Reconciler::settle_conflict(const Item& item) {
  // Both sides changed to the same bytes (a pass that ended before saving what it transferred,
  // or the same file put on both sides): nothing to keep apart.
  auto same = has_same_contents(pass_, item.path, item.remote->node().to_node(), *item.local);
  if (!same) {
    return fail(item, same.error());
  }
  if (*same) {
    record(item.path,
           base_entry_for(pass_.session, *item.remote, item.local->mtime_ms, item.local->size));
    return Step::Next;
  }
  ++summary_.conflicts;
  event(item, ActivityKind::Conflict);
  if (auto copy = keep_conflict_copy(pass_, item.path, ConflictCopy::HereAndOnTheWeb); !copy) {
    return fail(item, copy.error());
  }
  auto done = download_file(pass_, item.path, *item.remote, std::nullopt);
  if (!done) {
    return fail(item, done.error());
  }
  record(item.path, note_changed_during_download(pass_, summary_, item.path, std::move(*done)));
  return Step::Next;
}

Reconciler::Step Reconciler::replace_on_the_web(const Item& item) {
  auto full = join_relative_path(pass_.folder.local_path, item.path);
  if (!full) {
    return fail(item, full.error());
  }
  auto source = open_upload_source(pass_.root, item.path, std::move(*full));
  if (!source) {
    return fail(item, SyncError::from_session(std::move(source.error())));
  }
  const Node node = item.remote->node().to_node();
  auto entry = upload_changed_file(pass_.session, node.parent_id, node, *source, pass_.stop());
  if (!entry) {
    return fail(item, entry.error());
  }
  ++summary_.uploaded;
  event(item, ActivityKind::Uploaded);
  record(item.path, std::move(*entry));
  return Step::Next;
}

// The local item goes to the Recycle Bin when the folder has one; without one the download
// replaces it only as the scan saw it.
Reconciler::Step Reconciler::set_aside_and_download(const Item& item) {
  std::optional<LastSeen> seen;
  if (pass_.folder.trash_local) {
    auto full = join_relative_path(pass_.folder.local_path, item.path);
    if (!full) {
      return fail(item, full.error());
    }
    // If this fails, the download isn't started and the local file stays where it was.
    if (auto trashed = pass_.folder.trash_local(*full); !trashed) {
      return fail(item, SyncError::from_io(std::move(trashed.error())));
    }
  } else {
    seen = LastSeen{item.local->size, item.local->mtime_ms};
  }
  // Chosen in download-only mode alone. Should the download fail after the file went to the
  // Recycle Bin, the next pass in that mode finds the path missing here and fetches it again, with
  // or without a base.
  auto done = download_file(pass_, item.path, *item.remote, seen);
  if (!done) {
    return fail(item, done.error());
  }
  ++summary_.downloaded;
  event(item, ActivityKind::Downloaded);
  record(item.path, note_changed_during_download(pass_, summary_, item.path, std::move(*done)));
  return Step::Next;
}

}  // namespace vandu
