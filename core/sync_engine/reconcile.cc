#include "core/sync_engine/reconcile.h"

#include "core/session/remote_nodes.h"
#include "core/crypto/unicode.h"
#include "core/progress/progress.h"
#include "core/session/file_meta.h"
#include "core/sync_engine/item_download.h"
#include "core/sync_engine/same_contents.h"
#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/item_errors.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/relative_path.h"
#include "core/sync_engine/remote_signature.h"
#include "core/sync_engine/remove_local.h"
#include "core/sync_engine/type_conflict.h"
#include "core/sync_engine/uploads.h"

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

bool differs(const BaseEntry& base, const LocalItem& local) {
  return base.local_mtime_ms != local.mtime_ms || base.local_size != local.size;
}

}  // namespace

Reconciler::Reconciler(const ReconcileInputs& inputs, SyncSummary& summary, BaseState& new_base,
                       KnownFolderIds& known, RemoteFolderResolver& folders)
    : in_(inputs),
      summary_(summary),
      new_base_(new_base),
      known_(known),
      folders_(folders),
      stop_(inputs.control.stop.get()) {
  flags_.mode = inputs.folder.mode;
  flags_.restore_missing = inputs.control.restore_missing;
  flags_.upload_new_only = inputs.folder.upload_new_only;
  flags_.guard_on = inputs.guard.on;
  flags_.web_guard_on = inputs.guard.web_on;
  flags_.restore_web = inputs.guard.restore_web;
  // Every new or changed item marks the folders above it, so that a folder's question costs one
  // look-up however much lies below it.
  for (const auto& [path, item] : inputs.scan) {
    auto base = inputs.loaded.entries.find(path);
    const bool changed =
        base == inputs.loaded.entries.end() || (!item.is_dir && differs(base->second, item));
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

bool Reconciler::removable(std::string_view relative, const platform::ItemMetadata& now) const {
  const std::string key(relative);
  auto scanned = in_.scan.find(key);
  auto base = in_.loaded.entries.find(key);
  if (scanned == in_.scan.end() || base == in_.loaded.entries.end()) {
    return false;
  }
  const LocalItem& item = scanned->second;
  if (item.is_dir) {
    return now.kind == platform::ItemKind::Folder && base->second.is_dir;
  }
  return now.kind == platform::ItemKind::File && now.size == item.size &&
         now.mtime_ms == item.mtime_ms && !base->second.is_dir && !differs(base->second, item);
}

bool Reconciler::changed_since_scan(const std::string& path, const LocalItem& local) const {
  auto now = in_.root.metadata(path);
  return now && (now->kind != platform::ItemKind::File || now->size != local.size ||
                 now->mtime_ms != local.mtime_ms);
}

bool Reconciler::has_case_twin_on_the_web(const std::string& path) {
  if (!remote_lower_paths_) {
    remote_lower_paths_.emplace();
    remote_lower_paths_->reserve(in_.remote.size());
    for (const auto& [remote_path, entry] : in_.remote) {
      remote_lower_paths_->insert(lower_case(remote_path));
    }
  }
  return !in_.remote.contains(path) && remote_lower_paths_->contains(lower_case(path));
}

void Reconciler::record(const std::string& path, BaseEntry entry) {
  if (entry.is_dir) {
    known_.insert_or_assign(path, entry.node_id);
  }
  new_base_.entries.insert_or_assign(path, std::move(entry));
}

void Reconciler::keep(const std::string& path, const BaseEntry* base) {
  if (base != nullptr) {
    new_base_.entries.insert_or_assign(path, *base);
  }
}

Reconciler::Step Reconciler::fail(const std::string& path, const BaseEntry* base,
                                  const SyncError& error) {
  keep(path, base);
  // What fails once a stop was asked for failed because of it: its requests were ended.
  if (is_cancellation(error) || in_.control.stop_requested()) {
    summary_.stopped = true;
    return Step::Leave;
  }
  const bool signed_out = record_item_error(summary_, path, error, *in_.session.client().clock);
  // An unreachable server would fail every later path the same way, one error line each: the
  // rest keeps its last-synced entries for the next pass.
  return signed_out || is_server_unreachable(error) ? Step::Leave : Step::Next;
}

bool Reconciler::held_back(const std::string& path, const BaseEntry* base, const LocalItem& local) {
  if (!in_.control.settle || in_.pending == nullptr || local.is_dir ||
      (base != nullptr && !differs(*base, local))) {
    return false;
  }
  return !in_.pending->is_change_settled(in_.folder.local_path, path, local.mtime_ms, local.size,
                                         *in_.control.settle, in_.pass_number);
}

bool Reconciler::reconcile(const std::string& path) {
  auto base_it = in_.loaded.entries.find(path);
  const BaseEntry* base = base_it == in_.loaded.entries.end() ? nullptr : &base_it->second;
  if (is_excluded(in_.problem_paths, path) || is_excluded(name_problems_, path)) {
    keep(path, base);
    return true;
  }
  auto remote_it = in_.remote.find(path);
  const RemoteEntry* remote = remote_it == in_.remote.end() ? nullptr : &remote_it->second;
  if (below_any(path, replaced_)) {
    return act(path, nullptr, nullptr, remote) == Step::Next;
  }
  auto local_it = in_.scan.find(path);
  const LocalItem* local = local_it == in_.scan.end() ? nullptr : &local_it->second;

  if (local != nullptr && held_back(path, base, *local)) {
    keep(path, base);
    ++summary_.deferred;
    return true;
  }
  if (local != nullptr && remote != nullptr && local->is_dir != remote->is_dir()) {
    auto settled = report_type_conflict(in_.session, in_.folder, in_.root, in_.control.free_space,
                                        path, *remote, local->is_dir, summary_);
    if (!settled) {
      return fail(path, base, settled.error()) == Step::Next;
    }
    if (*settled) {
      record(path, std::move(**settled));
    }
    replaced_.push_back(path);
    return true;
  }
  return act(path, base, local, remote) == Step::Next;
}

Reconciler::Step Reconciler::act(const std::string& path, const BaseEntry* base,
                                 const LocalItem* local, const RemoteEntry* remote) {
  auto full = join_relative_path(in_.folder.local_path, path);
  if (!full) {
    return fail(path, base, full.error());
  }
  const ApiSession& session = in_.session;
  const platform::Clock& clock = *session.client().clock;

  PathFacts facts;
  facts.base = base;
  facts.local = local;
  facts.remote = remote;
  facts.remote_changed = remote_changed(session, base, remote);
  facts.local_changed = local_changed(path, base, local);
  facts.folder_has_changes = local != nullptr && local->is_dir && changed_folders_.contains(path);
  if (base == nullptr && local != nullptr && !local->is_dir && remote != nullptr &&
      !remote->is_dir()) {
    if (auto meta = decrypt_node_meta(session, remote->node().meta)) {
      facts.remote_meta = RemoteFileFacts{meta->size, meta->mtime};
    }
  }
  PassFlags flags = flags_;
  flags.storage_full = summary_.storage_full;

  auto event = [&](ActivityKind kind) {
    log_activity(summary_.activity, summary_.recent.get(), kind, path, std::nullopt, clock);
  };
  auto download = [&](std::optional<LastSeen> last_seen) {
    return download_file(session, in_.folder, in_.root, in_.control.free_space, path, *remote,
                         stop_, last_seen);
  };
  auto last_seen = [&] { return LastSeen{local->size, local->mtime_ms}; };

  const PathAction action = decide_path(facts, flags);
  if ((action == PathAction::UploadFolder || action == PathAction::QueueUpload) &&
      has_case_twin_on_the_web(path)) {
    // The web would hold both names, and the remote tree would give the new one another name on
    // every pass: the item would be uploaded again and again.
    keep(path, base);
    summary_.problems.push_back(SyncProblem{path, std::string(kUnportableNameText)});
    name_problems_.push_back(path);
    return Step::Next;
  }
  switch (action) {
    case PathAction::NoEntry:
      return Step::Next;
    case PathAction::Keep:
      keep(path, base);
      return Step::Next;
    case PathAction::DownloadMissing:
    case PathAction::DownloadFolder:
    case PathAction::DownloadChanged: {
      const bool changed = local != nullptr;
      auto done = download(changed ? std::optional(last_seen()) : std::nullopt);
      if (!done) {
        return fail(path, base, done.error());
      }
      ++summary_.downloaded;
      if (!remote->is_dir()) {
        event(ActivityKind::Downloaded);
      }
      record(path, note_changed_during_download(summary_, path, std::move(*done)));
      return Step::Next;
    }
    case PathAction::TrashRemote: {
      if (below_any(path, trashed_folders_)) {
        return Step::Next;  // went to the trash with its folder
      }
      if (auto trashed = trash_node(session, remote->node().id); !trashed) {
        return fail(path, base, SyncError::from_api(std::move(trashed.error())));
      }
      ++summary_.trashed_remote;
      if (remote->is_dir()) {
        trashed_folders_.push_back(path);
      } else {
        event(ActivityKind::TrashedRemote);
      }
      return Step::Next;
    }
    case PathAction::QueueDownload:
      jobs_.push_back(DownloadJob{path});
      return Step::Next;
    case PathAction::UploadFolder: {
      auto entry = upload_new_item(session, in_.root, path, *full, local->mtime_ms, true, known_,
                                   folders_, stop_);
      if (!entry) {
        return fail(path, base, entry.error());
      }
      folders_.remember(path, entry->node_id);
      ++summary_.uploaded;
      record(path, std::move(*entry));
      return Step::Next;
    }
    case PathAction::QueueUpload:
      jobs_.push_back(UploadJob{path, local->mtime_ms, local->size, false});
      return Step::Next;
    case PathAction::RemoveLocal: {
      if (!local->is_dir && changed_since_scan(path, *local)) {
        return Step::Next;  // contents the pass never saw: the next pass finds them new
      }
      auto removed =
          remove_local(in_.folder, in_.root, path, local->is_dir,
                       [this](std::string_view relative, const platform::ItemMetadata& now) {
                         return removable(relative, now);
                       });
      if (!removed) {
        return fail(path, base, removed.error());
      }
      if (*removed == Removal::Removed) {
        ++summary_.removed_local;
        if (!local->is_dir) {
          event(ActivityKind::RemovedLocal);
        }
      } else if (*removed == Removal::KeptFolder) {
        summary_.problems.push_back(SyncProblem{path, std::string(kKeptFolderText)});
      }
      return Step::Next;
    }
    case PathAction::Adopt:
      record(path, refreshed_base_entry(session, base, facts.remote_changed, *remote,
                                        local->mtime_ms, local->size));
      return Step::Next;
    case PathAction::AdoptSameFile:
      record(path, base_entry_for(session, *remote, local->mtime_ms, facts.remote_meta->size));
      return Step::Next;
    case PathAction::Conflict: {
      // Both sides changed to the same bytes (a pass that ended before saving what it
      // transferred, or the same file put on both sides): nothing to keep apart.
      auto same = has_same_contents(session, in_.root, path, remote->node(), *local, stop_);
      if (!same) {
        return fail(path, base, same.error());
      }
      if (*same) {
        record(path, base_entry_for(session, *remote, local->mtime_ms, local->size));
        return Step::Next;
      }
      ++summary_.conflicts;
      event(ActivityKind::Conflict);
      auto copy =
          keep_conflict_copy(session, in_.root, in_.folder.local_path, path, false, folders_, stop_);
      if (!copy) {
        return fail(path, base, copy.error());
      }
      auto done = download(std::nullopt);
      if (!done) {
        return fail(path, base, done.error());
      }
      record(path, note_changed_during_download(summary_, path, std::move(*done)));
      return Step::Next;
    }
    case PathAction::ReplaceUpload: {
      auto source = open_upload_source(in_.root, path, *full);
      if (!source) {
        return fail(path, base, SyncError::from_session(std::move(source.error())));
      }
      auto entry =
          upload_changed_file(session, remote->node().parent_id, remote->node(), *source, stop_);
      if (!entry) {
        return fail(path, base, entry.error());
      }
      ++summary_.uploaded;
      event(ActivityKind::Uploaded);
      record(path, std::move(*entry));
      return Step::Next;
    }
    case PathAction::TrashAndDownload: {
      std::optional<LastSeen> seen;
      if (in_.folder.trash_local) {
        if (auto trashed = in_.folder.trash_local(*full); !trashed) {
          return fail(path, base, SyncError::from_io(std::move(trashed.error())));
        }
      } else {
        seen = last_seen();
      }
      auto done = download(seen);
      if (!done) {
        return fail(path, base, done.error());
      }
      ++summary_.downloaded;
      event(ActivityKind::Downloaded);
      record(path, note_changed_during_download(summary_, path, std::move(*done)));
      return Step::Next;
    }
  }
  return Step::Next;
}

}  // namespace vandu
