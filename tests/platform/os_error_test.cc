/*
 * Checks that an OsError made from an errno value reads as the system's message followed by the
 * number, while a refusal keeps its own wording.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vandu::platform {
namespace {

TEST(OsErrorTest, TextNamesTheSystemMessageAndTheCode) {
  EXPECT_EQ(OsError::from_errno(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(OsError::from_errno(EACCES).text(), "Permission denied (os error 13)");
}

TEST(OsErrorTest, RefusalShowsItsOwnMessageAndKeepsTheCode) {
  // The text gets no "(os error ...)" suffix, yet callers can still branch on the code.
  OsError error = OsError::refusal(EPERM, "/tmp/x is not a private folder: it is a symbolic link");
  EXPECT_EQ(error.code, EPERM);
  EXPECT_EQ(error.text(), "/tmp/x is not a private folder: it is a symbolic link");
}

TEST(OsErrorTest, LastTakesErrno) {
  // Nothing may run between this assignment and last(), since a library call could change errno.
  errno = ENOSPC;
  OsError error = OsError::last();
  EXPECT_EQ(error.code, ENOSPC);
  EXPECT_EQ(error.text(), "No space left on device (os error 28)");
}

TEST(OsErrorTest, UnknownCodeStillReadsAsAnOsError) {
  EXPECT_EQ(OsError::from_errno(99999).text(), "Unknown error 99999 (os error 99999)");
}

}  // namespace
}  // namespace vandu::platform
