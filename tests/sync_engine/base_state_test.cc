// The state file: the shapes strict reading accepts and refuses, the exact written form,
// loading at the start of a pass (missing, salvaged, not a file, another account's) and the
// texts of failed saves.
#include "core/sync_engine/base_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/sync_engine/base_state_fast_reader.h"
#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_engine/engine_printers.h"

namespace vandu {
namespace {

using vandu::testing::slurp;

using platform::testing::TempFolder;

// The JSON form of sample_entry(), spliced into the cases below. Change one and the other has to
// follow, or the accepted shapes stop matching. The comma that joins the two literals is at the
// end of the first.
constexpr const char* kEntry =
    R"({"node_id":"n1","is_dir":false,"remote_seq":7,"remote_sig":"v2:0123456789abcdef",)"
    R"("local_mtime_ms":-5,"local_size":3})";

// The values follow the field order that the array form uses too: node_id, is_dir, remote_seq,
// remote_sig, local_mtime_ms, local_size. The negative time covers times before 1970.
BaseEntry sample_entry() {
  return {"n1", false, 7, "v2:0123456789abcdef", -5, 3};
}

// The quotes in the file's path force escapes into the written text, so a round trip with this
// state covers escaping as well.
BaseState sample_state() {
  BaseState state;
  state.version = 1;
  state.account = "ann@example.com";
  state.remote_epoch = 9;
  state.entries["docs"] = {"d1", true, 2, "", 1700000000000, 0};
  state.entries["docs/a \"quoted\" name.txt"] = sample_entry();
  return state;
}

// The stream is a temporary that closes at the end of the statement, so the contents are flushed
// before the next call reads them. The parent folder must exist already, because opening a stream
// does not create folders.
void plant(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

struct AcceptedCase {
  const char* label;
  std::string text;
  BaseState expected;
};

TEST(ReadBaseStateTest, AcceptedShapes) {
  // The expected values cover three situations: all top-level fields set, just the entries given
  // so that the rest keep BaseState's defaults, and a remote_sig left out, which reads as empty.
  BaseState full;
  full.version = 1;
  full.account = "a";
  full.remote_epoch = 9;
  full.entries["x"] = sample_entry();
  BaseState defaults;
  defaults.entries["x"] = sample_entry();
  BaseState unsigned_entry = defaults;
  unsigned_entry.entries["x"].remote_sig.clear();

  const std::string entry = kEntry;
  // The array form gives the fields by position: version, account, remote_epoch, entries. The
  // skipped key holds an "entries" of its own, to show that a nested one is not mistaken for the
  // real one.
  const AcceptedCase cases[] = {
      {"object", R"({"version":1,"account":"a","remote_epoch":9,"entries":{"x":)" + entry + "}}",
       full},
      {"any order, white space around",
       " \t\r\n{\"entries\":{\"x\":" + entry + R"(},"remote_epoch":9,"account":"a","version":1})" +
           "\n ",
       full},
      {"only entries", R"({"entries":{"x":)" + entry + "}}", defaults},
      {"unknown keys skipped",
       R"({"later":{"entries":[1,{"a":1}]},"entries":{"x":{"node_id":"n1","is_dir":false,)"
       R"("remote_seq":7,"remote_sig":"v2:0123456789abcdef","local_mtime_ms":-5,"local_size":3,)"
       R"("extra":[null]}}})",
       defaults},
      {"array form, entry as array", R"([1,"a",9,{"x":["n1",false,7,"v2:0123456789abcdef",-5,3]}])",
       full},
      {"entry without remote_sig",
       R"({"entries":{"x":{"node_id":"n1","is_dir":false,"remote_seq":7,)"
       R"("local_mtime_ms":-5,"local_size":3}}})",
       unsigned_entry},
      {"no entries", R"({"entries":{}})", BaseState()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto state = read_base_state(c.text);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, c.expected);
  }
}

// error_part is looked for anywhere in the message, so a case pins the field or position named and
// leaves the rest of the wording free.
struct RefusedCase {
  const char* label;
  std::string text;
  std::string error_part;
};

TEST(ReadBaseStateTest, RefusedShapesNameTheFault) {
  const std::string entry = kEntry;
  // 4294967296 is 2^32, one more than a u32 holds. In the case with a value after the record the
  // first object ends at column 14 and a space follows, so the second opening brace is the
  // trailing character at column 16. A missing remote_sig is accepted in the test above, but a
  // missing local_size is not.
  const RefusedCase cases[] = {
      {"key twice at the top", R"({"version":1,"version":1,"entries":{}})",
       "duplicate field `version`"},
      {"key twice in an entry",
       R"({"entries":{"x":{"node_id":"a","node_id":"b","is_dir":false,"remote_seq":7,)"
       R"("local_mtime_ms":0,"local_size":3}}})",
       "duplicate field `node_id`"},
      {"path twice", R"({"entries":{"x":)" + entry + R"(,"x":)" + entry + "}}",
       "duplicate field `x`"},
      {"no entries", R"({"version":1})", "missing field `entries`"},
      {"entry without local_size",
       R"({"entries":{"x":{"node_id":"n1","is_dir":false,"remote_seq":7,"local_mtime_ms":0}}})",
       "missing field `local_size`"},
      {"empty array", "[]", "struct BaseState with 4 elements"},
      {"short entry array", R"([1,"a",9,{"x":["n1",false,7]}])",
       "struct BaseEntry with 6 elements"},
      {"version as text", R"({"version":"1","entries":{}})", "expected u32 for key `version`"},
      {"version too large", R"({"version":4294967296,"entries":{}})", "for key `version`"},
      {"negative size",
       R"({"entries":{"x":{"node_id":"n1","is_dir":false,"remote_seq":7,"local_mtime_ms":0,)"
       R"("local_size":-1}}})",
       "for key `local_size`"},
      {"fractional time",
       R"({"entries":{"x":{"node_id":"n1","is_dir":false,"remote_seq":7,"local_mtime_ms":1.5,)"
       R"("local_size":1}}})",
       "expected i64 for key `local_mtime_ms`"},
      {"null account", R"({"account":null,"entries":{}})", "for key `account`"},
      {"entries as list", R"({"entries":[]})", "expected a map for key `entries`"},
      {"entry as number", R"({"entries":{"x":5}})", "expected struct BaseEntry"},
      {"text at the top", R"("state")", "expected struct BaseState"},
      {"value after the record", R"({"entries":{}} {})", "trailing characters at line 1 column 16"},
      {"empty file", "", "EOF"},
      {"not UTF-8", "{\"account\":\"\xff\",\"entries\":{}}", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto state = read_base_state(c.text);
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().find(c.error_part), std::string::npos) << state.error();
  }
}

// A text pulled in parts of `size` bytes.
TextPartSource parts_of(const std::string& text, std::size_t size) {
  return [&text, size, at = std::size_t{0}](
             std::span<char> part) mutable -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min({part.size(), text.size() - at, size});
    std::copy_n(text.data() + at, n, part.data());
    at += n;
    return n;
  };
}

// The form this system writes is the fast reader's own, in whatever parts it arrives: paths with
// escapes and in other scripts, and entries without a signature as older files have them.
// Anything else (other white space, keys in another order, a number that is not a plain integer)
// is not, and the strict reader reads it as it always did.
TEST(ReadBaseStateTest, TheWrittenFormIsReadByTheFastReader) {
  BaseState wide = sample_state();
  wide.entries["docs/\u00fcber \\ tab\t/\u03c0 \U0001f600.txt"] = sample_entry();
  wide.entries["docs/\"q\"\x01\x7f\u2028.txt"] = sample_entry();
  BaseEntry unsigned_entry = sample_entry();
  unsigned_entry.remote_sig.clear();
  wide.entries["older"] = unsigned_entry;
  for (const BaseState& state : {wide, BaseState()}) {
    const std::string text = *base_state_text(state);
    for (const std::size_t size : {1, 2, 3, 7, 1 << 20}) {
      const auto quick = read_base_state_quickly(parts_of(text, size));
      ASSERT_TRUE(quick) << size;
      EXPECT_EQ(*quick, state);
    }
  }
  std::string older = *base_state_text(sample_state());
  const std::string signature = "\n      \"remote_sig\": \"v2:0123456789abcdef\",";
  older.erase(older.find(signature), signature.size());
  BaseState unsigned_state = sample_state();
  unsigned_state.entries.at("docs/a \"quoted\" name.txt").remote_sig.clear();
  ASSERT_TRUE(read_base_state_quickly(parts_of(older, 5)));
  EXPECT_EQ(*read_base_state_quickly(parts_of(older, 5)), unsigned_state);

  const std::string clean = *base_state_text(sample_state());
  const auto changed = [&clean](std::string_view from, std::string_view to) {
    std::string text = clean;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string others[] = {
      changed("  \"version\": 1", "  \"version\":1"),
      changed("\"local_size\": 3", "\"local_size\": 3.0"),
      changed("\"remote_seq\": 7", "\"remote_seq\": 07"),
      changed("\"local_mtime_ms\": -5", "\"local_mtime_ms\": -5e0"),
      changed("\"is_dir\": true", "\"is_dir\": 1"),
      changed("{\n  \"version\": 1,\n  \"account\": \"ann@example.com\",",
              "{\n  \"account\": \"ann@example.com\",\n  \"version\": 1,"),
      changed("\"d1\"", "\"\\ud800\""),
      clean + "\n{}",
  };
  for (const std::string& text : others) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_base_state_quickly(parts_of(text, 4)));
  }
  // Still the strict reader's: the same state, or its error.
  EXPECT_EQ(*read_base_state(others[0]), sample_state());
  EXPECT_FALSE(read_base_state(others[1]));
  EXPECT_FALSE(read_base_state(others[6]));
  EXPECT_FALSE(read_base_state(others[7]));
  // An escape the writer would not make still stands for its character.
  const auto escaped = read_base_state_quickly(parts_of(changed("\"n1\"", "\"n\\u0031\""), 3));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(*escaped, sample_state());
}

// The comparison is byte for byte: two spaces per level, fields with empty or zero values written
// out, an empty map as {} on one line, and no line break after the last brace.
TEST(BaseStateTextTest, PrettyPrintedInDeclarationOrder) {
  EXPECT_EQ(*base_state_text(sample_state()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"account\": \"ann@example.com\",\n"
            "  \"remote_epoch\": 9,\n"
            "  \"entries\": {\n"
            "    \"docs\": {\n"
            "      \"node_id\": \"d1\",\n"
            "      \"is_dir\": true,\n"
            "      \"remote_seq\": 2,\n"
            "      \"remote_sig\": \"\",\n"
            "      \"local_mtime_ms\": 1700000000000,\n"
            "      \"local_size\": 0\n"
            "    },\n"
            "    \"docs/a \\\"quoted\\\" name.txt\": {\n"
            "      \"node_id\": \"n1\",\n"
            "      \"is_dir\": false,\n"
            "      \"remote_seq\": 7,\n"
            "      \"remote_sig\": \"v2:0123456789abcdef\",\n"
            "      \"local_mtime_ms\": -5,\n"
            "      \"local_size\": 3\n"
            "    }\n"
            "  }\n"
            "}");
  BaseState empty;
  empty.version = 1;
  EXPECT_EQ(*base_state_text(empty),
            "{\n  \"version\": 1,\n  \"account\": \"\",\n  \"remote_epoch\": 0,\n"
            "  \"entries\": {}\n}");
}

class StateFileTest : public ::testing::Test {
 protected:
  TempFolder dir_;
  std::filesystem::path state_path_ = dir_ / "states" / "nested" / "folder.json";
};

TEST_F(StateFileTest, SaveCreatesFoldersWritesPrivatelyAndLoadsBack) {
  ASSERT_TRUE(save_base_state(state_path_, sample_state()));
  struct stat st {};
  ASSERT_EQ(stat(state_path_.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so the mode has to be
  // exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(state_path_.string() + ".tmp"));

  auto loaded = load_base_state(state_path_, "ann@example.com");
  ASSERT_TRUE(loaded) << fmt_sync_error(loaded.error());
  EXPECT_EQ(*loaded, sample_state());
}

TEST_F(StateFileTest, SaveReplacesALeftoverTemporaryFile) {
  std::filesystem::create_directories(state_path_.parent_path());
  plant(state_path_.string() + ".tmp", "half written");
  ASSERT_TRUE(save_base_state(state_path_, sample_state()));
  EXPECT_EQ(slurp(state_path_), *base_state_text(sample_state()));
  EXPECT_FALSE(std::filesystem::exists(state_path_.string() + ".tmp"));
}

TEST_F(StateFileTest, SaveFailuresNameThePathAndWhatFailed) {
  // A plain file stands where the parent folder should be, so the save fails before it writes
  // anything and the message names the folder, not the state file.
  plant(dir_ / "file", "x");
  auto io = save_base_state(dir_ / "file" / "state.json", sample_state());
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, SyncError::Kind::Io);
  EXPECT_EQ(io.error().io.code, ENOTDIR);
  EXPECT_EQ(fmt_sync_error(io.error()), "io error: could not make the folder " +
                                            (dir_ / "file").string() +
                                            " for the state file: Not a directory (os error 20)");

  // A folder in the way of the temporary file.
  std::filesystem::create_directories(state_path_.string() + ".tmp/inside");
  auto write = save_base_state(state_path_, sample_state());
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().io.code, EISDIR);
  EXPECT_EQ(fmt_sync_error(write.error()), "io error: could not save the state file " +
                                               state_path_.string() +
                                               ": Is a directory (os error 21)");
  std::filesystem::remove_all(state_path_.string() + ".tmp");

  BaseState odd = sample_state();
  // The byte 0xff cannot occur in UTF-8, so this path has no JSON form. The error is of kind State
  // and not Io, and no file is left under the final name.
  odd.entries["bad\xff name"] = sample_entry();
  auto unserialisable = save_base_state(state_path_, odd);
  ASSERT_FALSE(unserialisable);
  EXPECT_EQ(unserialisable.error().kind, SyncError::Kind::State);
  EXPECT_FALSE(std::filesystem::exists(state_path_));
}

TEST_F(StateFileTest, MissingFileGivesAnEmptyStateForTheAccount) {
  auto loaded = load_base_state(state_path_, "ann@example.com");
  ASSERT_TRUE(loaded);
  BaseState expected;
  expected.account = "ann@example.com";
  EXPECT_EQ(*loaded, expected);
}

TEST_F(StateFileTest, UnparsableFileIsMovedAsideOnce) {
  std::filesystem::create_directories(state_path_.parent_path());
  // An empty array, an entry without its required fields and cut-off JSON are treated alike. The
  // moved copy must hold this round's text, so a later salvage replaces the earlier one.
  for (const std::string text : {"[]", R"({"entries":{"x":{"node_id":"n"}}})", "{trunc"}) {
    SCOPED_TRACE(text);
    plant(state_path_, text);
    auto loaded = load_base_state(state_path_, "ann@example.com");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->entries.empty());
    EXPECT_EQ(loaded->account, "ann@example.com");
    EXPECT_FALSE(std::filesystem::exists(state_path_));
    EXPECT_EQ(slurp(bad_state_path(state_path_)), text);
  }
}

// The item has to be judged by its type before any open: opening a pipe for reading would wait for
// a writer, and reading /dev/zero would never reach an end.
TEST_F(StateFileTest, AnythingButARegularFileIsMovedAsideWithoutBeingOpened) {
  namespace fs = std::filesystem;
  fs::create_directories(state_path_.parent_path());
  // A valid state of the right account, so a link that was followed would show up as loaded
  // entries.
  plant(dir_ / "elsewhere.json", *base_state_text(sample_state()));
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::file_type kind;
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directories(state_path_ / "inside"); },
       fs::file_type::directory},
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(state_path_.c_str(), 0600), 0); },
       fs::file_type::fifo},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", state_path_); },
       fs::file_type::symlink},
      {"a link to a file", [&] { fs::create_symlink(dir_ / "elsewhere.json", state_path_); },
       fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    auto loaded = load_base_state(state_path_, "ann@example.com");
    ASSERT_TRUE(loaded) << fmt_sync_error(loaded.error());
    EXPECT_TRUE(loaded->entries.empty());
    // symlink_status looks at the item itself, so a link counts as a link and not as its target,
    // and the kind shows that the item was moved as it was. The next line relies on the same,
    // since plain exists would follow a link.
    EXPECT_EQ(fs::symlink_status(bad_state_path(state_path_)).type(), c.kind);
    EXPECT_FALSE(fs::exists(fs::symlink_status(state_path_)));
    ASSERT_TRUE(save_base_state(state_path_, sample_state()));
    EXPECT_EQ(*load_base_state(state_path_, "ann@example.com"), sample_state());
    // Both names are cleared for the next case. The moved item may be a folder with contents,
    // which needs remove_all; for a link that removes the link and not its target.
    fs::remove(state_path_);
    fs::remove_all(bad_state_path(state_path_));
  }
}

TEST_F(StateFileTest, AFolderThatCannotBeMovedAsideFailsThePassAndIsLeftAlone) {
  std::filesystem::create_directories(state_path_ / "inside");
  // A folder with something in it cannot be replaced by a rename, so the move aside fails. The
  // load then returns an error instead of an empty state.
  std::filesystem::create_directories(bad_state_path(state_path_) / "taken");
  auto loaded = load_base_state(state_path_, "ann@example.com");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, SyncError::Kind::State);
  EXPECT_TRUE(fmt_sync_error(loaded.error())
                  .starts_with("state file error: " + state_path_.string() +
                               " is not a file and could not be moved aside: "))
      << fmt_sync_error(loaded.error());
  EXPECT_TRUE(std::filesystem::exists(state_path_ / "inside"));
}

TEST_F(StateFileTest, TheReaderBesideThePassesChangesNothing) {
  namespace fs = std::filesystem;
  auto missing = read_state_file(state_path_);
  ASSERT_TRUE(missing) << fmt_sync_error(missing.error());
  // No file gives an empty optional, which a caller can tell from a saved state without entries.
  // load_base_state returns an empty state in the same situation.
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(save_base_state(state_path_, sample_state()));
  auto saved = read_state_file(state_path_);
  ASSERT_TRUE(saved) << fmt_sync_error(saved.error());
  EXPECT_EQ(*saved, sample_state());

  // What a pass would move aside stays where it is, and the fault is named.
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::file_type kind;
    std::string fault;
  };
  const Case cases[] = {
      {"a damaged file", [&] { plant(state_path_, "{trunc"); }, fs::file_type::regular, ""},
      {"a folder", [&] { fs::create_directories(state_path_ / "inside"); },
       fs::file_type::directory, "not a regular file"},
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(state_path_.c_str(), 0600), 0); },
       fs::file_type::fifo, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the saved state in the first round and the previous case's item later, so that make
    // finds the name free.
    fs::remove_all(state_path_);
    c.make();
    auto read = read_state_file(state_path_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, SyncError::Kind::State);
    EXPECT_TRUE(fmt_sync_error(read.error())
                    .starts_with("state file error: " + state_path_.string() +
                                 " could not be read: " + c.fault))
        << fmt_sync_error(read.error());
    // The item keeps its type and place, and nothing appears under the name that load_base_state
    // would move it to.
    EXPECT_EQ(fs::symlink_status(state_path_).type(), c.kind);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bad_state_path(state_path_))));
  }
}

TEST_F(StateFileTest, AccountDecidesWhetherTheSavedEntriesCount) {
  BaseState ownerless = sample_state();
  // A file without an account is taken over by the account that loads it: the entries stay and the
  // account is filled in.
  ownerless.account.clear();
  ASSERT_TRUE(save_base_state(state_path_, ownerless));
  auto adopted = load_base_state(state_path_, "bob@example.com");
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->account, "bob@example.com");
  EXPECT_EQ(adopted->entries, ownerless.entries);

  ASSERT_TRUE(save_base_state(state_path_, sample_state()));
  auto other = load_base_state(state_path_, "bob@example.com");
  ASSERT_TRUE(other);
  // Apart from the account this is a default state, so the saved remote_epoch of 9 is dropped
  // along with the entries.
  BaseState expected;
  expected.account = "bob@example.com";
  EXPECT_EQ(*other, expected);
  // Another account's file is not salvaged: it stays until the pass overwrites it.
  EXPECT_EQ(slurp(state_path_), *base_state_text(sample_state()));
}

}  // namespace
}  // namespace vandu
