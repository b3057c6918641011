// The state journal on disk: the end of an append cut short by a crash is dropped with a
// warning, any other damage refuses the start with a text that names the journal, the start-up
// compaction leaves one frame behind, and one data folder serves one server at a time.
#include "testserver/state_journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/crypto/hash.h"
#include "core/crypto/kdf.h"
#include "tests/support/temp_folder.h"
#include "testserver/server.h"

namespace vandu::testserver {
namespace {

constexpr std::string_view kHeader = "vandu-testserver state journal 1\n";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A frame as the journal writes one, made here from its description.
std::string frame(const std::string& payload) {
  return fmt::format("#{} {}\n{}", payload.size(), to_hex(sha256(as_bytes(payload))).substr(0, 16),
                     payload);
}

class StateJournalTest : public ::testing::Test {
 protected:
  std::filesystem::path journal() const { return folder_ / "data" / std::string(kJournalName); }

  // A server on the folder, started and stopped, holding the accounts given.
  void run_with_accounts(const std::vector<std::string>& emails) {
    TestServer server({.data_dir = folder_ / "data"});
    for (const std::string& email : emails) {
      NewAccount account;
      account.email = email;
      account.password = "pw";
      account.kdf = std::string(kKdfPbkdf2);
      account.iters = 1;
      ASSERT_TRUE(server.create_account(account));
    }
  }

  // What opening the folder again says: empty when the state loads.
  std::string open_error() {
    TestServer server({.data_dir = folder_ / "data"});
    auto opened = server.open();
    return opened ? std::string() : opened.error();
  }

  bool has_account(const std::string& email) {
    TestServer server({.data_dir = folder_ / "data"});
    return server.open() && server.has_account(email);
  }

  platform::testing::TempFolder folder_;
};

TEST_F(StateJournalTest, StartingCompactsTheJournalIntoOneFrame) {
  run_with_accounts({"a@example.com", "b@example.com"});
  const std::string written = read_text(journal());
  ASSERT_TRUE(written.starts_with(kHeader));
  EXPECT_EQ(std::count(written.begin(), written.end(), '#'), 3) << "the start and two accounts";

  ASSERT_EQ(open_error(), "");
  const std::string compacted = read_text(journal());
  EXPECT_EQ(std::count(compacted.begin(), compacted.end(), '#'), 1);
  EXPECT_TRUE(has_account("a@example.com"));
  EXPECT_TRUE(has_account("b@example.com"));
}

TEST_F(StateJournalTest, AnAppendCutShortIsDroppedWithAWarning) {
  run_with_accounts({"kept@example.com", "lost@example.com"});
  const std::string written = read_text(journal());
  const std::size_t last = written.rfind('#');
  // What a crash leaves of the last append: its start, or its start and then zeros.
  for (const std::string& end : {written.substr(last, (written.size() - last) / 2),
                                 written.substr(last, 10) + std::string(300, '\0')}) {
    SCOPED_TRACE(end.size());
    write_text(journal(), written.substr(0, last) + end);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_error(), "");
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find(fmt::format("dropped the damaged end of {}", journal().string())),
              std::string::npos)
        << warning;
    EXPECT_TRUE(has_account("kept@example.com"));
    EXPECT_FALSE(has_account("lost@example.com"));
  }
}

TEST_F(StateJournalTest, OtherDamageRefusesToStart) {
  run_with_accounts({"a@example.com", "b@example.com"});
  const std::string written = read_text(journal());
  std::string flipped = written;
  flipped[kHeader.size() + 40] ^= 0x20;  // inside the first frame, with good frames after it
  const std::string unknown_account =
      R"({"t":"chunk","email":"nobody@example.com","id":"x","index":0})"
      "\n";
  struct Case {
    std::string what;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a damaged frame before good ones", flipped,
       fmt::format("{} is damaged at byte {}, and good records follow the damage",
                   journal().string(), kHeader.size())},
      {"another file", "{\"accounts\":[]}\n",
       fmt::format("{} is not a state journal of this server", journal().string())},
      {"a good frame whose record does not fit", written + frame(unknown_account),
       fmt::format("{}: record 4 (in the frame at byte {}): the record names an account that "
                   "does not exist",
                   journal().string(), written.size())},
      {"a record cut without its line break", written + frame("{\"t\":\"revoke\",\"key\":\"k\"}"),
       "does not end its last record with a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(journal(), c.text);
    const std::string error = open_error();
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(read_text(journal()), c.text) << "a journal that is refused is left as it is";
  }
}

TEST_F(StateJournalTest, ADataFolderServesOneServerAtATime) {
  TestServer first({.data_dir = folder_ / "data"});
  ASSERT_TRUE(first.open());
  EXPECT_NE(open_error().find("is the data folder of another running server"), std::string::npos);
}

}  // namespace
}  // namespace vandu::testserver
