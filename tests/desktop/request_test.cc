// Pipe requests: the writer's exact text and key order, and the strict reader as tables of
// accepted and refused lines with the reader's texts.
#include "desktop/request.h"

#include <gtest/gtest.h>

namespace vandu {
namespace {

// Each row works both ways: its text is the writer's exact output, and read back it must give an
// equal request. An optional that is not set is written as null and an empty list as [], so keys
// are not dropped when they hold nothing.
TEST(RequestWriter, WritesCmdFirstThenEveryFieldInOrder) {
  struct Case {
    Request request;
    const char* text;
  };
  // There is a row for every command name the reader lists in its unknown-variant text, so a new
  // request kind needs a row here as well as a name in that text.
  const Case cases[] = {
      {LoginRequest("https://s", "a@b", "pw", std::nullopt, false),
       R"({"cmd":"login","server":"https://s","email":"a@b","password":"pw","code":null,)"
       R"("remember":false})"},
      {LoginRequest("https://s", "a@b", "pw", "123456", true),
       R"({"cmd":"login","server":"https://s","email":"a@b","password":"pw","code":"123456",)"
       R"("remember":true})"},
      {LogoutRequest{}, R"({"cmd":"logout"})"},
      {MountRequest{"/home/ann/Vandu", SyncMode::BackupOnly, {}, true, false},
       R"({"cmd":"mount","local_path":"/home/ann/Vandu","mode":"backup_only","excluded":[],)"
       R"("upload_new_only":true,"confirmed":false})"},
      {MountRequest{"/p", SyncMode::Sync, {"Photos", "a/b"}, false, true},
       R"({"cmd":"mount","local_path":"/p","mode":"sync","excluded":["Photos","a/b"],)"
       R"("upload_new_only":false,"confirmed":true})"},
      {CheckFolderRequest{"/p", SyncMode::DownloadOnly},
       R"({"cmd":"check_folder","local_path":"/p","mode":"download_only"})"},
      {ListFoldersRequest{""}, R"({"cmd":"list_folders","path":""})"},
      {UnmountRequest{}, R"({"cmd":"unmount"})"},
      {ResolveGuardRequest{}, R"({"cmd":"resolve_guard"})"},
      {AcceptDeletionsRequest{}, R"({"cmd":"accept_deletions"})"},
      {SyncNowRequest{}, R"({"cmd":"sync_now"})"},
      {PauseRequest{}, R"({"cmd":"pause"})"},
      {ResumeRequest{}, R"({"cmd":"resume"})"},
      {SetAutostartRequest{true}, R"({"cmd":"set_autostart","enabled":true})"},
      {StatusRequest{}, R"({"cmd":"status"})"},
      {ShutdownRequest{}, R"({"cmd":"shutdown"})"},
  };
  for (const auto& c : cases) {
    // The comparison is on the whole string, so a changed key order or an added space fails even
    // where the JSON would mean the same.
    EXPECT_EQ(request_text(c.request), c.text);
    auto back = read_request(c.text);
    // ASSERT leaves the test at the first text that is refused, because dereferencing a result
    // that holds an error is undefined behaviour.
    ASSERT_TRUE(back) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.request) << c.text;
  }
}

TEST(RequestWriter, NonAsciiTextIsWrittenAsItIsAndControlCharactersEscaped) {
  // The accented letters pass through as their UTF-8 bytes, while the line feed becomes a
  // backslash and an n. A raw line feed would split the request in two for a reader that takes
  // messages line by line.
  EXPECT_EQ(request_text(ListFoldersRequest{"Fotos/\u00c9t\u00e9\n"}),
            "{\"cmd\":\"list_folders\",\"path\":\"Fotos/\u00c9t\u00e9\\n\"}");
  // A folder name that is not UTF-8 is written with a replacement character.
  const std::string text = request_text(CheckFolderRequest{"/home/ann/caf\xe9", SyncMode::Sync});
  // The byte E9 opens a three-byte UTF-8 sequence that nothing follows, so it becomes one U+FFFD.
  // Writing and reading such a path therefore does not give back the original bytes, and the
  // expected request differs from the one written.
  EXPECT_EQ(read_request(text), Request(CheckFolderRequest{"/home/ann/caf\ufffd", SyncMode::Sync}));
}

// The length is passed to the string constructor because a plain C string would end at the NUL. It
// is 15 bytes for /home/ann/Vandu, 1 for the NUL and 13 for the rest, 29 in all; change the text
// and the number has to change with it.
TEST(RequestReader, APathHoldingANulKeepsItWhole) {
  // The folder checks refuse such a path; cut at the NUL, it would name another folder.
  const std::string path("/home/ann/Vandu\0/../../../etc", 29);
  EXPECT_EQ(
      read_request(R"({"cmd":"check_folder","local_path":"/home/ann/Vandu\u0000/../../../etc",)"
                   R"("mode":"sync"})"),
      Request(CheckFolderRequest{path, SyncMode::Sync}));
  // The same path also has to survive the writer, which would lose everything after the NUL if it
  // went through a C string on the way.
  EXPECT_EQ(read_request(request_text(MountRequest{path, SyncMode::Sync, {}, false, true})),
            Request(MountRequest{path, SyncMode::Sync, {}, false, true}));
}

// Only some fields may be left out: a login without code, and a mount without excluded,
// upload_new_only or confirmed. The fields that must be present have their rows in the table of
// refusals.
TEST(RequestReader, AcceptsKeysInAnyOrderWithDefaultsAndUnknownKeys) {
  struct Case {
    const char* text;
    Request request;
  };
  // For code, a missing key and null both read as no value, but an empty string stays an empty
  // string, so the two cannot be merged.
  const Case cases[] = {
      {R"({"cmd":"status"})", StatusRequest{}},
      {R"({"cmd":"status","extra":[1,{"x":null}]})", StatusRequest{}},
      {R"({"other":true,"cmd":"shutdown"})", ShutdownRequest{}},
      {" \t{\"cmd\":\"pause\"}", PauseRequest{}},
      {R"({"remember":true,"password":"pw","email":"a@b","server":"https://s","cmd":"login"})",
       LoginRequest("https://s", "a@b", "pw", std::nullopt, true)},
      {R"({"cmd":"login","server":"s","email":"e","password":"p","code":null,"remember":false})",
       LoginRequest("s", "e", "p", std::nullopt, false)},
      {R"({"cmd":"login","server":"s","email":"e","password":"p","code":"","remember":false})",
       LoginRequest("s", "e", "p", "", false)},
      {R"({"cmd":"mount","local_path":"/p","mode":"download_only"})",
       MountRequest{"/p", SyncMode::DownloadOnly, {}, false, false}},
      {R"({"cmd":"mount","local_path":"/p","mode":"sync","unknown":1,"excluded":["x"]})",
       MountRequest{"/p", SyncMode::Sync, {"x"}, false, false}},
      {R"({"cmd":"set_autostart","enabled":false})", SetAutostartRequest{false}},
  };
  for (const auto& c : cases) {
    auto read = read_request(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.request) << c.text;
  }
}

// The texts are compared in full, so they are part of the reader's contract. When several fields
// are missing, the one named is the first in the writer's order: a bare mount reports local_path,
// not mode.
TEST(RequestReader, RefusesWithTheReadersTexts) {
  const std::string kinds =
      "unknown variant, expected one of `login`, `logout`, `mount`, `check_folder`, "
      "`list_folders`, `unmount`, `resolve_guard`, `accept_deletions`, `sync_now`, `pause`, "
      "`resume`, `set_autostart`, `status`, `shutdown` for key `cmd`";
  const std::string modes =
      "unknown variant, expected one of `sync`, `download_only`, `backup_only` for key `mode`";
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1. The object {"cmd":"status"} is 16 characters, so a second object right
  // behind it is reported at column 17, and an x after a space at column 18. A text that ends too
  // early reports its own length: 15 without the closing brace, 0 when empty.
  const Case cases[] = {
      {R"("status")", "invalid type: string, expected internally tagged enum Request"},
      {"null", "invalid type: null, expected internally tagged enum Request"},
      {R"(["status"])", "invalid type: sequence, expected internally tagged enum Request"},
      {"{}", "missing field `cmd`"},
      {R"({"cmd":"status","cmd":"status"})", "duplicate field `cmd`"},
      {R"({"cmd":"Status"})", kinds},
      {R"({"cmd":"STATUS"})", kinds},
      {R"({"cmd":5})", "invalid type: integer, expected variant identifier for key `cmd`"},
      {R"({"cmd":"login","server":"s","email":"e","password":"p"})", "missing field `remember`"},
      {R"({"cmd":"login"})", "missing field `server`"},
      {R"({"cmd":"login","server":"s","email":7,"password":"p","remember":true})",
       "invalid type: integer, expected a string for key `email`"},
      {R"({"cmd":"login","server":"s","email":"e","password":"p","remember":"yes"})",
       "invalid type: string, expected a boolean for key `remember`"},
      {R"({"cmd":"login","server":"s","email":"e","password":"p","code":5,"remember":true})",
       "invalid type: integer, expected a string or null for key `code`"},
      {R"({"cmd":"login","server":"s","email":"e","email":"f","password":"p","remember":true})",
       "duplicate field `email`"},
      {R"({"cmd":"mount","local_path":"/p","mode":"Sync"})", modes},
      {R"({"cmd":"mount","local_path":"/p","mode":null})",
       "invalid type: null, expected variant identifier for key `mode`"},
      {R"({"cmd":"mount","mode":"sync"})", "missing field `local_path`"},
      {R"({"cmd":"mount"})", "missing field `local_path`"},
      {R"({"cmd":"mount","local_path":"/p"})", "missing field `mode`"},
      {R"({"cmd":"mount","local_path":"/p","mode":"sync","excluded":["a",1]})",
       "invalid type: integer, expected a string for key `excluded`"},
      {R"({"cmd":"mount","local_path":"/p","mode":"sync","excluded":"a"})",
       "invalid type: string, expected a sequence for key `excluded`"},
      {R"({"cmd":"mount","local_path":"/p","mode":"sync","confirmed":1})",
       "invalid type: integer, expected a boolean for key `confirmed`"},
      {R"({"cmd":"check_folder","local_path":"/p"})", "missing field `mode`"},
      {R"({"cmd":"list_folders"})", "missing field `path`"},
      {R"({"cmd":"set_autostart"})", "missing field `enabled`"},
      {R"({"cmd":"status"}{"cmd":"status"})", "trailing characters at line 1 column 17"},
      {R"({"cmd":"status"} x)", "trailing characters at line 1 column 18"},
      {R"({"cmd":"status")", "EOF while parsing a value at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto read = read_request(c.text);
    // A text that is accepted by mistake has to stop the test here, since asking a successful
    // result for its error is undefined behaviour.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(RequestReader, AValueNestedOneHundredThousandDeepIsSkippedSafely) {
  // The brackets balance, so the text is valid JSON and has to be accepted. A parser, or a value
  // tree's cleanup, that used one call per level could run out of stack at this depth.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(read_request(R"({"cmd":"status","x":)" + deep + "}"), Request(StatusRequest{}));
}

// The rows put the password where an error message might pick it up: in a field of the wrong type,
// inside an array, as the command name, and just before a syntax error. This is why the
// unknown-variant text lists the accepted names but not the one received.
TEST(RequestReader, ErrorsNeverQuoteASecret) {
  for (
      const char* text : {
          R"({"cmd":"login","server":"s","email":"e","password":"hunter2","remember":"hunter2"})",
          R"({"cmd":"login","server":"s","email":"e","password":"hunter2","code":123,"remember":1})",
          R"({"cmd":"login","server":"s","email":"e","password":["hunter2"],"remember":true})",
          R"({"cmd":"hunter2","password":"hunter2"})",
          R"({"cmd":"login","password":"hunter2" "remember":true})",
      }) {
    auto read = read_request(text);
    ASSERT_FALSE(read) << text;
    // Only the absence of the word is checked, not the wording, so these rows hold for any error
    // text that does not repeat input.
    EXPECT_EQ(read.error().find("hunter2"), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace vandu
