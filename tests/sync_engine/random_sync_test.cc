// Seeded random scenarios against the real engine and the test server. Two synced folders
// ("devices") share one account, each with its own state file; a third client changes the web
// directly through the API. A generator applies random operations on all three sides between
// passes, while the server answers some requests badly or slowly, transfer addresses expire,
// passes are stopped at random points and files are edited while a pass transfers them. Then
// the devices sync in turn until a whole round changes nothing, and the scenario checks that:
//   - the sides agree (both folders hold the web's tree, within what each mode promises);
//   - no version that the user kept was lost: every file content written on any side and never
//     overwritten or deleted there afterwards is still somewhere (at a path, as a conflicted
//     copy, in a Recycle Bin or in the web trash);
//   - nothing deleted on one side and left alone elsewhere came back at its path;
//   - the last round was quiet: each pass sent only the change-feed request;
//   - a pass that finds most of the synced items gone from one side never carries that to the
//     other: nothing is trashed on the web, or no local copy is removed.
// Everything random comes from the seed. Set VANDU_RANDOM_SEEDS=FIRST-LAST (or one seed) and run
// RandomSync.Range to run any range; a failure prints the seed, the operations, the three trees
// and the command that replays that seed alone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "core/crypto/sealed.h"
#include "core/json/json.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/remote_folders.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/sync_pass.h"
#include "core/sync_engine/uploads.h"
#include "core/upload/upload.h"
#include "platform/clock.h"
#include "tests/support/file_probe.h"
#include "tests/support/signed_in.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"

#ifndef VANDU_RANDOM_FIXED_SEEDS
// The build may define another number. With 240 and eight shards each shard runs 30 seeds: shard 0
// runs 1 to 30, shard 7 runs 211 to 240.
#define VANDU_RANDOM_FIXED_SEEDS 240
#endif
#ifndef VANDU_RANDOM_SYNC_BINARY
// Used only in the replay command that a failure report prints.
#define VANDU_RANDOM_SYNC_BINARY "random_sync_tests"
#endif

namespace vandu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scenario that needs more rounds than this to settle fails.
constexpr int kQuietRounds = 8;
// The fixed seeds run in CI are spread over this many test cases.
constexpr int kFixedShards = 8;

// The pools are small so that the sides often hit the same path. Changing their contents or order
// changes what a given seed does.
const char* const kFileNames[] = {"a.txt", "b.txt", "c", "d.md", "e.bin", "f.txt"};
const char* const kFolderNames[] = {"X", "Y", "Z", "s", "t"};
// These lines match names from the two pools above: "*.md" takes d.md, "s/" a folder only, and
// "/X/a.txt" one path from the top.
const char* const kIgnoreLines[] = {"*.md", "Y/", "/X/a.txt", "c", "s/"};
const std::vector<std::vector<std::string>> kExclusions = {{}, {"Y"}, {"X/s"}, {"Z", "t"}};

// --- randomness ---

class Rng {
 public:
  // The standard fixes the numbers this engine yields, and taking the remainder adds nothing that
  // depends on the library, unlike the standard distributions. A seed thus draws the same numbers
  // everywhere.
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  // A bound of 0 gives 0 without drawing, so it does not move the sequence on.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The list must not be empty: below(0) would return 0 and index past the end. Callers check
    // for an empty list first or pass one that has a fixed entry.
    return items[below(items.size())];
  }

 private:
  std::mt19937_64 engine_;
};

// --- trees ---

struct Item {
  // For folders the content stays empty. web_op also leaves it empty for files until it needs it.
  bool is_dir = false;
  std::string content;
};
// Relative path -> item, in byte order.
using Tree = std::map<std::string, Item>;

// An item of the top folder has the empty text as its parent, which join and free_path take as the
// top.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}
std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}
// The separator after `top` keeps "ab" out of "a". An empty `top` does not mean the whole tree: it
// matches only the empty path.
bool at_or_below(const std::string& path, const std::string& top) {
  return path == top ||
         (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// Every version is told apart by its first line.
std::string label_of(const std::string& content) {
  // Cut at 40 characters. Without a line break find returns the largest size, so the minimum picks
  // 40 and short texts come out whole.
  return content.substr(0, std::min(content.find('\n'), std::size_t{40}));
}
// The whole content makes the key, so an appended-to file is another version than the one it grew
// from. Such hashes are comparable within one run of the program only, which is all the oracle
// needs.
std::uint64_t key_of(const std::string& content) {
  return std::hash<std::string>{}(content);
}

std::string describe(const Tree& tree) {
  std::string out;
  for (const auto& [path, item] : tree) {
    out += item.is_dir ? fmt::format("  {}/\n", path)
                       : fmt::format("  {} = {} ({} bytes)\n", path, label_of(item.content),
                                     item.content.size());
  }
  return out.empty() ? "  (empty)\n" : out;
}

bool builtin_ignored_path(const std::string& path) {
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    // At the last segment `slash` is npos, and the huge length is cut by substr to the rest of the
    // path. For "a/b" the loop tests "a", moves start to 2 and then tests "b".
    if (is_builtin_ignored(path.substr(start, slash - start))) {
      return true;
    }
    if (slash == std::string::npos) {
      return false;
    }
    start = slash + 1;
  }
}

// What lies in a local folder, the builtin-ignored names left out.
Tree read_local_tree(const fs::path& root) {
  // A root that does not exist or cannot be read gives an empty tree, as the walk takes an error
  // code instead of throwing.
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    // A pass may be adding and removing part files meanwhile: nothing here may throw.
    const std::string relative =
        it->path().generic_string().substr(root.generic_string().size() + 1);
    // Kept apart from `ec`, which ends the walk. An entry that vanishes between being listed and
    // being asked about sets only this one, and the walk goes on.
    std::error_code kind_error;
    const bool is_dir = it->is_directory(kind_error);
    if (builtin_ignored_path(relative)) {
      if (is_dir) {
        // Saves reading a whole ignored folder. What lies in it would be left out anyway, since
        // each segment of a path is tested.
        it.disable_recursion_pending();
      }
      continue;
    }
    Item item;
    item.is_dir = is_dir;
    if (!item.is_dir) {
      item.content = testing::slurp(it->path());
    }
    tree.emplace(relative, std::move(item));
  }
  return tree;
}

void set_mtime(const fs::path& path, std::int64_t mtime_ms) {
  // Whole seconds and the rest as nanoseconds: 1,600,000,005,123 ms becomes 1,600,000,005 s and
  // 123,000,000 ns. UTIME_OMIT leaves the access time as it is, and the flag below changes a link
  // itself, not its target.
  const timespec times[2] = {{0, UTIME_OMIT}, {mtime_ms / 1000, (mtime_ms % 1000) * 1000000}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// --- the oracle's memory ---

enum Side { kDeviceA = 0, kDeviceB = 1, kWeb = 2 };
// Indexed by Side, so the order must match the enum.
const char* const kSideNames[] = {"A", "B", "web"};

// One content ever written by a scenario, stored under key_of. check_no_loss demands that it is
// still somewhere unless one of the two flags is set; label and side serve the messages only.
struct Version {
  std::string label;
  int side = kWeb;
  bool superseded = false;  // overwritten or deleted by the user where it was
  bool exempt = false;      // the rules let it go (download-only edits, backup overwrites)
};

// The user deleted `version` at `path` on `side`.
struct Deletion {
  // The key_of of the deleted content. Another content that turns up at the same path is not a
  // return of this one.
  std::uint64_t version = 0;
  std::string path;
  int side = kWeb;
  bool cleared = false;  // changed elsewhere, restored, or its side's filters changed
};

struct Device {
  std::string name;
  int side = kDeviceA;
  fs::path recycle;
  SyncFolder folder;
  std::vector<std::string> ignore_lines;
  std::vector<std::string> set_aside;  // problem and clash paths of its last pass
  std::vector<SyncProblem> problems;   // of its last pass
  bool accept_next = false;
  bool restore_next = false;
  // The user asked for a restore and the warning came back: a restore cannot help (the items
  // cannot be put back, such as a name the other side holds in another letter case).
  bool restored_in_vain = false;
};

// Whether the device's `.vanduignore` leaves the item out, itself or through a folder above it.
bool ignored_on(const Device& device, const std::string& path, bool is_dir) {
  const std::vector<IgnoreRule> rules =
      parse_ignore_rules(fmt::format("{}\n", fmt::join(device.ignore_lines, "\n")));
  if (matches_ignore_rules(rules, path, is_dir)) {
    return true;
  }
  // Folders above are asked about as folders, so a rule such as "s/" also covers "s/a.txt": the
  // file itself does not match, its parent "s" does.
  for (std::string up = parent_of(path); !up.empty(); up = parent_of(up)) {
    if (matches_ignore_rules(rules, up, true)) {
      return true;
    }
  }
  return false;
}

// A request that, when the server receives it for the (skip + 1)-th time, is held for a moment
// while `action` runs on a watcher thread: the test's way to act at a chosen point of a pass.
struct RequestHook {
  std::string method;
  std::string prefix;
  int skip = 0;
  // Left empty, the hook asks the pass to stop instead.
  std::function<void()> action;
  std::string what;
};

// Plays one seed. run() sets up, mixes operations with passes, lets the devices settle and then
// checks; failures are collected, not thrown. While a pass with hooks runs, the watcher thread may
// use rng_, ops_, versions_ and recently_touched_ without a lock, which holds only because the
// main thread leaves them alone until it has joined the watcher. Since all draws come from one
// generator, adding or moving a draw changes every later choice of a seed.
class Scenario {
 public:
  explicit Scenario(std::uint64_t seed) : seed_(seed), rng_(seed) {}

  // Runs the scenario; an empty text when every check held, else the failure report.
  std::string run();

 private:
  // --- set-up ---
  bool set_up();

  // --- content and versions ---
  std::string new_content(int side, bool big = false);
  std::uint64_t note_version(const std::string& content, int side, bool exempt);
  // Contents without a record are ignored, so callers may pass whatever they found at a path.
  void supersede(const std::string& content) {
    if (auto it = versions_.find(key_of(content)); it != versions_.end()) {
      it->second.superseded = true;
    }
  }
  void note_deletion(const std::string& content, const std::string& path, int side);
  void note_moved(const Tree& tree, const std::string& path, int side);
  void log(const std::string& line) { ops_.push_back(line); }
  // The number is that of the last operation logged so far and matches the numbering, from 1, in
  // the report.
  void failure(const std::string& text) {
    failures_.push_back(fmt::format("{} (operation line {})", text, ops_.size()));
  }
  // Steps of 5,000 ms plus at most 999 leave at least 4,001 ms between two files, so no two writes
  // of a scenario share a time and each is later than the one before.
  std::int64_t next_mtime() { return 1'600'000'000'000 + (++mtimes_) * 5000 + rng_.below(1000); }

  // --- the local sides ---
  Device& device(int side) { return devices_[side]; }
  void write_local(Device& device, const std::string& path, const std::string& content);
  void local_op(Device& device);
  void edit_during_pass(Device& device);

  // --- the web side ---
  RemoteTree web_tree();
  Tree web_snapshot();
  std::optional<std::string> stored_contents(const Node& node);
  bool web_upload(const std::string& path, const std::string& content);
  void web_op();

  // --- passes ---
  struct PassResult {
    // Empty when the pass failed as a whole; `error` then says why.
    std::optional<SyncSummary> summary;
    std::string error;
    Json log;
    bool state_changed = false;  // the pass recorded or forgot something
  };
  PassResult pass(Device& device, bool with_faults);
  bool pass_changed_something(const PassResult& result,
                              const std::vector<SyncProblem>& before) const;
  void add_random_faults(Device& device, std::vector<RequestHook>& hooks, int& stop_after_sleeps);
  // What the guard of a pass must say, from the state and both sides before it. The pass's own
  // problem paths (which it leaves out of its counts) are known only afterwards, so the paths
  // counted are kept.
  struct GuardExpected {
    bool known = false;  // false: new items on either side could be the targets of moves
    bool here_watched = false;
    bool web_watched = false;
    // The synced items known to the state, without the excluded ones: the whole that the missing
    // items are measured against.
    std::uint64_t total = 0;
    std::vector<std::string> gone_here;  // synced items gone from the folder
    std::vector<std::string> gone_web;   // synced items gone from the web, still here
    // Whether the guard must be on, leaving out what lies at or below `problems`.
    std::optional<bool> here(std::span<const std::string> problems) const;
    std::optional<bool> the_web(std::span<const std::string> problems) const;
  };
  GuardExpected guard_expected(const Device& device);
  void check_guard(const Device& device, const PassResult& result, const GuardExpected& expected);
  void clear_restored_deletions(const Device& device);
  void exempt_backup_overwrites(const Device& device);

  // --- checks ---
  bool set_aside(const std::string& path, bool is_dir) const;
  Tree synced_part(const Tree& tree) const;
  void check_convergence(const std::map<int, Tree>& locals, const Tree& web);
  void check_no_loss(const std::map<int, Tree>& locals);
  void check_no_resurrection(const std::map<int, Tree>& locals, const Tree& web);
  std::string report(const std::map<int, Tree>& locals, const Tree& web);

  const std::uint64_t seed_;
  Rng rng_;
  std::vector<std::string> ops_;
  std::vector<std::string> failures_;
  std::uint64_t contents_made_ = 0;
  std::int64_t mtimes_ = 0;
  int sources_made_ = 0;
  std::atomic<int> recycled_{0};  // Recycle Bin names; transfer workers recycle too
  bool big_files_ = false;
  std::map<std::uint64_t, Version> versions_;
  std::vector<Deletion> deletions_;
  std::set<std::string> recently_touched_;
  std::map<std::string, std::string> contents_cache_;  // node id and seq -> contents
  Tree web_before_pass_;  // the web as a pass with faults starts, for edits during it

  const std::string email_ = "random@example.com";
  // session_ and pending_ are made with this clock. Members are destroyed in reverse order, so it
  // must be declared before them to outlive them.
  platform::FakeClock clock_;
  std::unique_ptr<testing::ScopedTestServer> server_;
  std::unique_ptr<platform::testing::TempFolder> temp_;
  SessionRef session_;
  std::unique_ptr<PendingChanges> pending_;
  platform::FakeEnvironment process_;
  std::optional<std::chrono::milliseconds> settle_;
  // Filled in the order A, B so that a Side is also the index. References to the elements are
  // handed around, so it must not grow after set_up.
  std::vector<Device> devices_;
};

// Signing in is the one step that can make it return false. The draws made here decide the nature
// of the whole scenario: settle time, big files, mode of device B and Recycle Bins.
bool Scenario::set_up() {
  temp_ = std::make_unique<platform::testing::TempFolder>();
  // Application data goes below the temporary folder through this fake environment, which each
  // pass receives.
  process_.set("LOCALAPPDATA", (temp_->path() / "appdata").string())
      .set("XDG_RUNTIME_DIR", temp_->path().string());
  server_ = std::make_unique<testing::ScopedTestServer>();
  session_ = testing::signed_in_session(*server_, email_, &clock_);
  if (!session_) {
    failure("cannot sign in");
    return false;
  }
  pending_ = std::make_unique<PendingChanges>(clock_);
  // Between passes run() moves the clock by 4 s or more, so a change that stays as it is can
  // settle by the next pass of its device.
  if (rng_.chance(30)) {
    settle_ = 3s;
  }
  // Rare, because every such file exceeds a whole chunk and costs time to seal, send and read
  // back.
  big_files_ = rng_.chance(3);
  // In 70 of 100 scenarios 0, which leaves both devices in the default mode. Otherwise 1 makes
  // device B download-only and 2 makes it a backup. Device A keeps the default, so one side can
  // always carry changes both ways.
  const int odd = rng_.chance(30) ? static_cast<int>(1 + rng_.below(2)) : 0;
  for (int side : {kDeviceA, kDeviceB}) {
    Device device;
    device.name = kSideNames[side];
    device.side = side;
    const fs::path home = temp_->path() / device.name;
    device.folder.local_path = home / "Synced";
    device.folder.state_path = home / "state" / "state.json";
    device.recycle = home / "Recycle";
    fs::create_directories(device.folder.local_path);
    fs::create_directories(device.folder.state_path.parent_path());
    fs::create_directories(device.recycle);
    if (side == kDeviceB && odd != 0) {
      device.folder.mode = odd == 1 ? SyncMode::DownloadOnly : SyncMode::BackupOnly;
      device.folder.upload_new_only = odd == 2 && rng_.chance(50);
    }
    if (rng_.chance(50)) {
      // The callback keeps copies of the path and of a pointer to the scenario's counter. It must
      // not refer to the local `device`, which is moved into devices_ at the end of this loop.
      const fs::path bin = device.recycle;
      std::atomic<int>* counter = &recycled_;
      device.folder.trash_local =
          [bin, counter](const fs::path& path) -> std::expected<void, platform::OsError> {
        std::error_code ec;
        // The running number keeps items of one name apart, as in "3-a.txt" and "7-a.txt";
        // otherwise a later rename would replace an earlier file and lose a version that the
        // checks look for. The bin lies in the same temporary folder, so a rename is enough.
        fs::rename(path, bin / fmt::format("{}-{}", ++*counter, path.filename().string()), ec);
        if (ec) {
          return std::unexpected(platform::OsError{ec.value(), "recycle"});
        }
        return {};
      };
    }
    log(fmt::format("device {}: mode {}{}{}", device.name, sync_mode_name(device.folder.mode),
                    device.folder.upload_new_only ? ", new only" : "",
                    device.folder.trash_local ? ", Recycle Bin" : ""));
    devices_.push_back(std::move(device));
  }
  log(fmt::format("settle: {}; big files: {}", settle_ ? "3 s" : "none", big_files_));
  return true;
}

// --- content and versions ---

std::string Scenario::new_content(int side, bool big) {
  // The fifth content of seed 17, made on device A, starts with "v17.5 by A". The counter makes
  // every first line unique, and so every version.
  std::string content = fmt::format("v{}.{} by {}\n", seed_, ++contents_made_, kSideNames[side]);
  const std::size_t filler = rng_.below(300);
  for (std::size_t i = 0; i < filler; ++i) {
    content.push_back(static_cast<char>('a' + rng_.below(26)));
  }
  if (big) {
    // More than one chunk in any case, so that the transfer takes several requests and can be
    // interrupted between them.
    content.append(kChunkSize + 1 + rng_.below(5000), static_cast<char>('A' + rng_.below(26)));
  }
  return content;
}

std::uint64_t Scenario::note_version(const std::string& content, int side, bool exempt) {
  const std::uint64_t key = key_of(content);
  // Replaces a record of the same key, which clears its flags.
  versions_[key] = Version{label_of(content), side, false, exempt};
  return key;
}

// The old content no longer has to survive, whatever follows. Whether the deletion must also hold
// on the other sides depends on what each device has recorded for the path.
void Scenario::note_deletion(const std::string& content, const std::string& path, int side) {
  supersede(content);
  // Only the deletion of a synced item travels: a device that holds the file but never
  // recorded it (such as a conflicted copy that its next pass would have adopted) finds it new.
  for (const Device& each : devices_) {
    auto state = load_base_state(each.folder.state_path, email_);
    const bool recorded = state && state->entries.contains(path);
    const bool here = fs::is_regular_file(each.folder.local_path / path);
    // A path the deleting device never recorded cannot be told from one that never existed there,
    // and another device that holds an unrecorded file will treat it as new. In both cases the
    // file may rightly come back, so no deletion is remembered.
    if (!recorded && (each.side == side || here)) {
      return;
    }
  }
  deletions_.push_back(Deletion{key_of(content), path, side, false});
}

// The user on `side` moved what lies at `path`: a deletion of the same versions elsewhere no
// longer has to hold (the rules bring a moved item back).
void Scenario::note_moved(const Tree& tree, const std::string& path, int side) {
  // Keys, not paths, because the deletion may have happened at another path than the one the item
  // has here.
  std::set<std::uint64_t> moved;
  for (const auto& [p, item] : tree) {
    if (!item.is_dir && at_or_below(p, path)) {
      moved.insert(key_of(item.content));
    }
  }
  for (Deletion& deletion : deletions_) {
    // Deletions made on the moving side itself stay in force.
    if (deletion.side != side && moved.contains(deletion.version)) {
      deletion.cleared = true;
    }
  }
}

// --- the local sides ---

void Scenario::write_local(Device& device, const std::string& path, const std::string& content) {
  const fs::path full = device.folder.local_path / path;
  fs::create_directories(full.parent_path());
  // The stream is a temporary that closes at the end of this statement. That must come before the
  // time is set, as a later flush would overwrite it.
  std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
  set_mtime(full, next_mtime());
  // A download-only device replaces edited files by the web's contents. With a Recycle Bin the
  // edit must turn up there and stays under the check; without one it may vanish.
  const bool exempt = device.folder.mode == SyncMode::DownloadOnly && !device.folder.trash_local;
  note_version(content, device.side, exempt);
  recently_touched_.insert(path);
}

// A free path for a new item: in the top folder, in an existing folder or in a new one.
std::string free_path(Rng& rng, const Tree& tree, bool deep) {
  // The empty text stands for the top folder and also ensures that pick has something to choose
  // from.
  std::vector<std::string> folders = {""};
  for (const auto& [path, item] : tree) {
    if (item.is_dir) {
      folders.push_back(path);
    }
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string folder = rng.pick(folders);
    // Three to five folders for a deep path, otherwise one in a quarter of the tries. The names
    // may match folders that exist already.
    const int extra = deep ? static_cast<int>(3 + rng.below(3)) : (rng.chance(25) ? 1 : 0);
    for (int i = 0; i < extra; ++i) {
      folder = join(folder, kFolderNames[rng.below(std::size(kFolderNames))]);
    }
    const std::string path = join(folder, kFileNames[rng.below(std::size(kFileNames))]);
    // Taken if anything lies at the path, or if a folder above it is a file in the tree, since
    // nothing can be created below a file.
    bool blocked = tree.contains(path);
    for (std::string up = parent_of(path); !up.empty() && !blocked; up = parent_of(up)) {
      auto it = tree.find(up);
      blocked = it != tree.end() && !it->second.is_dir;
    }
    if (!blocked) {
      return path;
    }
  }
  // No place found in 20 tries; callers then skip the operation.
  return "";
}

std::vector<std::string> paths_where(const Tree& tree, bool dirs) {
  std::vector<std::string> out;
  for (const auto& [path, item] : tree) {
    if (item.is_dir == dirs) {
      out.push_back(path);
    }
  }
  return out;
}

std::string flip_first_letter_case(const std::string& path) {
  std::string name = name_of(path);
  char& first = name[0];
  // The casts matter for names that start with a byte above 127: the character functions accept
  // only unsigned values. A name that does not start with a letter comes back unchanged, which
  // callers see as a taken target.
  first = std::isupper(static_cast<unsigned char>(first)) ? static_cast<char>(std::tolower(first))
                                                          : static_cast<char>(std::toupper(first));
  return join(parent_of(path), name);
}

// A new place for `path`: another name beside it, another folder, or up the tree.
std::string new_place(Rng& rng, const Tree& tree, const std::string& path, bool is_dir) {
  std::vector<std::string> folders = {""};
  for (const auto& [p, item] : tree) {
    // A folder cannot move into itself or below itself, so it and its contents are no candidates.
    if (item.is_dir && !at_or_below(p, path)) {
      folders.push_back(p);
    }
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int how = static_cast<int>(rng.below(3));
    std::string folder = parent_of(path);
    if (how == 1) {
      folder = rng.pick(folders);
    } else if (how == 2) {
      // Up the tree: an item in "X/s" goes to "X", and one in the top folder stays there, as the
      // parent of the empty path is empty.
      folder = parent_of(folder);
    }
    // Staying in the folder (0) needs another name; in the other cases the name changes half of
    // the time.
    const std::string name = how == 0 || rng.chance(50)
                                 ? (is_dir ? kFolderNames[rng.below(std::size(kFolderNames))]
                                           : kFileNames[rng.below(std::size(kFileNames))])
                                 : name_of(path);
    const std::string target = join(folder, name);
    if (target != path && !tree.contains(target) && !at_or_below(target, path)) {
      return target;
    }
  }
  return "";
}

// Does one random change in the folder and tells the oracle what it means: contents written,
// overwritten, deleted or moved. The 15 draws are weighted, with three for a new file, two each
// for an edit and a move, and one for each of the rest. An operation that lacks a file or folder
// to work on does nothing and logs nothing.
void Scenario::local_op(Device& device) {
  const fs::path root = device.folder.local_path;
  const Tree tree = read_local_tree(root);
  const std::vector<std::string> files = paths_where(tree, false);
  const std::vector<std::string> folders = paths_where(tree, true);
  const std::string who = device.name;
  const int side = device.side;
  std::error_code ec;
  switch (rng_.below(15)) {
    case 0:
    case 1:
    case 2: {
      const std::string path = free_path(rng_, tree, false);
      if (!path.empty()) {
        const bool big = big_files_ && rng_.chance(20);
        write_local(device, path, new_content(side, big));
        log(fmt::format("{}: create {}{}", who, path, big ? " (big)" : ""));
      }
      return;
    }
    case 3: {
      const std::string path = free_path(rng_, tree, true);
      if (!path.empty()) {
        write_local(device, path, new_content(side));
        log(fmt::format("{}: create deep {}", who, path));
      }
      return;
    }
    case 4:
    case 5: {
      if (files.empty())
        return;
      const std::string path = rng_.pick(files);
      const bool append = rng_.chance(40);
      // The old version counts as overwritten even when its text is kept below the new line,
      // because the longer file has another key.
      supersede(tree.at(path).content);
      // Versions are told apart by their first line, so the appended line goes first.
      write_local(device, path, new_content(side) + (append ? tree.at(path).content : ""));
      log(fmt::format("{}: {} {}", who, append ? "append to" : "overwrite", path));
      return;
    }
    case 6: {
      if (files.empty())
        return;
      const std::string path = rng_.pick(files);
      note_deletion(tree.at(path).content, path, side);
      fs::remove(root / path, ec);
      log(fmt::format("{}: delete {}", who, path));
      return;
    }
    case 7: {
      if (folders.empty())
        return;
      const std::string path = rng_.pick(folders);
      // Only files carry versions, so a deleted folder is remembered as the deletion of each file
      // in it.
      for (const auto& [p, item] : tree) {
        if (!item.is_dir && at_or_below(p, path)) {
          note_deletion(item.content, p, side);
        }
      }
      fs::remove_all(root / path, ec);
      log(fmt::format("{}: delete folder {}", who, path));
      return;
    }
    case 8:
    case 9: {
      const bool folder = rng_.chance(35) && !folders.empty();
      if (!folder && files.empty())
        return;
      const std::string path = rng_.pick(folder ? folders : files);
      const std::string target = new_place(rng_, tree, path, folder);
      if (target.empty())
        return;
      fs::create_directories((root / target).parent_path(), ec);
      fs::rename(root / path, root / target, ec);
      // Works on the tree read before the rename, in which the item still has its old path.
      note_moved(tree, path, side);
      // Where the web still has a folder at the target (one deleted here), the clash brings it
      // back whole, with what was deleted in it here.
      for (Deletion& deletion : deletions_) {
        deletion.cleared =
            deletion.cleared || (deletion.side == side && at_or_below(deletion.path, target));
      }
      recently_touched_.insert(target);
      log(fmt::format("{}: move {} to {}", who, path, target));
      return;
    }
    case 10: {
      if (tree.empty())
        return;
      auto it = std::next(tree.begin(), static_cast<long>(rng_.below(tree.size())));
      const std::string target = flip_first_letter_case(it->first);
      // With both "a.txt" and "A.txt" present, the rename would replace one of them unseen by the
      // oracle. This also covers a name that did not change.
      if (tree.contains(target))
        return;
      fs::rename(root / it->first, root / target, ec);
      note_moved(tree, it->first, side);
      log(fmt::format("{}: rename {} to {} (letter case)", who, it->first, target));
      return;
    }
    case 11: {
      if (files.empty())
        return;
      // Where the other side still has the file, this is a file/folder clash, which keeps
      // both: not a deletion.
      const std::string path = rng_.pick(files);
      supersede(tree.at(path).content);
      fs::remove(root / path, ec);
      const std::string inner = join(path, kFileNames[rng_.below(std::size(kFileNames))]);
      // Writing the inner file creates its parent, so the folder takes the place of the file just
      // removed.
      write_local(device, inner, new_content(side));
      log(fmt::format("{}: replace file {} by a folder holding {}", who, path, inner));
      return;
    }
    case 12: {
      if (folders.empty())
        return;
      const std::string path = rng_.pick(folders);
      for (const auto& [p, item] : tree) {
        if (!item.is_dir && at_or_below(p, path)) {
          // Marked as overwritten rather than deleted: the contents may go, but nothing demands
          // that they stay away.
          supersede(item.content);
        }
      }
      // The clash brings the web's folder back whole, with what was deleted in it here.
      for (Deletion& deletion : deletions_) {
        deletion.cleared =
            deletion.cleared || (deletion.side == side && at_or_below(deletion.path, path));
      }
      fs::remove_all(root / path, ec);
      write_local(device, path, new_content(side));
      log(fmt::format("{}: replace folder {} by a file", who, path));
      return;
    }
    case 13: {
      // Zero to two lines, possibly the same one twice. With none, the file is written empty,
      // which lifts all earlier rules.
      device.ignore_lines.clear();
      for (int i = static_cast<int>(rng_.below(3)); i > 0; --i) {
        device.ignore_lines.push_back(kIgnoreLines[rng_.below(std::size(kIgnoreLines))]);
      }
      std::string text;
      for (const std::string& line : device.ignore_lines) {
        text += line + "\n";
      }
      std::ofstream(root / std::string(kIgnoreFileName), std::ios::trunc) << text;
      for (Deletion& deletion : deletions_) {
        // An item that the old filters hid, or that the new ones hide, may rightly return or stay
        // elsewhere, so no deletion made on this side is held to any more.
        deletion.cleared = deletion.cleared || deletion.side == side;
      }
      log(fmt::format("{}: .vanduignore now [{}]", who, fmt::join(device.ignore_lines, ", ")));
      return;
    }
    default: {
      device.folder.excluded = rng_.pick(kExclusions);
      for (Deletion& deletion : deletions_) {
        deletion.cleared = deletion.cleared || deletion.side == side;
      }
      log(fmt::format("{}: excluded now [{}]", who, fmt::join(device.folder.excluded, ", ")));
      return;
    }
  }
}

// Runs on the watcher thread while the pass waits for a held request: changes one file that
// the pass is likely to be transferring.
void Scenario::edit_during_pass(Device& device) {
  // The folder is read afresh, since the pass may have changed it since it began. Files touched in
  // this step come first, as they are the ones likely to be on their way; only if none of them is
  // here does any other file do.
  const Tree tree = read_local_tree(device.folder.local_path);
  std::vector<std::string> candidates;
  for (const std::string& path : recently_touched_) {
    if (auto it = tree.find(path); it != tree.end() && !it->second.is_dir) {
      candidates.push_back(path);
    }
  }
  if (candidates.empty()) {
    candidates = paths_where(tree, false);
  }
  if (candidates.empty()) {
    return;
  }
  const std::string path = rng_.pick(candidates);
  supersede(tree.at(path).content);
  // The pass may put the web's version in place between this read and the write below; the
  // write then overwrites that version, as a user's would.
  if (auto it = web_before_pass_.find(path); it != web_before_pass_.end() && !it->second.is_dir) {
    supersede(it->second.content);
  }
  // The new line goes on top of the text read above, so the result is a new version, whichever
  // contents the pass leaves on disk in between.
  write_local(device, path, new_content(device.side) + tree.at(path).content);
  log(fmt::format("{}: append to {} while the pass runs", device.name, path));
}

// --- the web side ---

RemoteTree Scenario::web_tree() {
  RemoteTree tree;
  // Walks with empty filters, so the tree shows everything on the web, whatever the devices
  // exclude or ignore. If the walk fails, the failure is noted and the part found so far is
  // returned.
  auto walked = walk_remote_tree(*session_, api_lister(*session_), TreeFilters{}, tree);
  if (!walked) {
    failure("cannot walk the web: " + fmt_sync_error(walked.error()));
  }
  return tree;
}

std::optional<std::string> Scenario::stored_contents(const Node& node) {
  // A node is fetched and opened again only when its id, seq or size is new. The snapshots taken
  // around the passes ask for the same files over and over.
  const std::string cache_key = fmt::format("{}:{}:{}", node.id, node.seq, node.size);
  if (auto it = contents_cache_.find(cache_key); it != contents_cache_.end()) {
    return it->second;
  }
  auto key = unwrap_file_key(*session_, node);
  if (!key) {
    return std::nullopt;
  }
  std::string contents;
  const auto count = static_cast<std::uint32_t>(node.chunk_count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Takes the sealed chunk from the test server itself and opens it here, so the oracle does not
    // rely on the engine's own download code.
    auto stored = server_->stored_chunk(node.id, i);
    if (!stored) {
      return std::nullopt;
    }
    // Index and chunk count are part of the authenticated data, so a chunk in the wrong place or
    // from a file of another length fails to open, and the file counts as unreadable.
    auto plain = aes_gcm_open(*key, as_bytes(*stored), testing::stored_chunk_aad(i, count));
    if (!plain) {
      return std::nullopt;
    }
    contents += to_string(*plain);
  }
  contents_cache_.emplace(cache_key, contents);
  return contents;
}

Tree Scenario::web_snapshot() {
  Tree tree;
  for (const auto& [path, entry] : web_tree()) {
    Item item;
    item.is_dir = entry.is_dir();
    if (!item.is_dir) {
      item.content = stored_contents(entry.node().to_node()).value_or("<unreadable>");
    }
    tree.emplace(path, std::move(item));
  }
  return tree;
}

bool Scenario::web_upload(const std::string& path, const std::string& content) {
  // Each upload has a numbered folder of its own, so the file can bear its final name without
  // meeting an earlier source of that name.
  const fs::path source =
      temp_->path() / "sources" / std::to_string(++sources_made_) / name_of(path);
  fs::create_directories(source.parent_path());
  std::ofstream(source, std::ios::binary) << content;
  set_mtime(source, next_mtime());
  RemoteFolderResolver folders(*session_);
  auto parent = folders.resolve(path);
  if (!parent) {
    failure("web: cannot find the folder of " + path + ": " + fmt_sync_error(parent.error()));
    return false;
  }
  auto node = upload_file(*session_, *parent, source);
  if (!node) {
    failure("web: cannot upload " + path + ": " + fmt_session_error(node.error()));
    return false;
  }
  // Only after the upload succeeded: a version that never reached the web would later be reported
  // as lost.
  note_version(content, kWeb, false);
  recently_touched_.insert(path);
  return true;
}

// The node's sealed metadata under another name.
std::optional<std::string> renamed_meta(const ApiSession& session, const std::string& sealed,
                                        const std::string& name) {
  // Opens the sealed metadata, changes the name alone and seals it again, so the other fields go
  // through as they were. Metadata that cannot be opened or is no JSON object gives nullopt.
  auto plain = open_b64(session.master_key(), sealed);
  if (!plain) {
    return std::nullopt;
  }
  auto value = parse_json(to_string(*plain));
  if (!value || !value->is_object()) {
    return std::nullopt;
  }
  (*value)["name"] = name;
  return seal_b64(session.master_key(), as_bytes(to_compact_text(*value)));
}

void Scenario::web_op() {
  const RemoteTree remote = web_tree();
  Tree tree;
  for (const auto& [path, entry] : remote) {
    tree.emplace(path, Item{entry.is_dir(), ""});
  }
  auto contents = [&](const std::string& path) {
    return stored_contents(remote.at(path).node().to_node()).value_or("");
  };
  const std::vector<std::string> files = paths_where(tree, false);
  const std::vector<std::string> folders = paths_where(tree, true);
  // The web side's own view with the contents of its files, for the oracle.
  auto full_tree = [&] {
    Tree full = tree;
    for (auto& [path, item] : full) {
      if (!item.is_dir) {
        item.content = contents(path);
      }
    }
    return full;
  };
  auto trash = [&](const std::string& path) {
    if (!trash_node(*session_, remote.at(path).node().to_node().id)) {
      failure("web: cannot trash " + path);
    }
  };
  auto move = [&](const std::string& path, const std::string& target) {
    const Node node = remote.at(path).node().to_node();
    std::optional<std::string> meta;
    if (name_of(path) != name_of(target)) {
      meta = renamed_meta(*session_, node.meta, name_of(target));
      if (!meta) {
        failure("web: cannot reseal the name of " + path);
        return;
      }
    }
    std::optional<std::optional<std::string>> parent;
    if (parent_of(path) != parent_of(target)) {
      RemoteFolderResolver folders(*session_);
      auto resolved = folders.resolve(target);
      if (!resolved) {
        failure("web: cannot find the folder of " + target);
        return;
      }
      parent = std::make_optional(*resolved);
    }
    if (!update_node(*session_, node.id, meta, parent)) {
      failure("web: cannot move " + path);
    }
  };
  switch (rng_.below(12)) {
    case 0:
    case 1:
    case 2:
    case 3: {
      const bool deep = rng_.chance(20);
      const std::string path = free_path(rng_, tree, deep);
      if (!path.empty()) {
        const bool big = big_files_ && rng_.chance(20);
        web_upload(path, new_content(kWeb, big));
        log(fmt::format("web: create {}{}{}", deep ? "deep " : "", path, big ? " (big)" : ""));
      }
      return;
    }
    case 4:
    case 5: {
      if (files.empty())
        return;
      const std::string path = rng_.pick(files);
      const std::string old = contents(path);
      const std::string content = new_content(kWeb) + (rng_.chance(40) ? old : "");
      const fs::path source = temp_->path() / "sources" / std::to_string(++sources_made_) / "new";
      fs::create_directories(source.parent_path());
      std::ofstream(source, std::ios::binary) << content;
      set_mtime(source, next_mtime());
      const Node node = remote.at(path).node().to_node();
      if (!upload_changed_file(*session_, node.parent_id, node, *open_upload_source(source),
                               nullptr)) {
        failure("web: cannot overwrite " + path);
        return;
      }
      supersede(old);
      note_version(content, kWeb, false);
      recently_touched_.insert(path);
      log(fmt::format("web: overwrite {}", path));
      return;
    }
    case 6: {
      if (files.empty())
        return;
      const std::string path = rng_.pick(files);
      note_deletion(contents(path), path, kWeb);
      trash(path);
      log(fmt::format("web: trash {}", path));
      return;
    }
    case 7: {
      if (folders.empty())
        return;
      const std::string path = rng_.pick(folders);
      for (const auto& [p, item] : full_tree()) {
        if (!item.is_dir && at_or_below(p, path)) {
          note_deletion(item.content, p, kWeb);
        }
      }
      trash(path);
      log(fmt::format("web: trash folder {}", path));
      return;
    }
    case 8:
    case 9: {
      const bool folder = rng_.chance(35) && !folders.empty();
      if (!folder && files.empty())
        return;
      const std::string path = rng_.pick(folder ? folders : files);
      const std::string target =
          rng_.chance(25) ? flip_first_letter_case(path) : new_place(rng_, tree, path, folder);
      if (target.empty() || tree.contains(target))
        return;
      note_moved(full_tree(), path, kWeb);
      move(path, target);
      recently_touched_.insert(target);
      log(fmt::format("web: move {} to {}", path, target));
      return;
    }
    case 10: {
      if (files.empty())
        return;
      const std::string path = rng_.pick(files);
      supersede(contents(path));
      trash(path);
      const std::string inner = join(path, kFileNames[rng_.below(std::size(kFileNames))]);
      web_upload(inner, new_content(kWeb));
      log(fmt::format("web: replace file {} by a folder holding {}", path, inner));
      return;
    }
    default: {
      if (folders.empty())
        return;
      const std::string path = rng_.pick(folders);
      for (const auto& [p, item] : full_tree()) {
        if (!item.is_dir && at_or_below(p, path)) {
          supersede(item.content);
        }
      }
      trash(path);
      web_upload(path, new_content(kWeb));
      log(fmt::format("web: replace folder {} by a file", path));
      return;
    }
  }
}

// --- passes ---

void Scenario::add_random_faults(Device& device, std::vector<RequestHook>& hooks,
                                 int& stop_after_sleeps) {
  // Draws one to three server faults and then, each with its own chance, an edit during a
  // transfer, a stop and the expiry of addresses. Faults are set on the server at once; hooks are
  // only collected, and pass() arms them. What was chosen goes to the log so that a report shows
  // it.
  std::vector<std::string> said;
  auto fault = [&](Json description) {
    said.push_back(description.dump());
    (void)server_->add_fault(description);
  };
  const int count = static_cast<int>(1 + rng_.below(3));
  for (int i = 0; i < count; ++i) {
    const int times = static_cast<int>(1 + rng_.below(3));
    switch (rng_.below(12)) {
      case 0:
        fault({{"method", "GET"},
               {"path", "/t/*"},
               {"status", rng_.pick(std::vector{503, 429, 500})},
               {"times", times}});
        break;
      case 1:
        fault({{"method", "PUT"},
               {"path", "/t/*"},
               {"status", rng_.pick(std::vector{503, 429})},
               {"times", times}});
        break;
      case 2:
        fault({{"method", rng_.chance(50) ? "PUT" : "GET"},
               {"path", "/t/*"},
               {"drop", true},
               {"times", 1}});
        break;
      case 3:
        fault({{"method", "POST"},
               {"path", "/api/v1/nodes/*"},
               {"status", 503},
               {"skip", rng_.below(5)},
               {"times", 1}});
        break;
      case 4:
        fault({{"method", "POST"},
               {"path", "/api/v1/nodes/*"},
               {"drop", true},
               {"skip", rng_.below(5)},
               {"times", 1}});
        break;
      case 5:
        fault({{"method", "PATCH"}, {"path", "/api/v1/nodes/*"}, {"status", 503}, {"times", 1}});
        break;
      case 6:
        fault({{"method", "GET"}, {"path", "/api/v1/changes"}, {"status", 503}, {"times", 1}});
        break;
      case 7:
        fault({{"method", "GET"},
               {"path", "/api/v1/nodes/*"},
               {"delay_ms", 20 + rng_.below(80)},
               {"times", times}});
        break;
      case 8:
        fault({{"method", "GET"},
               {"path", "/api/v1/nodes*"},
               {"status", rng_.pick(std::vector{429, 503})},
               {"skip", rng_.below(3)},
               {"times", 1}});
        break;
      case 9:
        (void)server_->expire_addresses();
        said.push_back("addresses expired");
        break;
      case 10:
        // Stops the pass when it sleeps for the first to fourth time. The two refused transfers
        // below are there to make it wait and try again, as without any sleep the stop would not
        // come.
        stop_after_sleeps = static_cast<int>(1 + rng_.below(4));
        fault({{"method", rng_.chance(50) ? "PUT" : "GET"},
               {"path", "/t/*"},
               {"status", 503},
               {"skip", rng_.below(3)},
               {"times", 2}});
        said.push_back(fmt::format("stop at sleep {}", stop_after_sleeps));
        break;
      default:
        fault({{"method", "POST"},
               {"path", "/api/v1/nodes/*/replace"},
               {"status", 503},
               {"times", times}});
        break;
    }
  }
  // The draws below are independent of each other, so one pass may get several hooks.
  if (rng_.chance(25)) {
    const bool up = rng_.chance(50);
    hooks.push_back(RequestHook{up ? "PUT" : "GET", "/t/", static_cast<int>(rng_.below(3)),
                                [this, &device] { edit_during_pass(device); },
                                "edit during a transfer"});
  }
  if (rng_.chance(20)) {
    // The kinds of request at which a stop may strike: listing, changing nodes, sending, fetching
    // and updating. Their order is part of what a seed means.
    static const std::vector<std::pair<std::string, std::string>> kPoints = {
        {"GET", "/api/v1/nodes"},
        {"POST", "/api/v1/nodes/"},
        {"PUT", "/t/"},
        {"GET", "/t/"},
        {"PATCH", "/api/v1/nodes/"}};
    const auto& point = rng_.pick(kPoints);
    // The empty action is what tells the watcher to stop the pass.
    hooks.push_back(
        RequestHook{point.first, point.second, static_cast<int>(rng_.below(4)), {}, "stop"});
  }
  if (rng_.chance(8)) {
    hooks.push_back(RequestHook{"GET", "/t/", static_cast<int>(rng_.below(3)),
                                [this] { (void)server_->expire_addresses(); }, "expire addresses"});
  }
  for (const RequestHook& hook : hooks) {
    said.push_back(
        fmt::format("{} at {} {}* #{}", hook.what, hook.method, hook.prefix, hook.skip + 1));
  }
  log(fmt::format("  faults: {}", fmt::join(said, "; ")));
}

// Whether this pass must hold back deletions: most of the synced items are gone from one side
// and no new item on either side could be the target of a move.
Scenario::GuardExpected Scenario::guard_expected(const Device& device) {
  const SyncMode mode = device.folder.mode;
  // The user has answered the warning, so the guard is not predicted for this pass.
  if (device.accept_next || device.restore_next) {
    return {};
  }
  auto state = load_base_state(device.folder.state_path, email_);
  if (!state) {
    return {};
  }
  auto synced = [&](const std::string& path, bool is_dir) {
    return !is_excluded(device.folder.excluded, path) && !ignored_on(device, path, is_dir);
  };
  const Tree local = read_local_tree(device.folder.local_path);
  const Tree web = web_snapshot();
  for (const Tree* side : {&local, &web}) {
    for (const auto& [path, item] : *side) {
      // An item that the state does not know may be the new place of one that seems gone. Whether
      // that is a move cannot be told from here, so nothing is predicted.
      if (!state->entries.contains(path) && synced(path, item.is_dir)) {
        return {};
      }
    }
  }
  GuardExpected expected;
  expected.known = true;
  // Only two-way sync can carry a local deletion to the web, and a backup never removes local
  // files, so each guard matters in these modes alone.
  expected.here_watched = mode == SyncMode::Sync;
  expected.web_watched = mode != SyncMode::BackupOnly;
  for (const auto& [path, entry] : state->entries) {
    if (is_excluded(device.folder.excluded, path)) {
      continue;
    }
    ++expected.total;
    // An item that is now ignored counts as gone from the folder although it is still on disk. One
    // that is gone from both sides is counted here only, not among those gone from the web.
    const bool here = local.contains(path) && !ignored_on(device, path, entry.is_dir);
    if (!here) {
      expected.gone_here.push_back(path);
    } else if (!web.contains(path)) {
      expected.gone_web.push_back(path);
    }
  }
  return expected;
}

namespace {

std::optional<bool> most_gone(bool known, bool watched, std::uint64_t total,
                              const std::vector<std::string>& gone,
                              std::span<const std::string> problems) {
  if (!known || !watched) {
    return std::nullopt;
  }
  std::uint64_t count = 0;
  for (const std::string& path : gone) {
    count += !is_excluded(problems, path);
  }
  // At least five items and at least half of all: 5 of 10 is enough (500 >= 500), 5 of 11 is not
  // (500 < 550), and 4 of 4 is too few. The product avoids rounding. Problem paths leave the count
  // but not the total.
  return count >= 5 && count * 100 >= total * 50;
}

}  // namespace

std::optional<bool> Scenario::GuardExpected::here(std::span<const std::string> problems) const {
  return most_gone(known, here_watched, total, gone_here, problems);
}

std::optional<bool> Scenario::GuardExpected::the_web(std::span<const std::string> problems) const {
  return most_gone(known, web_watched, total, gone_web, problems);
}

bool has_warning(const SyncSummary& summary, std::string_view text) {
  for (const std::string& warning : summary.warnings) {
    if (warning.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// These must be pieces of the engine's own warning texts; if the wording there changes, the checks
// no longer see the warnings.
constexpr std::string_view kGoneHere = "synced items are no longer in your folder";
constexpr std::string_view kGoneFromTheWeb = "synced items have disappeared from the web";

int trash_requests(const Json& log) {
  int count = 0;
  for (const Json& entry : log) {
    // Counts requests that reached the server, whether or not they succeeded: a guarded pass must
    // not even ask.
    count += entry["path"] == "/api/v1/nodes/trash";
  }
  return count;
}

int local_removals(const SyncSummary& summary) {
  int count = 0;
  for (const ActivityEvent& event : summary.activity) {
    count += event.kind == ActivityKind::RemovedLocal;
  }
  return count;
}

void Scenario::check_guard(const Device& device, const PassResult& result,
                           const GuardExpected& expected) {
  // A pass that failed as a whole has no summary to judge.
  if (!result.summary) {
    return;
  }
  const SyncSummary& s = *result.summary;
  std::vector<std::string> problems;
  for (const SyncProblem& problem : s.problems) {
    problems.push_back(problem.path);
  }
  // An unknown prediction counts as "not expected". The rules for a warning that was given still
  // apply then, and a warning nobody expected is no failure by itself.
  const bool expected_here = expected.here(problems).value_or(false);
  const bool expected_web = expected.the_web(problems).value_or(false);
  const bool warned_here = has_warning(s, kGoneHere);
  const bool warned_web = has_warning(s, kGoneFromTheWeb);
  // The flag and the two texts must tell the same story, as run() answers the guard by the flag.
  if (s.deletion_guard != (warned_here || warned_web)) {
    failure(fmt::format("{}: the summary's guard flag is {} but the warnings are [{}]", device.name,
                        s.deletion_guard, fmt::join(s.warnings, " | ")));
  }
  // Either sign is enough: a warning given, or one that should have been. So a pass that misses
  // the guard is caught by what it did as well as by its silence.
  if ((warned_here || expected_here) && trash_requests(result.log) > 0) {
    failure(
        fmt::format("{}: the pass trashed items on the web while most synced items were "
                    "missing (warning given: {})",
                    device.name, warned_here));
  }
  if (expected_here && !warned_here) {
    failure(
        fmt::format("{}: most synced items are missing but the pass gave no warning", device.name));
  }
  if ((warned_web || expected_web) && local_removals(s) > 0) {
    failure(fmt::format(
        "{}: the pass removed local copies while most synced items were gone from the web "
        "(warning given: {})",
        device.name, warned_web));
  }
  if (expected_web && !warned_web) {
    failure(fmt::format("{}: most synced items are gone from the web but the pass gave no warning",
                        device.name));
  }
}

// A restore brings back what was deleted on this device, and uploads again what this device
// still holds where the web lost it: those deletions no longer have to hold.
void Scenario::clear_restored_deletions(const Device& device) {
  const Tree local = read_local_tree(device.folder.local_path);
  for (Deletion& deletion : deletions_) {
    auto here = local.find(deletion.path);
    // The same content must still be at the path; another file there says nothing about the
    // deleted one.
    const bool held_here = here != local.end() && !here->second.is_dir &&
                           key_of(here->second.content) == deletion.version;
    deletion.cleared = deletion.cleared || deletion.side == device.side || held_here;
  }
}

// Before a backup pass: a web version may be replaced by the device's own contents, as backup
// mode wants, wherever the device holds another file of that name (the pass may first carry a
// local move over to the web, so the paths need not match yet).
void Scenario::exempt_backup_overwrites(const Device& device) {
  std::map<std::string, std::set<std::uint64_t>> local_names;
  std::set<std::uint64_t> held;
  for (const auto& [path, item] : read_local_tree(device.folder.local_path)) {
    if (!item.is_dir) {
      local_names[name_of(path)].insert(key_of(item.content));
      held.insert(key_of(item.content));
    }
  }
  // The pass sends again what the device holds: a deletion of it elsewhere is undone by design,
  // even once the device no longer holds it.
  for (Deletion& deletion : deletions_) {
    if (deletion.side != device.side && held.contains(deletion.version)) {
      deletion.cleared = true;
    }
  }
  for (const auto& [path, item] : web_snapshot()) {
    auto here = local_names.find(name_of(path));
    const std::uint64_t key = key_of(item.content);
    if (!item.is_dir && here != local_names.end() &&
        (here->second.size() > 1 || !here->second.contains(key))) {
      if (auto it = versions_.find(key); it != versions_.end()) {
        it->second.exempt = true;
      }
    }
  }
}

Scenario::PassResult Scenario::pass(Device& device, bool with_faults) {
  if (device.folder.mode == SyncMode::BackupOnly) {
    exempt_backup_overwrites(device);
  }
  PassControl control;
  control.stop = std::make_shared<std::atomic<bool>>(false);
  control.settle = settle_;
  control.accept_deletions = device.accept_next;
  control.restore_missing = device.restore_next;
  log(fmt::format("pass {}{}{}", device.name, device.accept_next ? " (deletions confirmed)" : "",
                  device.restore_next ? " (restore missing)" : ""));
  const GuardExpected expected = guard_expected(device);
  if (device.restore_next) {
    clear_restored_deletions(device);
  }
  device.accept_next = device.restore_next = false;

  std::vector<RequestHook> hooks;
  int stop_after_sleeps = 0;
  (void)server_->clear_faults();
  if (with_faults) {
    web_before_pass_ = web_snapshot();
    add_random_faults(device, hooks, stop_after_sleeps);
  }
  for (const RequestHook& hook : hooks) {
    (void)server_->add_fault({{"method", hook.method},
                              {"path", hook.prefix + "*"},
                              {"delay_ms", 150},
                              {"skip", hook.skip},
                              {"times", 1}});
  }
  auto sleeps = std::make_shared<std::atomic<int>>(0);
  clock_.on_sleep([sleeps, stop_after_sleeps, stop = control.stop] {
    if (stop_after_sleeps > 0 && ++*sleeps == stop_after_sleeps) {
      stop->store(true);
    }
  });
  (void)server_->clear_log();

  std::atomic<bool> done{false};
  std::thread watcher;
  if (!hooks.empty()) {
    watcher = std::thread([&] {
      httplib::Client control_client(server_->base_url());
      std::vector<bool> fired(hooks.size(), false);
      std::size_t left = hooks.size();
      while (!done.load() && left > 0) {
        auto reply = control_client.Get("/_test/log");
        if (reply && reply->status == 200) {
          const Json entries = Json::parse(reply->body);
          for (std::size_t i = 0; i < hooks.size(); ++i) {
            if (fired[i])
              continue;
            int seen = 0;
            for (const Json& entry : entries) {
              seen += entry["method"] == hooks[i].method &&
                      entry["path"].get<std::string>().starts_with(hooks[i].prefix);
            }
            if (seen > hooks[i].skip) {
              fired[i] = true;
              --left;
              if (hooks[i].action) {
                hooks[i].action();
              } else {
                control.stop->store(true);
              }
            }
          }
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  PassResult result;
  auto entries_now = [&] {
    auto state = load_base_state(device.folder.state_path, email_);
    return state ? state->entries : BaseEntries();
  };
  const BaseEntries entries_before = entries_now();
  auto summary = run_sync_pass(*session_, device.folder, control, nullptr,
                               {clock_, process_, platform::local_file_system(), *pending_});
  result.state_changed = entries_now() != entries_before;
  done = true;
  if (watcher.joinable()) {
    watcher.join();
  }
  clock_.on_sleep({});
  (void)server_->clear_faults();
  result.log = server_->log();
  if (summary) {
    result.summary = std::move(*summary);
    const SyncSummary& s = *result.summary;
    log(fmt::format("  down {} up {} removed {} trashed {} conflicts {} deferred {}{}{}{}",
                    s.downloaded, s.uploaded, s.removed_local, s.trashed_remote, s.conflicts,
                    s.deferred, s.stopped ? " stopped" : "",
                    s.errors.empty() ? "" : "; errors: ", fmt::join(s.errors, " | ")));
    for (const ActivityEvent& event : s.activity) {
      log(fmt::format("  {} {}{}", activity_kind_name(event.kind), event.path,
                      event.detail ? " (" + *event.detail + ")" : ""));
    }
    for (const std::string& warning : s.warnings) {
      log("  warning: " + warning);
    }
    device.set_aside.clear();
    device.problems = s.problems;
    for (const SyncProblem& problem : s.problems) {
      log("  problem: " + problem.path + ": " + problem.text);
      device.set_aside.push_back(problem.path);
    }
    for (const std::string& warning : s.warnings) {
      if (auto colon = warning.find(": is "); colon != std::string::npos) {
        device.set_aside.push_back(warning.substr(0, colon));
      }
    }
  } else {
    result.error = fmt_sync_error(summary.error());
    log("  failed: " + result.error);
  }
  check_guard(device, result, expected);
  return result;
}

// A pass that only repeats the problems of the one before is steady too: an item that cannot
// sync until the user acts (say, an ignored local folder where the web has a file of that name)
// is tried again on every pass.
bool Scenario::pass_changed_something(const PassResult& result,
                                      const std::vector<SyncProblem>& before) const {
  // A failed pass settles nothing, so another round is needed.
  if (!result.summary) {
    return true;
  }
  const SyncSummary& s = *result.summary;
  // Deferred items count as movement too: they are changes still waiting to be taken.
  if (s.downloaded + s.uploaded + s.removed_local + s.trashed_remote + s.conflicts + s.deferred >
          0 ||
      !s.errors.empty() || !s.activity.empty() || s.stopped || s.deletion_guard ||
      result.state_changed) {
    return true;
  }
  if (!s.problems.empty()) {
    // With problems left, the number of requests is not judged, because trying the same items
    // again may cost some.
    return s.problems != before;
  }
  // A quiet pass sends one request, the one for the change feed. Any other request means that it
  // still looked for or did something.
  return result.log.size() != 1 || result.log[0]["path"] != "/api/v1/changes";
}

// --- checks ---

bool Scenario::set_aside(const std::string& path, bool is_dir) const {
  // The filters of all devices count together: a path that one of them leaves out is not compared
  // on the other either, since changes to it need not travel between them.
  if (builtin_ignored_path(path)) {
    return true;
  }
  for (const Device& device : devices_) {
    if (is_excluded(device.folder.excluded, path) || is_excluded(device.set_aside, path)) {
      return true;
    }
    if (ignored_on(device, path, is_dir)) {
      return true;
    }
  }
  return false;
}

Tree Scenario::synced_part(const Tree& tree) const {
  Tree out;
  for (const auto& [path, item] : tree) {
    if (!set_aside(path, item.is_dir)) {
      out.emplace(path, item);
    }
  }
  return out;
}

std::string item_text(const Item& item) {
  return item.is_dir ? "a folder" : label_of(item.content);
}

void Scenario::check_convergence(const std::map<int, Tree>& locals, const Tree& web_all) {
  // Both trees lose the paths set aside before they are compared, so neither direction reports
  // them. Contents are compared in the first loop; the second asks only whether the web has the
  // path and, for a backup, whether the kind agrees.
  const Tree web = synced_part(web_all);
  for (const Device& device : devices_) {
    const Tree local = synced_part(locals.at(device.side));
    const SyncMode mode = device.folder.mode;
    // Download-only keeps what was made here and never sent; backup mode keeps its own
    // contents and may miss what the web has.
    if (mode != SyncMode::BackupOnly) {
      for (const auto& [path, item] : web) {
        auto it = local.find(path);
        if (it == local.end()) {
          failure(fmt::format("{}: {} is on the web but not here", device.name, path));
        } else if (it->second.is_dir != item.is_dir ||
                   (!item.is_dir && it->second.content != item.content)) {
          failure(fmt::format("{}: {} is {} here but {} on the web", device.name, path,
                              item_text(it->second), item_text(item)));
        }
      }
    }
    if (mode == SyncMode::Sync ||
        (mode == SyncMode::BackupOnly && !device.folder.upload_new_only)) {
      for (const auto& [path, item] : local) {
        auto it = web.find(path);
        if (it == web.end()) {
          failure(fmt::format("{}: {} is here but not on the web", device.name, path));
        } else if (mode == SyncMode::BackupOnly && it->second.is_dir != item.is_dir) {
          failure(fmt::format("{}: {} is {} here but {} on the web", device.name, path,
                              item_text(item), item_text(it->second)));
        }
      }
    }
  }
}

void Scenario::check_no_loss(const std::map<int, Tree>& locals) {
  // Collects the key of every file content that can still be found, wherever it is, and then looks
  // up each recorded version. The path plays no part: a conflicted copy under another name is as
  // good as the original.
  std::set<std::uint64_t> present;
  for (const auto& [side, tree] : locals) {
    for (const auto& [path, item] : tree) {
      if (!item.is_dir) {
        present.insert(key_of(item.content));
      }
    }
  }
  for (const Device& device : devices_) {
    for (const auto& item : fs::directory_iterator(device.recycle)) {
      if (item.is_regular_file()) {
        present.insert(key_of(testing::slurp(item.path())));
      } else {
        // A folder recycled whole lies in the bin with its contents, so it is searched to its
        // depth.
        for (const auto& [path, inner] : read_local_tree(item.path())) {
          if (!inner.is_dir) {
            present.insert(key_of(inner.content));
          }
        }
      }
    }
  }
  // Live and trashed nodes alike.
  for (const Json& value : server_->nodes(email_)) {
    // An upload that was begun but never completed does not keep a version.
    if (value["type"] != "file" || value["state"] != "complete") {
      continue;
    }
    auto node = node_from_value(value);
    if (!node) {
      continue;
    }
    if (auto contents = stored_contents(*node)) {
      present.insert(key_of(*contents));
    }
  }
  for (const auto& [key, version] : versions_) {
    // A version goes unchecked only if the user replaced it or the rules of a mode let it go.
    if (!version.superseded && !version.exempt && !present.contains(key)) {
      failure(fmt::format("lost: {} (written on {}) is nowhere", version.label,
                          kSideNames[version.side]));
    }
  }
}

void Scenario::check_no_resurrection(const std::map<int, Tree>& locals, const Tree& web) {
  // A backup device sends again what it still holds; a deletion on a one-way device never
  // travels.
  std::set<std::uint64_t> kept_by_backup;
  // Contents on a backup device at the end may have been uploaded again, so finding them on the
  // web is no failure.
  for (const Device& device : devices_) {
    if (device.folder.mode == SyncMode::BackupOnly) {
      for (const auto& [path, item] : locals.at(device.side)) {
        if (!item.is_dir) {
          kept_by_backup.insert(key_of(item.content));
        }
      }
    }
  }
  auto one_way = [&](int side) {
    // The web has no mode, and it must be tested first because it is no index into devices_.
    return side != kWeb && devices_[side].folder.mode != SyncMode::Sync;
  };
  for (const Deletion& deletion : deletions_) {
    if (deletion.cleared || one_way(deletion.side) || kept_by_backup.contains(deletion.version) ||
        set_aside(deletion.path, false)) {
      continue;
    }
    auto check = [&](const Tree& tree, const char* where) {
      auto it = tree.find(deletion.path);
      // Path and content must both match. A new file at the path, or the old content elsewhere, is
      // allowed.
      if (it != tree.end() && !it->second.is_dir &&
          key_of(it->second.content) == deletion.version) {
        failure(fmt::format("resurrected: {} deleted at {} on {} is back on {}",
                            versions_[deletion.version].label, deletion.path,
                            kSideNames[deletion.side], where));
      }
    };
    check(locals.at(kDeviceA), "A");
    check(locals.at(kDeviceB), "B");
    check(web, "the web");
  }
}

std::string Scenario::report(const std::map<int, Tree>& locals, const Tree& web) {
  std::string out = fmt::format("seed {} failed:\n", seed_);
  for (const std::string& text : failures_) {
    out += "  " + text + "\n";
  }
  out += "operations:\n";
  for (std::size_t i = 0; i < ops_.size(); ++i) {
    out += fmt::format("  {:3} {}\n", i + 1, ops_[i]);
  }
  out += "device A:\n" + describe(locals.at(kDeviceA));
  out += "device B:\n" + describe(locals.at(kDeviceB));
  out += "web:\n" + describe(web);
  // The seed alone is enough to replay the choices, though not the exact timing of threads and
  // requests.
  out += fmt::format("replay: VANDU_RANDOM_SEEDS={} {} --gtest_filter=RandomSync.Range\n", seed_,
                     VANDU_RANDOM_SYNC_BINARY);
  return out;
}

std::string Scenario::run() {
  if (!set_up()) {
    return fmt::format("seed {}: {}", seed_, failures_.front());
  }
  const int steps = static_cast<int>(3 + rng_.below(8));
  for (int step = 0; step < steps; ++step) {
    for (int ops = static_cast<int>(1 + rng_.below(4)); ops > 0; --ops) {
      const int side = static_cast<int>(rng_.below(3));
      if (side == kWeb) {
        web_op();
      } else {
        local_op(device(side));
      }
    }
    clock_.advance(7s);
    Device& chosen = device(static_cast<int>(rng_.below(2)));
    pass(chosen, rng_.chance(60));
    if (rng_.chance(30)) {
      clock_.advance(4s);
      pass(device(1 - chosen.side), rng_.chance(40));
    }
    recently_touched_.clear();
  }

  // Quiet: the devices take turns until a whole round changes nothing.
  bool quiet = false;
  for (int round = 0; round < kQuietRounds && !quiet; ++round) {
    quiet = true;
    for (Device& each : devices_) {
      clock_.advance(4s);
      const std::vector<SyncProblem> before = each.problems;
      const PassResult result = pass(each, false);
      if (pass_changed_something(result, before)) {
        quiet = false;
        if (result.summary && result.summary->deletion_guard) {
          // The user answers the warning.
          (each.restored_in_vain || rng_.chance(50) ? each.accept_next : each.restore_next) = true;
          each.restored_in_vain = each.restore_next;
        }
      }
    }
  }
  if (!quiet) {
    failure(fmt::format("no quiet round after {} rounds", kQuietRounds));
  }

  std::map<int, Tree> locals;
  for (const Device& each : devices_) {
    locals[each.side] = read_local_tree(each.folder.local_path);
  }
  const Tree web = web_snapshot();
  if (quiet) {
    check_convergence(locals, web);
  }
  check_no_loss(locals);
  check_no_resurrection(locals, web);
  return failures_.empty() ? "" : report(locals, web);
}

// --- the cases ---

void run_seeds(std::uint64_t first, std::uint64_t last) {
  for (std::uint64_t seed = first; seed <= last; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    // A scenario has its own server, folders and clock, so seeds do not influence each other, and
    // a failed one does not keep the rest from running.
    const std::string failed = Scenario(seed).run();
    if (!failed.empty()) {
      ADD_FAILURE() << failed;
    }
  }
}

// The fixed seeds 1..VANDU_RANDOM_FIXED_SEEDS, in kFixedShards slices.
void run_fixed_shard(std::uint64_t shard) {
  // Rounded up so that no seed is left over. With 241 seeds each shard would take 31; the last
  // would begin at 218 and is cut from 248 to 241. A shard that begins past the end runs nothing.
  const std::uint64_t per = (VANDU_RANDOM_FIXED_SEEDS + kFixedShards - 1) / kFixedShards;
  const std::uint64_t first = 1 + shard * per;
  run_seeds(first, std::min<std::uint64_t>(first + per - 1, VANDU_RANDOM_FIXED_SEEDS));
}

// The process's own folders for temporary files and application data, kept apart from others.
class RandomSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made before TMPDIR is changed, so it lies in the usual place, and the folders of the
    // scenarios then go inside it.
    base_ = std::make_unique<platform::testing::TempFolder>();
    ::setenv("TMPDIR", base_->path().c_str(), 1);
  }
  static void TearDownTestSuite() { base_.reset(); }

  static inline std::unique_ptr<platform::testing::TempFolder> base_;
};

// One test for each shard, so that a runner can spread them over processes. They must cover 0 to
// kFixedShards - 1: if the constant grows, seeds go unrun until tests are added.
TEST_F(RandomSync, FixedSeeds0) {
  run_fixed_shard(0);
}
TEST_F(RandomSync, FixedSeeds1) {
  run_fixed_shard(1);
}
TEST_F(RandomSync, FixedSeeds2) {
  run_fixed_shard(2);
}
TEST_F(RandomSync, FixedSeeds3) {
  run_fixed_shard(3);
}
TEST_F(RandomSync, FixedSeeds4) {
  run_fixed_shard(4);
}
TEST_F(RandomSync, FixedSeeds5) {
  run_fixed_shard(5);
}
TEST_F(RandomSync, FixedSeeds6) {
  run_fixed_shard(6);
}
TEST_F(RandomSync, FixedSeeds7) {
  run_fixed_shard(7);
}

// VANDU_RANDOM_SEEDS=FIRST-LAST, or a single seed.
TEST_F(RandomSync, Range) {
  const char* range = std::getenv("VANDU_RANDOM_SEEDS");
  // Unset and empty both mean that no range was asked for, so an ordinary run of all tests skips
  // this one.
  if (range == nullptr || *range == '\0') {
    GTEST_SKIP() << "set VANDU_RANDOM_SEEDS=FIRST-LAST to run a range of seeds";
  }
  const std::string text(range);
  const auto dash = text.find('-');
  // For "5-9" this takes "5" and the next line "9". Without a dash substr returns the whole text,
  // and a single seed is both first and last. A text that is no number makes stoull throw, which
  // fails the test.
  const std::uint64_t first = std::stoull(text.substr(0, dash));
  const std::uint64_t last = dash == std::string::npos ? first : std::stoull(text.substr(dash + 1));
  run_seeds(first, last);
}

}  // namespace
}  // namespace vandu
