// The commands of the real binary against the test server: their result lines, their failures
// and what they leave on disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "platform/os_error.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/file_probe.h"

namespace vandu::cli::testing {
namespace {

namespace fs = std::filesystem;

// Runs single commands of the built program and checks their result lines and error reports, then
// their effects on disk, in the login listing or in the server's request log. The Commands fixture
// lays down a 100-byte local file. Its mkdir and upload helpers go through ok(), which expects
// success and a silent standard error, and they return the id from the result line for use in the
// next command. Where a failure is expected, the tests call vandu() and look at the status and
// streams themselves. write_file neither creates parent folders nor reports a failed write, so the
// folder must exist before the call.
void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

class Commands : public CliTest {
 protected:
  // The base constructor has already run, so temp_ is usable here.
  Commands() {
    fs::create_directories(temp_ / "local");
    // The sizes expected below, 100 bytes of contents and 128 bytes stored, follow from this
    // length.
    write_file(temp_ / "local" / "hundred.txt", std::string(100, 'h'));
  }

  // Runs a command that must succeed and returns its output.
  std::string ok(std::vector<std::string> args) {
    const Finished run = vandu(std::move(args));
    // A failed expectation does not stop the test: the output is still returned, and if it holds
    // no id, id_in adds a failure of its own and returns an empty string.
    EXPECT_EQ(run.ended.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  // The id of a new folder in the root (or in `parent`).
  std::string mkdir(const std::string& name, const std::string& parent = {}) {
    std::vector<std::string> args = {"mkdir", name};
    // An empty parent means the root, and the option is then left out rather than passed with an
    // empty value.
    if (!parent.empty()) {
      args.insert(args.end(), {"--parent", parent});
    }
    return id_in(ok(args));
  }

  // Uploads `file` into `parent`, or into the root, and returns the new id. id_in takes the first
  // "id=" followed by a hex digit, and the result line prints the path before the id, so the path
  // must not contain such a text.
  std::string upload(const fs::path& file, const std::string& parent = {}) {
    std::vector<std::string> args = {"upload", file.string()};
    if (!parent.empty()) {
      args.insert(args.end(), {"--parent", parent});
    }
    return id_in(ok(args));
  }
};

TEST_F(Commands, MkdirUploadAndLoginListTheRoot) {
  EXPECT_EQ(ok({"login"}), "Logged in as ann@example.com\n0 item(s) in My files:\n");

  const Finished made = vandu({"mkdir", "Photos"});
  ASSERT_EQ(made.ended.status, 0) << made.err;
  const std::string photos = id_in(made.out);
  // The id cannot be known beforehand, so it is read from the line and put back into the expected
  // text; the rest of the line is still compared exactly.
  EXPECT_EQ(made.out, "Created folder Photos (id=" + photos + ")\n");
  const std::string nested = mkdir("2024", photos);

  const std::string file = (temp_ / "local" / "hundred.txt").string();
  const Finished uploaded = vandu({"upload", file});
  ASSERT_EQ(uploaded.ended.status, 0) << uploaded.err;
  const std::string id = id_in(uploaded.out);
  // The stored size: 100 plaintext bytes in one sealed chunk.
  EXPECT_EQ(uploaded.out, "Uploaded " + file + " (id=" + id + ", 128 bytes)\n");

  // The root only, in the server's order, with the plaintext size from the metadata.
  const std::string listed = ok({"login"});
  EXPECT_NE(listed.find("2 item(s) in My files:\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("  [dir ] Photos  (0 bytes, id=" + photos + ")\n"), std::string::npos);
  EXPECT_NE(listed.find("  [file] hundred.txt  (100 bytes, id=" + id + ")\n"), std::string::npos);
  // Searched for by id, since the digits of the name "2024" could also turn up inside another id.
  EXPECT_EQ(listed.find(nested), std::string::npos);
}

TEST_F(Commands, DownloadFindsFilesInFoldersAndReplacesAnExistingFile) {
  const std::string folder = mkdir("Deep");
  const std::string inner = mkdir("Deeper", folder);
  const std::string id = upload(temp_ / "local" / "hundred.txt", inner);
  fs::create_directories(temp_ / "out");

  const fs::path target = temp_ / "out" / "copy.txt";
  write_file(target, "the old contents");
  const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(2);
  const Finished run = vandu({"download", id, target.string()});
  ASSERT_EQ(run.ended.status, 0) << run.err;
  EXPECT_EQ(run.out, "Downloaded " + id + " to " + target.string() + " (128 bytes)\n");
  EXPECT_EQ(vandu::testing::slurp(target), std::string(100, 'h'));
  // Replaced in place: no conflicted copy and no part file; the time is the download's.
  EXPECT_EQ(vandu::testing::names_in(temp_ / "out"), std::vector<std::string>{"copy.txt"});
  EXPECT_GE(fs::last_write_time(target), before);

  // A folder named through a link is the folder it leads to.
  fs::create_directory_symlink(temp_ / "out", temp_ / "out-link");
  const fs::path through = temp_ / "out-link" / "again.txt";
  const Finished linked = vandu({"download", id, through.string()});
  ASSERT_EQ(linked.ended.status, 0) << linked.err;
  EXPECT_EQ(vandu::testing::slurp(temp_ / "out" / "again.txt"), std::string(100, 'h'));
}

TEST_F(Commands, DownloadRefusals) {
  const std::string folder = mkdir("Photos");
  const std::string trashed = upload(temp_ / "local" / "hundred.txt");
  ok({"rm", trashed});
  fs::create_directories(temp_ / "out");
  const std::string missing_folder = (temp_ / "nowhere" / "x.txt").string();

  // One refused download; `report` is the whole of standard error.
  struct Case {
    const char* what;
    std::string id;
    std::string target;
    std::string report;
  };
  const std::string no_entry = "No such file or directory (os error 2)";
  // The last row uploads a fresh file while the table is built, so its id is valid and only the
  // target folder is at fault.
  const std::vector<Case> cases = {
      {"a folder", folder, (temp_ / "out" / "f").string(),
       "Error: " + folder + " is a folder, not a file\n"},
      {"a trashed file", trashed, (temp_ / "out" / "t").string(), "Error: node not found\n"},
      {"an id that never was", "0123abcd", (temp_ / "out" / "n").string(),
       "Error: node not found\n"},
      {"into a missing folder", upload(temp_ / "local" / "hundred.txt"), missing_folder,
       "Error: io error: " + no_entry + "\n\nCaused by:\n    " + no_entry + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Finished run = vandu({"download", c.id, c.target});
    EXPECT_EQ(run.ended.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.report);
  }
  // Checked after all the cases: no refusal left a target or a part file behind, and the download
  // did not create the missing folder.
  EXPECT_TRUE(vandu::testing::names_in(temp_ / "out").empty());
  EXPECT_FALSE(fs::exists(temp_ / "nowhere"));

  // The rename into place fails (a folder holds the name): the part file goes, the folder stays.
  fs::create_directories(temp_ / "busy" / "taken");
  write_file(temp_ / "busy" / "taken" / "inside.txt", "inside");
  const Finished blocked = vandu(
      {"download", upload(temp_ / "local" / "hundred.txt"), (temp_ / "busy" / "taken").string()});
  EXPECT_EQ(blocked.ended.status, 1);
  // Renaming a file onto a folder gives EISDIR; the text comes from the same OsError type that the
  // report's wording is built on.
  const std::string is_folder = platform::OsError::from_errno(EISDIR).text();
  EXPECT_EQ(blocked.err,
            "Error: io error: " + is_folder + "\n\nCaused by:\n    " + is_folder + "\n");
  EXPECT_EQ(vandu::testing::names_in(temp_ / "busy"), std::vector<std::string>{"taken"});
  EXPECT_EQ(vandu::testing::slurp(temp_ / "busy" / "taken" / "inside.txt"), "inside");
}

TEST_F(Commands, RenameChangesOnlyTheNameOfFilesAndFolders) {
  const std::string folder = mkdir("Photos");
  const std::string inside = mkdir("2024", folder);
  const std::string file = upload(temp_ / "local" / "hundred.txt");

  EXPECT_EQ(ok({"rename", folder, "Pictures"}), "Renamed to Pictures (id=" + folder + ")\n");
  // A name the client does not check goes as it is.
  EXPECT_EQ(ok({"rename", file, "a/b"}), "Renamed to a/b (id=" + file + ")\n");

  const std::string listed = ok({"login"});
  EXPECT_NE(listed.find("  [dir ] Pictures  (0 bytes, id=" + folder + ")\n"), std::string::npos)
      << listed;
  // The file's other metadata stayed: its size still reads 100.
  EXPECT_NE(listed.find("  [file] a/b  (100 bytes, id=" + file + ")\n"), std::string::npos);
  // The folder kept its place and its contents.
  const Json nodes = server_.nodes(kEmail);
  // The login listing shows the root only, so the parents are read from the server's own records.
  for (const Json& node : nodes) {
    if (node["id"] == inside) {
      EXPECT_EQ(node["parent_id"], folder);
    }
    if (node["id"] == folder) {
      // A null parent_id stands for the root.
      EXPECT_TRUE(node["parent_id"].is_null());
    }
  }

  // Rename reports an unknown id in the client's words, whereas rm passes on the server's 404.
  const Finished unknown = vandu({"rename", "0123abcd", "x"});
  EXPECT_EQ(unknown.ended.status, 1);
  EXPECT_EQ(unknown.err, "Error: node not found\n");
}

TEST_F(Commands, RmTrashesWithoutLookingTheIdUp) {
  const std::string file = upload(temp_ / "local" / "hundred.txt");
  EXPECT_EQ(ok({"rm", file}), "Moved " + file + " to trash.\n");
  EXPECT_EQ(ok({"login"}), "Logged in as ann@example.com\n0 item(s) in My files:\n");

  // Drops the entries of the upload, the first rm and the login, so that the log holds the next
  // run alone.
  ASSERT_TRUE(server_.clear_log());
  const Finished unknown = vandu({"rm", "0123abcd"});
  EXPECT_EQ(unknown.ended.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_TRUE(unknown.err.starts_with("Error: server error 404")) << unknown.err;
  // Sign-in, then the trash request at once, then the sign-out.
  const Json log = server_.log();
  // Must stop the test here: with fewer than two entries, log.size() - 2 would wrap round to a
  // huge index.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2]["path"], "/api/v1/nodes/trash");
  // The comparison is with the whole path, so the trash request's "/api/v1/nodes/trash" does not
  // count as a lookup.
  for (const Json& entry : log) {
    EXPECT_NE(entry["path"], "/api/v1/nodes") << "the id was looked up";
  }
}

// A scheduled run must not leave a token per run behind on the server that still works.
TEST_F(Commands, EveryCommandSignsOutAtItsEndWhateverItsOutcome) {
  // Uploaded outside the loop, because rename needs the id of a live file.
  const std::string file = upload(temp_ / "local" / "hundred.txt");
  const std::vector<std::vector<std::string>> commands = {
      {"login"},
      {"mkdir", "Folder"},
      {"rename", file, "renamed.txt"},
      {"download", "0123abcd", (temp_ / "local" / "x").string()},  // fails: not found
      {"sync", (temp_ / "synced").string()},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.front());
    ASSERT_TRUE(server_.clear_log());
    // The status is left unchecked here, since the download in the list is meant to fail.
    const Finished run = vandu(command);
    const Json log = server_.log();
    // back() on an empty array is undefined, so an empty log must end the test first.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["method"], "POST");
    EXPECT_EQ(log.back()["path"], "/api/v1/auth/logout");
    EXPECT_EQ(log.back()["auth"], true);
    EXPECT_EQ(log.back()["status"], 200);
    // Looking at the last entry alone would miss an earlier, second sign-out; each matching entry
    // adds 1 to the sum.
    std::size_t sign_outs = 0;
    for (const Json& entry : log) {
      sign_outs += entry["path"] == "/api/v1/auth/logout";
    }
    EXPECT_EQ(sign_outs, 1u);
  }

  // A sign-out that fails changes nothing of the run's outcome and says nothing.
  ASSERT_TRUE(server_.add_fault(
      {{"method", "POST"}, {"path", "/api/v1/auth/logout"}, {"status", 500}, {"times", -1}}));
  // The two items are Folder and renamed.txt: the failed download added nothing, and the sync
  // started from a folder with no files to upload.
  EXPECT_TRUE(ok({"login"}).starts_with("Logged in as ann@example.com\n2 item(s) in My files:\n"));
  const Finished failed = vandu({"rm", "0123abcd"});
  EXPECT_EQ(failed.ended.status, 1);
  EXPECT_TRUE(failed.err.starts_with("Error: server error 404")) << failed.err;
  EXPECT_EQ(failed.err.find("logout"), std::string::npos) << failed.err;
}

TEST_F(Commands, UploadOfAMissingFileFails) {
  const std::string file = (temp_ / "local" / "absent.txt").string();
  // The report names the local path that could not be read, whereas a download into a missing
  // folder gives the system's text alone.
  const std::string file_text = "reading " + file;
  const Finished run = vandu({"upload", file});
  EXPECT_EQ(run.ended.status, 1);
  EXPECT_EQ(run.out, "");
  const std::string no_entry = file_text + ": No such file or directory (os error 2)";
  EXPECT_EQ(run.err, "Error: io error: " + no_entry + "\n\nCaused by:\n    " + no_entry + "\n");
}

}  // namespace
}  // namespace vandu::cli::testing
