#include "syncd/sync_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/api/api_error.h"
#include "core/progress/progress.h"
#include "core/progress/sync_mode.h"
#include "platform/disk_space.h"
#include "platform/memory_usage.h"
#include "platform/path_info.h"
#include "syncd/notifier.h"

namespace vandu {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The longest single sleep in `wait`, so a stop or a change is noticed within about 200 ms.
constexpr milliseconds kWaitStep{200};
// Used while polling for the pass lock and while changes settle.
constexpr milliseconds kPollStep{100};
constexpr std::size_t kProblemsLogged = 20;
constexpr std::size_t kToastBodyChars = 160;

constexpr std::string_view kLockedNote =
    "Your account is over its storage limit, so syncing is paused and nothing on this computer "
    "will change. Free up space on the web or choose a plan; syncing resumes by itself.";
constexpr std::string_view kSessionEndedNote =
    "Your Vandu session ended. Open Vandu and sign in again.";

// A notification kind: its throttle key, how often it may show, and its title.
struct ToastKind {
  std::string_view key;
  seconds interval;
};
// The intervals are a day (86400 s), six hours (21600 s), an hour (3600 s) and half an hour (1800
// s). Each kind has its own key, so showing one does not hold back another.
constexpr ToastKind kLockedToast{"locked", seconds(86400)};
constexpr ToastKind kProblemsToast{"problems", seconds(86400)};
constexpr ToastKind kStorageToast{"storage", seconds(21600)};
constexpr ToastKind kGuardToast{"guard", seconds(3600)};
constexpr ToastKind kErrorsToast{"errors", seconds(1800)};
constexpr ToastKind kSignedOutToast{"signed_out", seconds(3600)};

// The mode as the log names it.
std::string_view mode_log_name(SyncMode mode) {
  switch (mode) {
    case SyncMode::Sync:
      return "Sync";
    case SyncMode::DownloadOnly:
      return "DownloadOnly";
    case SyncMode::BackupOnly:
      return "BackupOnly";
  }
  // Reached only by a value outside the enumeration.
  return "Sync";
}

// A text in double quotes, with quotes, backslashes and line breaks escaped.
std::string quoted_text(std::string_view text) {
  // Escaping keeps a path or message with line breaks on a single log line.
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// ["a", "b"]
std::string quoted_list(const std::vector<std::string>& texts) {
  std::vector<std::string> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) {
    items.push_back(quoted_text(text));
  }
  return fmt::format("[{}]", fmt::join(items, ", "));
}

// [("path", "detail"), ...] of the first kProblemsLogged problems.
std::string problem_list(const std::vector<SyncProblem>& problems) {
  std::vector<std::string> items;
  // The caller logs the full count beside this list, so 25 problems read as 25 with 20 of them
  // shown.
  for (std::size_t i = 0; i < problems.size() && i < kProblemsLogged; ++i) {
    items.push_back(
        fmt::format("({}, {})", quoted_text(problems[i].path), quoted_text(problems[i].text)));
  }
  return fmt::format("[{}]", fmt::join(items, ", "));
}

// The first `count` Unicode scalar values of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut never splits
    // one. With a count of 1 and the bytes C3 A9 21, C3 is counted, A9 is skipped, and 21 triggers
    // the cut after two bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) {
        return std::string(text.substr(0, i));
      }
      ++seen;
    }
  }
  return std::string(text);
}

// "{first}" or "{first} (+{n} more)".
std::string first_with_more(const std::vector<std::string>& texts) {
  // The list must not be empty, since `front` needs an element; `pass_note` checks that before
  // each call. Three texts give the first one followed by "(+2 more)".
  if (texts.size() == 1) {
    return texts.front();
  }
  return fmt::format("{} (+{} more)", texts.front(), texts.size() - 1);
}

// Reads and clears the flag in one atomic step, so a request raised by another thread is either
// seen now or left for the next call, not wiped unseen.
bool take(const SharedFlag& flag) {
  return flag->exchange(false);
}

// Fractions are cut off: 59.9 seconds count as 59.
std::int64_t whole_seconds(platform::MonoTime::duration elapsed) {
  return std::chrono::duration_cast<seconds>(elapsed).count();
}

// The server rejected the session: a 401 or a suspended account, carried directly or inside
// a session error.
bool is_rejected_sign_in(const SyncError& error) {
  if (error.kind == SyncError::Kind::Api) {
    return is_auth_failure(error.api);
  }
  return error.kind == SyncError::Kind::Session && error.session.kind == SessionError::Kind::Api &&
         is_auth_failure(error.session.api);
}

// Following links, so that a synced folder reached through a link counts too.
bool is_folder(const std::filesystem::path& path) {
  // A path that cannot be resolved counts as no folder, so the watcher is simply tried again
  // later.
  auto resolved = platform::resolve_path(path);
  if (!resolved) {
    return false;
  }
  auto kind = platform::entry_kind(*resolved);
  return kind && *kind == platform::EntryKind::Folder;
}

class RunnerLoop {
 public:
  // The throttle is built from `clock_`, so the clock must stay declared before it. The last
  // watcher try starts at the present, so a runner that begins without a watcher waits a full
  // kWatcherRetry before its first retry.
  RunnerLoop(RunnerInputs inputs, const RunnerServices& services)
      : in_(std::move(inputs)),
        services_(services),
        clock_(*services.clock),
        throttle_(clock_),
        last_watcher_try_(clock_.monotonic_now()) {}

  void run() {
    log(fmt::format("sync started for {} (mode {}, {} folder(s) excluded)",
                    in_.folder.local_path.string(), mode_log_name(in_.folder.mode),
                    in_.folder.excluded.size()));
    // A runner stopped before its thread got going makes no remote check at all.
    if (stopping()) {
      log("sync stopped");
      return;
    }
    for (;;) {
      keep_watcher();
      // While paused, the round skips the check and the pass but still tends the watcher and
      // waits, so resuming needs no new thread. When `cycle` returns false, the reason is already
      // in the log.
      if (!in_.flags.paused->load() && !cycle()) {
        return;
      }
      if (!wait()) {
        log("sync stopped");
        return;
      }
    }
  }

 private:
  // Continue leads on to the wait; Ended makes `cycle` return false, which ends the thread's loop.
  enum class PassEnd { Continue, Ended };

  bool stopping() const { return in_.flags.stop->load(); }
  void log(std::string_view text) const {
    if (services_.log) {
      services_.log(text);
    }
  }
  void notify(const ToastKind& kind, std::string_view title, std::string_view body) {
    // The notifier is tested first, so without one the throttle is not asked and no interval
    // starts.
    if (services_.notifier && throttle_.should_notify(kind.key, kind.interval)) {
      services_.notifier->show_toast(title, body);
    }
  }
  void set_status(SyncStatus code, std::optional<std::string_view> note) {
    set_runner_status(*in_.status, code, note);
  }
  SharedProgress& progress() { return *in_.status->progress; }

  // A missing or ended watcher is started again, at most every kWatcherRetry, once the folder
  // is there; a new watcher asks for a pass, since changes may have gone unseen meanwhile.
  void keep_watcher() {
    if (in_.watcher && in_.watcher->alive()) {
      return;
    }
    const platform::MonoTime now = clock_.monotonic_now();
    if (now - last_watcher_try_ < kWatcherRetry || !services_.start_watcher ||
        !is_folder(in_.folder.local_path)) {
      return;
    }
    // Noted before the attempt, so a start that fails also waits the full interval before the
    // next.
    last_watcher_try_ = now;
    // The old watcher is destroyed before its successor starts, so the loop does not hold two on
    // one folder.
    in_.watcher.reset();
    in_.watcher =
        services_.start_watcher(in_.folder.local_path, in_.flags.rescan, in_.flags.changed);
    if (in_.watcher) {
      log("folder watcher (re)started");
      in_.flags.rescan->store(true);
    }
  }

  // One remote check and, when something may have changed, one pass. False when the runner
  // ends.
  bool cycle() {
    arm_pass_stop();
    const SyncStatus before = status_code();
    const RemoteCheck remote = check_remote();
    if (in_.flags.pass_stop->load()) {
      // Paused or stopped while the server was asked: no pass, and every request kept.
      set_status(before, std::nullopt);
      return true;
    }
    if (remote.known && remote.locked) {
      if (!was_locked_) {
        log("the account is over its storage limit: sync is locked until that is fixed");
        notify(kLockedToast, "Vandu: sync paused",
               "Your account is over its storage limit, so syncing is paused and nothing on this "
               "computer will change. Free up space on the web or choose a plan, and syncing "
               "resumes by itself.");
      }
      set_status(SyncStatus::OverLimit, kLockedNote);
      was_locked_ = true;
      return true;
    }
    if (was_locked_) {
      log("the account is within its storage limit again: sync resumes");
    }
    const bool sync_now = take(in_.flags.sync_now);
    const bool accept_deletions = take(in_.flags.accept_deletions);
    const bool restore_missing = take(in_.flags.restore_missing);
    const bool rescan = take(in_.flags.rescan);
    const bool need = was_locked_ || sync_now || rescan;
    const bool full_due =
        !last_full_check_ ||
        whole_seconds(clock_.monotonic_now() - *last_full_check_) >= kFullCheckInterval.count();
    bool run = true;
    if (!remote.known) {
      run = need || full_due;
    } else if (seq_comparable_) {
      run = need || full_due || remote.seq != last_seq_;
    }
    if (!run) {
      was_locked_ = false;
      set_status(before, std::nullopt);
      return true;
    }
    const bool full_check = was_locked_ || sync_now || full_due;
    return one_pass(remote, full_check, accept_deletions, restore_missing) == PassEnd::Continue;
  }

  // Clears the stop of the check and pass to come, unless a stop or a pause is already there. A
  // pause that comes while this runs sets the flag again after it, so none is lost.
  void arm_pass_stop() {
    in_.flags.pass_stop->store(false);
    if (stopping() || in_.flags.paused->load()) {
      in_.flags.pass_stop->store(true);
    }
  }

  // Asks the server for its change counter. The question counts as sync under way, since a
  // slow server can take minutes to answer: the status says so, as at the start of a pass,
  // until the cycle decides what comes next.
  RemoteCheck check_remote() {
    set_status(SyncStatus::Syncing, std::nullopt);
    begin_progress(progress(), "Checking for changes", 0);
    const ApiSession stoppable(*in_.session, *in_.session->client().clock,
                               in_.flags.pass_stop.get());
    RemoteCheck remote = services_.check_remote(stoppable);
    clear_progress(progress());
    in_.status->last_check.store(unix_now(clock_));
    return remote;
  }

  // Puts back the one-shot requests that a pass ended by a pause took.
  void keep_requests(bool accept_deletions, bool restore_missing) {
    if (accept_deletions) {
      in_.flags.accept_deletions->store(true);
    }
    if (restore_missing) {
      in_.flags.restore_missing->store(true);
    }
  }

  SyncStatus status_code() const {
    std::lock_guard lock(in_.status->status_mu);
    return in_.status->code;
  }

  PassEnd one_pass(const RemoteCheck& remote, bool full_check, bool accept_deletions,
                   bool restore_missing) {
    std::unique_lock lock(pass_lock(), std::defer_lock);
    bool missed = false;
    while (!lock.try_lock()) {
      if (stopping()) {
        log("sync stopped");
        return PassEnd::Ended;
      }
      if (!missed) {
        missed = true;
        log("waiting for the previous sync pass to stop");
        set_status(SyncStatus::Syncing, std::nullopt);
        begin_progress(progress(), "Waiting for the previous sync to stop", 0);
      }
      clock_.sleep_for(kPollStep);
    }

    in_.session->set_progress_sink(in_.status->progress);
    set_status(SyncStatus::Syncing, std::nullopt);
    const platform::MonoTime started = clock_.monotonic_now();
    PassControl control;
    control.remote_epoch = remote.known ? remote.epoch : std::nullopt;
    control.settle = kPassSettle;
    control.recent = in_.status->progress;
    control.stop = in_.flags.pass_stop;
    control.free_space = platform::disk_free_space;
    control.full_check = full_check;
    control.accept_deletions = accept_deletions;
    control.restore_missing = restore_missing;
    begin_progress(progress(), "Checking for changes", 0);
    auto result = services_.run_pass(*in_.session, in_.folder, control, progress());
    clear_progress(progress());
    const double elapsed = std::chrono::duration<double>(clock_.monotonic_now() - started).count();

    if (result) {
      keep_identity(*result);
    }
    if (!result && is_cancellation(result.error())) {
      SyncSummary stopped;
      stopped.stopped = true;
      result = std::move(stopped);
    }
    if (result && result->stopped) {
      flush_activity(*in_.status);
      log(fmt::format("sync pass stopped after {:.1f}s ({} uploaded, {} downloaded before that)",
                      elapsed, result->uploaded, result->downloaded));
      if (in_.flags.paused->load() && !stopping()) {
        // Paused: the pass after the resume answers what this one was asked.
        set_status(SyncStatus::Idle, std::nullopt);
        keep_requests(accept_deletions, restore_missing);
      } else {
        set_status(SyncStatus::Idle, "Stopped");
      }
    } else if (!result) {
      const std::string text = fmt_sync_error(result.error());
      log(fmt::format("sync pass failed: {}", text));
      if (is_rejected_sign_in(result.error()) && !stopping()) {
        session_ended(server_error_message(result.error()));
        return end_after_session(lock);
      }
      set_status(SyncStatus::Error, fmt::format("Sync error: {}", text));
      ++error_streak_;
      if (error_streak_ >= 2) {
        notify(kErrorsToast, "Vandu: sync problem", first_chars(text, kToastBodyChars));
      }
    } else if (completed(*result, elapsed) == PassEnd::Ended) {
      return end_after_session(lock);
    }

    if (stopping()) {
      lock.unlock();
      log("sync stopped");
      return PassEnd::Ended;
    }
    if (full_check) {
      last_full_check_ = clock_.monotonic_now();
    }
    seq_comparable_ = remote.known && error_streak_ == 0;
    // A pass over a large folder leaves much freed memory in the allocator's arenas (one per
    // transfer thread); the idle service should not go on holding it.
    platform::release_free_memory();
    lock.unlock();
    was_locked_ = false;
    last_seq_ = remote.known ? std::optional(remote.seq) : std::nullopt;
    return PassEnd::Continue;
  }

  // The next passes expect the folder that this one synced; the caller records it.
  void keep_identity(const SyncSummary& summary) {
    if (!summary.root_identity || summary.root_identity == in_.folder.root_identity) {
      return;
    }
    in_.folder.root_identity = summary.root_identity;
    if (in_.identity_found) {
      in_.identity_found(*summary.root_identity);
    }
  }

  // A pass that ran to its end: its counts, errors, warnings and problems become the status,
  // the log lines and the notifications.
  PassEnd completed(const SyncSummary& summary, double elapsed) {
    // Both flags are needed: `rescan` makes the next round run a pass, and `quick_retry` shortens
    // the wait before it.
    if (summary.deferred != 0) {
      in_.flags.rescan->store(true);
      in_.flags.quick_retry->store(true);
    }
    const bool changed_something = summary.downloaded != 0 || summary.uploaded != 0 ||
                                   summary.removed_local != 0 || summary.trashed_remote != 0 ||
                                   summary.conflicts != 0;
    const bool has_errors = !summary.errors.empty();
    const bool has_warnings = !summary.warnings.empty();
    // A pass that found nothing to do leaves no line here, which keeps an idle service's log
    // short.
    if (changed_something || has_errors || has_warnings) {
      log(fmt::format("sync pass finished in {:.1f}s: {} uploaded, {} downloaded, {} error(s)",
                      elapsed, summary.uploaded, summary.downloaded, summary.errors.size()));
      if (has_errors) {
        log(fmt::format("sync pass had errors: {}", quoted_list(summary.errors)));
      }
      if (has_warnings) {
        log(fmt::format("sync pass had warnings: {}", quoted_list(summary.warnings)));
      }
    }
    if (!summary.problems.empty()) {
      log(fmt::format("{} item(s) cannot sync: {}", summary.problems.size(),
                      problem_list(summary.problems)));
    }
    const bool new_problem = replace_problems(summary.problems);
    flush_activity(*in_.status);

    // The first match wins: errors hide a full storage, and a full storage hides the deletion
    // guard.
    SyncStatus code = SyncStatus::Idle;
    if (has_errors) {
      code = SyncStatus::Error;
    } else if (summary.storage_full) {
      code = SyncStatus::StorageFull;
    } else if (summary.deletion_guard) {
      code = SyncStatus::Paused;
    }
    set_status(code, pass_note(summary, changed_something));
    error_streak_ = has_errors ? error_streak_ + 1 : 0;

    // Checked after the counts are logged and the activity is moved, so work done before the
    // sign-out still shows. `session_ended` then overwrites the status just set.
    if (summary.signed_out && !stopping()) {
      session_ended(summary.signed_out_reason);
      return PassEnd::Ended;
    }
    // The count is copied so that the notification is shown without holding the lock.
    std::size_t problems = 0;
    {
      std::lock_guard problems_lock(in_.status->problems_mu);
      problems = in_.status->problems.size();
    }
    if (new_problem && problems != 0) {
      notify(kProblemsToast,
             problems == 1 ? std::string("Vandu: 1 file can't sync")
                           : fmt::format("Vandu: {} files can't sync", problems),
             "Open Vandu to see which ones and why. Everything else is up to date.");
    }
    if (summary.storage_full) {
      notify(kStorageToast, "Vandu: storage full",
             "Uploads are paused. Free up space or upgrade your plan; downloads carry on.");
    } else if (summary.deletion_guard) {
      notify(kGuardToast, "Vandu needs your attention",
             "A lot of files disappeared from your folder at once, so nothing was removed from "
             "your web drive. Open Vandu to restore them or confirm you removed them.");
    }
    if (error_streak_ >= 2) {
      notify(kErrorsToast, "Vandu: sync problem",
             has_errors ? first_chars(summary.errors.front(), kToastBodyChars)
                        : std::string("something went wrong"));
    }
    return PassEnd::Continue;
  }

  // Replaces the problem list with the pass's; true when the new list holds a path that the
  // old one did not (or the old one was empty).
  bool replace_problems(const std::vector<SyncProblem>& problems) {
    // Built before the lock is taken, so readers of the list are held up only for the comparison
    // and the swap.
    std::vector<ActivityEvent> events;
    events.reserve(problems.size());
    const std::uint64_t now = unix_now(clock_);
    for (const SyncProblem& problem : problems) {
      events.push_back({now, ActivityKind::Error, problem.path, problem.text});
    }
    std::lock_guard lock(in_.status->problems_mu);
    std::vector<ActivityEvent>& kept = in_.status->problems;
    bool new_problem = false;
    if (!events.empty()) {
      // The set holds views into the old events, so it must be finished with before `kept` is
      // replaced. Old {a} and new {a, b} give true; new {a} or an empty list gives false.
      std::set<std::string_view> old_paths;
      for (const ActivityEvent& event : kept) {
        old_paths.insert(event.path);
      }
      new_problem = kept.empty() || std::ranges::any_of(events, [&](const ActivityEvent& event) {
                      return !old_paths.contains(event.path);
                    });
    }
    kept = std::move(events);
    return new_problem;
  }

  static std::string pass_note(const SyncSummary& summary, bool changed_something) {
    std::vector<std::string> parts;
    // The format is known only at run time here, hence `fmt::runtime`; zero counts are left out.
    const auto add_count = [&](std::uint32_t count, std::string_view form) {
      if (count != 0) {
        parts.push_back(fmt::format(fmt::runtime(form), count));
      }
    };
    std::string warning_part =
        summary.warnings.empty() ? std::string() : first_with_more(summary.warnings);
    // If nothing changed or failed, the note is the warnings or "Up to date". Otherwise the parts
    // are joined: 3 downloads, 1 conflict and two warnings w and x give "3 downloaded, 1
    // conflict(s), w (+1 more)".
    if (!changed_something && summary.errors.empty()) {
      return summary.warnings.empty() ? std::string("Up to date") : warning_part;
    }
    add_count(summary.downloaded, "{} downloaded");
    add_count(summary.uploaded, "{} uploaded");
    add_count(summary.removed_local, "{} removed locally");
    add_count(summary.trashed_remote, "{} trashed on the server");
    add_count(summary.conflicts, "{} conflict(s)");
    if (!summary.errors.empty()) {
      parts.push_back(first_with_more(summary.errors));
    }
    if (!warning_part.empty()) {
      parts.push_back(std::move(warning_part));
    }
    return fmt::format("{}", fmt::join(parts, ", "));
  }

  // After the session ended: the pass lock goes, and the runner ends.
  PassEnd end_after_session(std::unique_lock<std::mutex>& lock) {
    // The caller must own the lock, since unlocking one that is not held throws.
    lock.unlock();
    if (stopping()) {
      log("sync stopped");
    }
    return PassEnd::Ended;
  }

  // The server no longer accepts the sign-in: the status says so, the user is told, and the
  // service signs out (which stops this runner).
  void session_ended(const std::optional<std::string>& reason) {
    log(fmt::format(
        "the server no longer accepts this sign-in ({}); stopping sync until the user signs in "
        "again",
        reason.value_or("session ended")));
    set_status(SyncStatus::Error, kSessionEndedNote);
    notify(kSignedOutToast, "Vandu: sign in again",
           reason.value_or("Your session ended, so syncing has stopped. Open Vandu and sign in "
                           "again."));
    // Called on the runner's own thread with the pass lock still held, so the callback must
    // neither wait for this runner to end nor take that lock.
    if (in_.session_lost) {
      in_.session_lost(reason);
    }
  }

  // The wait between cycles: 3.5 s after a deferral, else 10 s doubled for each failure in a
  // row (at most 80 s). A change ends it once changes have settled; sync_now ends it at once.
  // False when the runner is to stop.
  bool wait() {
    // Taking the flag limits a deferral to one short wait, which also replaces the longer wait
    // after failures. Otherwise streaks of 0, 1, 2 and 3 give 10, 20, 40 and 80 seconds, and the
    // cap keeps the shift from growing further.
    const milliseconds length = take(in_.flags.quick_retry)
                                    ? kQuickRetryWait
                                    : milliseconds(kBaseWait) * (1 << std::min(error_streak_, 3));
    const platform::MonoTime deadline = clock_.monotonic_now() + length;
    while (!stopping() && clock_.monotonic_now() < deadline) {
      // Only `changed` is watched here, so whoever sets `sync_now` must set `changed` as well to
      // cut the wait short.
      if (take(in_.flags.changed)) {
        if (!in_.flags.sync_now->load()) {
          settle();
        }
        break;
      }
      // Rounded up, because a remainder under a millisecond would otherwise become a sleep of zero
      // and the loop would spin.
      const auto left = std::chrono::ceil<milliseconds>(deadline - clock_.monotonic_now());
      clock_.sleep_for(std::min(kWaitStep, left));
    }
    return !stopping();
  }

  // Returns once no change came for kChangeQuiet, kSettleCap after the first change at the
  // latest, or at once on sync_now or stop.
  void settle() {
    // `wait` has already taken the change that led here, so the quiet time is counted from now.
    const platform::MonoTime first = clock_.monotonic_now();
    platform::MonoTime last_change = first;
    for (;;) {
      if (stopping() || in_.flags.sync_now->load()) {
        return;
      }
      const platform::MonoTime now = clock_.monotonic_now();
      if (take(in_.flags.changed)) {
        last_change = now;
      }
      // Steady changes keep moving `last_change` forward, but `first` stays fixed, so the cap
      // still ends the wait.
      if (now - last_change >= kChangeQuiet || whole_seconds(now - first) >= kSettleCap.count()) {
        return;
      }
      clock_.sleep_for(kPollStep);
    }
  }

  RunnerInputs in_;
  const RunnerServices& services_;
  const platform::Clock& clock_;
  NotifyThrottle throttle_;

  // Stays set until a pass has run after unlocking, and makes that pass a full check.
  bool was_locked_ = false;
  // Empty until a pass has run with a known remote state.
  std::optional<std::uint64_t> last_seq_;
  // False at the start, so the first check that reaches the server leads to a pass.
  bool seq_comparable_ = false;
  std::optional<platform::MonoTime> last_full_check_;
  // Reset by a pass that completes without errors; a stopped pass leaves it as it was.
  int error_streak_ = 0;
  platform::MonoTime last_watcher_try_;
};

}  // namespace

// The static is created on first use, which C++ makes safe between threads, and is shared by all
// runners in the process.
std::mutex& pass_lock() {
  static std::mutex lock;
  return lock;
}

// The loop is a temporary that takes over the inputs, so the watcher and the runner's session
// reference are released before this returns.
void run_sync_runner(RunnerInputs inputs, const RunnerServices& services) {
  RunnerLoop(std::move(inputs), services).run();
}

}  // namespace vandu
