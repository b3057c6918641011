// Pipe replies and the status record: the writer's exact text and key order, texts that are not
// UTF-8, and the lenient-but-strict reader as tables of accepted and refused lines.
#include "desktop/response.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/json.h"
#include "core/json/record_reader.h"
#include "desktop/status_fast_reader.h"
#include "tests/support/daemon_status_printer.h"

namespace vandu {
namespace {

// These are the keys of a default status without the braces and the result tag, which the test
// adds around them. Optionals appear as null, while daemon_version is an empty string, since that
// field has no null form: the reader refuses null for it.
constexpr const char* kDefaultStatusKeys =
    R"("logged_in_as":null,"remembered":false,"syncing_path":null,"mode":null,"note":null,)"
    R"("sync_status":null,"plan_name":null,"quota_bytes":null,"used_bytes":null,"excluded":[],)"
    R"("paused":false,"autostart":false,"last_check":null,"saved_path":null,"saved_mode":null,)"
    R"("saved_excluded":[],"recent":[],"progress":null,"upload_new_only":false,)"
    R"("saved_upload_new_only":false,"daemon_version":"","problems":[],)"
    R"("signed_out_reason":null,"restoring_as":null,"restore_retrying":false)";

// Every field gets a value other than its default, so a field that the writer or a reader forgets
// shows up as a difference. A new status field should be set here too, or these tests could miss
// it.
DaemonStatus full_status() {
  DaemonStatus s;
  s.logged_in_as = "ann@example.com";
  s.remembered = true;
  s.syncing_path = "/home/ann/Vandu";
  s.mode = SyncMode::BackupOnly;
  s.note = "Up to date";
  s.sync_status = SyncStatus::StorageFull;
  s.plan_name = "Free";
  // The largest 64-bit value, 18446744073709551615, fits neither a signed 64-bit integer nor a
  // double exactly, so a detour through either would change it.
  s.quota_bytes = std::numeric_limits<std::uint64_t>::max();
  // Zero is a set value here: it must be written as 0, whereas an unset count is written as null.
  s.used_bytes = 0;
  s.excluded = {"Photos"};
  s.paused = true;
  s.autostart = true;
  s.last_check = 1700000000;
  s.saved_path = "/home/ann/Vandu";
  s.saved_mode = SyncMode::DownloadOnly;
  s.saved_excluded = {"a", "b/c"};
  // One entry has no detail and the other has one, so both the null and the text form of that key
  // are covered.
  s.recent = {{1700000001, ActivityKind::Uploaded, "a.txt", std::nullopt},
              {1700000000, ActivityKind::Moved, "b", "from c"}};
  // The values are positional, in the order of the record's members: verb, done, total, current,
  // the two byte counts, active, partial_permille and since. Nearly all numbers differ, so that
  // two swapped fields would change the text.
  s.progress = ProgressInfo{"Uploading", 1, 3, "a.txt", 10, 20, 1, 500, 1699999999};
  s.upload_new_only = true;
  s.saved_upload_new_only = true;
  s.daemon_version = "0.1.1";
  s.problems = {{5, ActivityKind::Error, "bad:name", "The disk is full"}};
  s.signed_out_reason = "gone";
  s.restoring_as = "bob@example.com";
  s.restore_retrying = true;
  return s;
}

// Each kind of reply is compared as a complete string. A default folder check still writes problem
// as null and warnings as an empty list, and a default status still writes all of its keys.
TEST(ResponseWriter, WritesResultFirstThenEveryFieldInOrder) {
  EXPECT_EQ(response_text(OkResponse{}), R"({"result":"ok"})");
  EXPECT_EQ(response_text(TotpRequiredResponse{}), R"({"result":"totp_required"})");
  EXPECT_EQ(response_text(ErrorResponse{"log in first"}),
            R"({"result":"error","message":"log in first"})");
  EXPECT_EQ(response_text(FoldersResponse{{"A", "B"}}),
            R"({"result":"folders","names":["A","B"]})");
  EXPECT_EQ(response_text(FolderCheckResponse{}),
            R"({"result":"folder_check","problem":null,"warnings":[]})");
  EXPECT_EQ(response_text(FolderCheckResponse{"no", {"w1", "w2"}}),
            R"({"result":"folder_check","problem":"no","warnings":["w1","w2"]})");
  EXPECT_EQ(response_text(DaemonStatus{}),
            std::string(R"({"result":"status",)") + kDefaultStatusKeys + "}");
}

// The literal fixes the key order of the status and of the records nested in it. Reading it back
// then shows that no field is lost or altered between writer and reader.
TEST(ResponseWriter, WritesTheFullStatusAndItsRecordsInOrder) {
  EXPECT_EQ(
      response_text(full_status()),
      R"({"result":"status","logged_in_as":"ann@example.com","remembered":true,)"
      R"("syncing_path":"/home/ann/Vandu","mode":"backup_only","note":"Up to date",)"
      R"("sync_status":"storage_full","plan_name":"Free","quota_bytes":18446744073709551615,)"
      R"("used_bytes":0,"excluded":["Photos"],"paused":true,"autostart":true,)"
      R"("last_check":1700000000,"saved_path":"/home/ann/Vandu","saved_mode":"download_only",)"
      R"("saved_excluded":["a","b/c"],)"
      R"("recent":[{"at":1700000001,"kind":"uploaded","path":"a.txt","detail":null},)"
      R"({"at":1700000000,"kind":"moved","path":"b","detail":"from c"}],)"
      R"("progress":{"verb":"Uploading","done":1,"total":3,"current":"a.txt",)"
      R"("current_bytes_done":10,"current_bytes_total":20,"active":1,"partial_permille":500,)"
      R"("since":1699999999},"upload_new_only":true,"saved_upload_new_only":true,)"
      R"("daemon_version":"0.1.1","problems":[{"at":5,"kind":"error","path":"bad:name",)"
      R"("detail":"The disk is full"}],"signed_out_reason":"gone",)"
      R"("restoring_as":"bob@example.com","restore_retrying":true})");
  auto back = read_response(response_text(full_status()));
  ASSERT_TRUE(back) << back.error();
  // The expected value is wrapped in Response because the reader returns a variant; the comparison
  // also fails if another alternative came back.
  EXPECT_EQ(*back, Response(full_status()));
}

// A file name may hold any bytes, but the strict reader refuses JSON that is not UTF-8. Without
// the replacement, one odd name would make the whole status unreadable.
TEST(ResponseWriter, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  DaemonStatus status;
  status.syncing_path = "/home/ann/\xff\xfeold";
  status.problems = {{1, ActivityKind::Error, "caf\xe9.txt", "bad \xc3"}};
  const std::string text = response_text(status);
  auto back = read_response(text);
  ASSERT_TRUE(back) << back.error();
  // std::get throws if the reply was read as another kind, which fails the test rather than
  // reading the wrong alternative.
  const auto& read = std::get<DaemonStatus>(*back);
  // FF and FE can never occur in UTF-8, so each gets its own replacement character. The lone E9
  // and the C3 cut off at the end of its text become one each, and the characters after them are
  // kept.
  EXPECT_EQ(read.syncing_path, "/home/ann/\ufffd\ufffdold");
  EXPECT_EQ(read.problems.at(0).path, "caf\ufffd.txt");
  EXPECT_EQ(read.problems.at(0).detail, "bad \ufffd");
}

// The fast reader returns nullopt instead of an error text. It has to decline whatever the strict
// reader would refuse, such as a missing or repeated remembered or a negative count, because
// accepting it would hide the error.
TEST(ResponseReader, ACleanStatusIsReadWithoutAValueTree) {
  const std::string text = response_text(full_status());
  EXPECT_EQ(read_status_quickly(text), full_status());
  // Of the status fields only remembered is required, so this short text gives a status equal to a
  // default one.
  EXPECT_EQ(read_status_quickly(R"({"result":"status","remembered":false})"), DaemonStatus{});
  // Anything else is left to the strict reader.
  for (const char* other : {R"({"result":"ok"})", R"({"result":"status"})",
                            R"({"result":"status","remembered":true,"remembered":true})",
                            R"({"result":"status","remembered":true,"used_bytes":-1})", "[]"}) {
    // The first text is a valid reply of another kind and the others are faulty; the fast reader
    // makes no difference between the two.
    EXPECT_EQ(read_status_quickly(other), std::nullopt) << other;
  }
}

// The status as the strict reader alone reads it, which is what it reads when the fast one
// leaves a text to it.
std::expected<DaemonStatus, std::string> read_strictly(std::string_view text) {
  // This goes around read_status_quickly, so a test can see the strict result even for a text that
  // the fast reader accepts.
  const Json value = Json::parse(text);
  auto record = RecordReader::open(value, "internally tagged enum Response", {}, false);
  if (!record) {
    // An error from opening the record is handed on unchanged, so the caller sees the same kind of
    // text as from reading a field.
    return std::unexpected(record.error());
  }
  return read_daemon_status(*record);
}

// Each text goes through both readers and must give the same status. They are separate paths, so a
// field added to only one of them would make the result depend on which reader took the text.
TEST(ResponseReader, BothReadersTakeTheRestoreAndReadAnOlderStatusAsNone) {
  struct Case {
    std::string name;
    std::string text;
    DaemonStatus status;
  };
  // A restore is described by two fields together: restoring_as names the account, and
  // restore_retrying tells waiting for another try from a try under way. The flag left out means
  // the same as false.
  DaemonStatus retrying;
  retrying.restoring_as = "ann@example.com";
  retrying.restore_retrying = true;
  DaemonStatus under_way;
  under_way.restoring_as = "ann@example.com";
  // An older service writes every key but the last two.
  const std::string_view restore_keys =
      R"(,"restoring_as":"bob@example.com","restore_retrying":true)";
  std::string older_text = response_text(full_status());
  // The search must succeed before the erase, because erasing at npos throws std::out_of_range. It
  // fails if the writer's order or the values in full_status change.
  ASSERT_NE(older_text.find(restore_keys), std::string::npos);
  // The erased piece starts with the comma before restoring_as and ends before the closing brace,
  // so what remains is still valid JSON.
  older_text.erase(older_text.find(restore_keys), restore_keys.size());
  DaemonStatus older = full_status();
  older.restoring_as.reset();
  older.restore_retrying = false;

  // Every row carries remembered, without which both readers would turn the text down. The second
  // row also puts result after another key, so the fast reader may not count on the tag coming
  // first.
  const Case cases[] = {
      {"waiting to try again",
       R"({"result":"status","remembered":false,"restoring_as":"ann@example.com",)"
       R"("restore_retrying":true})",
       retrying},
      {"the first try under way",
       R"({"restore_retrying":false,"result":"status","restoring_as":"ann@example.com",)"
       R"("remembered":false})",
       under_way},
      {"no retry flag",
       R"({"result":"status","remembered":false,"restoring_as":"ann@example.com"})", under_way},
      {"none", R"({"result":"status","remembered":false,"restoring_as":null})", DaemonStatus{}},
      {"an older service", older_text, older},
  };
  for (const Case& c : cases) {
    // The trace adds the row's name to any failure below, which the long status texts would
    // otherwise make hard to tell apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_status_quickly(c.text), c.status);
    auto strict = read_strictly(c.text);
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_EQ(*strict, c.status);
  }
}

// Keys that do not belong to the reply are skipped without a look at their type: an ok reply with
// names set to 5 is still ok.
TEST(ResponseReader, AcceptsMissingKeysWithTheirDefaults) {
  struct Case {
    std::string text;
    Response response;
  };
  DaemonStatus remembered_only;
  remembered_only.remembered = true;
  DaemonStatus old_service = full_status();
  old_service.daemon_version = "";
  std::string old_text = response_text(full_status());
  // The 25 characters removed include the comma after the value, so the neighbouring keys stay
  // correctly separated. If the version in full_status changes, this search text has to follow, or
  // replace throws on npos.
  old_text.replace(old_text.find(R"("daemon_version":"0.1.1",)"),
                   std::string_view(R"("daemon_version":"0.1.1",)").size(), "");
  // An activity kind the reader does not know becomes Other instead of failing the whole status.
  // Unknown values of mode and sync_status are treated differently: they are refused.
  DaemonStatus odd_kind;
  odd_kind.recent = {{1, ActivityKind::Other, "p", std::nullopt}};
  // Verb, done and total are the required progress fields; the others keep the values of a default
  // ProgressInfo.
  DaemonStatus short_progress;
  short_progress.progress = ProgressInfo{};
  short_progress.progress->verb = "Downloading";
  short_progress.progress->done = 2;
  short_progress.progress->total = 5;
  // This is the upper edge of the range. One more, 18446744073709551616, no longer fits an integer
  // and is refused in the next table as a floating point number.
  DaemonStatus huge;
  huge.quota_bytes = std::numeric_limits<std::uint64_t>::max();

  const Case cases[] = {
      {R"({"result":"ok"})", OkResponse{}},
      {R"({"message":"x","result":"ok","names":5})", OkResponse{}},
      {R"({"result":"totp_required","anything":[null]})", TotpRequiredResponse{}},
      {R"({"message":"Wrong email or password.","result":"error"})",
       ErrorResponse{"Wrong email or password."}},
      {R"({"result":"folders","names":[]})", FoldersResponse{}},
      {R"({"result":"folder_check"})", FolderCheckResponse{}},
      {R"({"result":"folder_check","problem":null,"warnings":["w"]})",
       FolderCheckResponse{std::nullopt, {"w"}}},
      {R"({"result":"status","remembered":true})", remembered_only},
      {R"({"remembered":true,"result":"status","unknown":{"a":1}})", remembered_only},
      {old_text, old_service},
      {R"({"result":"status","remembered":false,"recent":[{"at":1,"kind":"teleported","path":"p"}]})",
       odd_kind},
      {R"({"result":"status","remembered":false,"progress":{"verb":"Downloading","done":2,"total":5}})",
       short_progress},
      {R"({"result":"status","remembered":false,"quota_bytes":18446744073709551615})", huge},
  };
  for (const auto& c : cases) {
    auto read = read_response(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.response) << c.text;
  }
}

// Null is not the same as a missing key: paused may be absent and is then false, but a null there
// is refused. Only fields that are optional in the record, such as restoring_as, take null.
TEST(ResponseReader, RefusesWithTheReadersTexts) {
  const std::string kinds =
      "unknown variant, expected one of `ok`, `totp_required`, `error`, `status`, `folders`, "
      "`folder_check` for key `result`";
  struct Case {
    std::string text;
    std::string error;
  };
  // Errors inside a nested record name both the key and the record. For done the limit is 32 bits,
  // so 4294967296, one above the largest u32, is refused. Duplicate keys are refused even inside
  // values under unknown keys, and are reported without the name of the record around them. In the
  // last row the byte FF is the 46th character, which is the column given.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected internally tagged enum Response"},
      {R"({"message":"x"})", "missing field `result`"},
      {R"({"result":"ok","result":"ok"})", "duplicate field `result`"},
      {R"({"result":"OK"})", kinds},
      {R"({"result":"error"})", "missing field `message`"},
      {R"({"result":"folders"})", "missing field `names`"},
      {R"({"result":"folders","names":[1]})",
       "invalid type: integer, expected a string for key `names`"},
      {R"({"result":"status"})", "missing field `remembered`"},
      {R"({"result":"status","remembered":null})",
       "invalid type: null, expected a boolean for key `remembered`"},
      {R"({"result":"status","remembered":true,"remembered":true})",
       "duplicate field `remembered`"},
      {R"({"result":"status","remembered":true,"quota_bytes":18446744073709551616})",
       "invalid type: floating point, expected u64 for key `quota_bytes`"},
      {R"({"result":"status","remembered":true,"used_bytes":-1})",
       "invalid value: negative integer, expected u64 for key `used_bytes`"},
      {R"({"result":"status","remembered":true,"last_check":1.5})",
       "invalid type: floating point, expected u64 for key `last_check`"},
      {R"({"result":"status","remembered":true,"mode":"Sync"})",
       "unknown variant, expected one of `sync`, `download_only`, `backup_only` for key `mode`"},
      {R"({"result":"status","remembered":true,"sync_status":"busy"})",
       "unknown variant, expected one of `idle`, `syncing`, `paused`, `storage_full`, "
       "`over_limit`, `error` for key `sync_status`"},
      {R"({"result":"status","remembered":true,"daemon_version":null})",
       "invalid type: null, expected a string for key `daemon_version`"},
      {R"({"result":"status","remembered":true,"paused":null})",
       "invalid type: null, expected a boolean for key `paused`"},
      {R"({"result":"status","remembered":false,"restoring_as":7})",
       "invalid type: integer, expected a string or null for key `restoring_as`"},
      {R"({"result":"status","remembered":false,"restoring_as":"a","restoring_as":"b"})",
       "duplicate field `restoring_as`"},
      {R"({"result":"status","remembered":false,"restore_retrying":null})",
       "invalid type: null, expected a boolean for key `restore_retrying`"},
      {R"({"result":"status","remembered":true,"recent":[{"at":1,"kind":"uploaded"}]})",
       "missing field `path` in `recent`"},
      {R"({"result":"status","remembered":true,"problems":[{"at":1,"kind":7,"path":"p"}]})",
       "invalid type: integer, expected variant identifier for key `kind` in `problems`"},
      {R"({"result":"status","remembered":true,"progress":{"verb":"v","done":-1,"total":1}})",
       "invalid value: negative integer, expected u32 for key `done` in `progress`"},
      {R"({"result":"status","remembered":true,"progress":{"verb":"v","done":4294967296,"total":1}})",
       "invalid value: integer, expected u32 for key `done` in `progress`"},
      {R"({"result":"status","remembered":true,"progress":{"done":1,"total":1}})",
       "missing field `verb` in `progress`"},
      {R"({"result":"status","remembered":true,"progress":[]})",
       "invalid type: sequence, expected struct ProgressInfo in `progress`"},
      {R"({"result":"ok"} {})", "trailing characters at line 1 column 17"},
      {R"({"result":"status","remembered":true} {})", "trailing characters at line 1 column 39"},
      {R"({"result":"status","remembered":true,"future":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"({"result":"status","remembered":true,"recent":[{"at":1,"kind":"moved","path":"p",)"
       R"("path":"q"}]})",
       "duplicate field `path`"},
      {R"({"result":"status","remembered":true,"recent":[{"at":1,"kind":"moved","path":"p",)"
       R"("x":[{"b":1,"b":1}]}]})",
       "duplicate field `b`"},
      {"{\"result\":\"status\",\"remembered\":true,\"note\":\"\xff\"}",
       "syntax error at line 1 column 46"},
  };
  for (const auto& c : cases) {
    auto read = read_response(c.text);
    ASSERT_FALSE(read) << c.text;
    // The fast reader has no error texts of its own, so for a faulty status these come from the
    // strict reader, and the row also shows that the fast one did not accept the text first.
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vandu
