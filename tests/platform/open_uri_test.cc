// Opening pages, folders and text files through GIO, with a default application of the test's
// own that records each address it is given.
#include "platform/desktop/open_uri.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/default_opener.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

namespace fs = std::filesystem;

using testing::DefaultOpener;

TEST(WebPageUriTest, OnlyHttpsAndLoopbackHttpAreOpened) {
  // Each pair holds the address given and the URI expected back. The scheme comes back in lower
  // case ("HTTPS" as "https") while the host keeps its spelling ("LocalHost"), so the loopback
  // check has to ignore case without rewriting the host.
  const std::pair<const char*, const char*> opened[] = {
      {"https://vandu.example", "https://vandu.example"},
      {"HTTPS://vandu.example/welcome?from=tray", "https://vandu.example/welcome?from=tray"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"http://[::1]:5000/", "http://[::1]:5000/"},
      {"http://localhost/", "http://localhost/"},
      {"http://LocalHost:9/", "http://LocalHost:9/"},
      // What a shell would act on stays text, and what may not stand in an address is encoded.
      {"https://vandu.example/?q=$(touch x);`id`",
       "https://vandu.example/?q=$(touch%20x);%60id%60"},
      {"https://vandu.example/a\nb", "https://vandu.example/a%0Ab"},
  };
  for (const auto& [address, uri] : opened) {
    auto result = web_page_uri(address);
    ASSERT_TRUE(result) << address << ": " << result.error();
    EXPECT_EQ(*result, uri);
  }
  const char* refused[] = {
      "http://vandu.example/",
      "http://127.0.0.1.vandu.example/",
      "http://localhost.vandu.example/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://vandu.example/",
      "vandu.example",
      "https://",
      "https:",
      "",
  };
  for (const char* address : refused) {
    EXPECT_FALSE(web_page_uri(address)) << address;
  }
  // The two messages keep apart a well-formed address that the rule refuses and a text without a
  // scheme, which is no web address at all.
  EXPECT_EQ(web_page_uri("http://vandu.example").error(),
            "only https addresses are opened (plain http only for 127.0.0.1, [::1] and "
            "localhost)");
  EXPECT_EQ(web_page_uri("vandu.example").error(), "not a valid web address");
}

TEST_F(DefaultOpener, APageOpensWithTheDefaultBrowserAsOneArgument) {
  // The refused address comes first, and the comparison below takes the whole list, so an entry
  // for it would make the test fail.
  EXPECT_FALSE(open_web_page("http://vandu.example/"));
  const auto opened = open_web_page("https://vandu.example/?q=$(touch x);`id`");
  ASSERT_TRUE(opened) << opened.error();
  // The space becomes %20 and each backtick %60, while $, the parentheses and the semicolon stay.
  // One list entry shows that the address was not split at the space.
  EXPECT_EQ(wait_for_opened(1),
            std::vector<std::string>{"https://vandu.example/?q=$(touch%20x);%60id%60"});
}

TEST_F(DefaultOpener, AFolderOpensAsItsFileUri) {
  const testing::TempFolder folder;
  // The space and the two UTF-8 bytes of one letter cannot stand unencoded in a URI. The recorded
  // line is therefore turned back into a path before it is compared.
  const fs::path synced = folder / "My Vandu \xc3\xbc";
  fs::create_directory(synced);
  std::ofstream(folder / "notes.txt") << "text";

  // A missing folder gives the system's message, the other two refusals their own. All three come
  // before the valid call, whose address must then be the only one recorded.
  EXPECT_EQ(open_folder(folder / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(open_folder(folder / "notes.txt").error(), "not a folder");
  EXPECT_EQ(open_folder("relative/folder").error(), "not an absolute path");

  const auto opened = open_folder(synced);
  ASSERT_TRUE(opened) << opened.error();
  const auto lines = wait_for_opened(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(local_path_of(lines[0]), synced) << lines[0];
}

TEST_F(DefaultOpener, ATextFileOpensInTheTextEditorEvenBeforeItExists) {
  const testing::TempFolder folder;
  const fs::path log = folder / "syncd-2026-03-02.log";
  std::ofstream(log) << "[1767225600] signed in\n";
  // A missing file is accepted further down, but something that does exist under the name must be
  // a regular file.
  EXPECT_EQ(open_text_file(folder.path()).error(), "not a regular file");
  EXPECT_EQ(open_text_file("syncd.log").error(), "not an absolute path");

  ASSERT_TRUE(open_text_file(log));
  ASSERT_TRUE(open_text_file(folder / "syncd.log"));  // the editor says that it is missing
  // The two editors may start in either order.
  std::vector<std::optional<fs::path>> opened;
  // local_path_of gives an optional, which is kept as it is: an empty one equals neither path and
  // fails the comparison.
  for (const std::string& line : wait_for_opened(2)) {
    opened.push_back(local_path_of(line));
  }
  EXPECT_THAT(opened, ::testing::UnorderedElementsAre(log, folder / "syncd.log"));
}

}  // namespace
}  // namespace vandu::platform
