/*
 * Runs the thumbnail helper, and small shell scripts in its place, through run_thumbnailer and
 * checks the two things it returns: the JPEG bytes, if there are any, and how the process ended,
 * if one was started. Each input is a file in a temporary folder, and a preview is decoded again
 * to compare its size. The last test goes the whole way: the helper becomes the session's
 * thumbnail maker, a photo is uploaded, and the preview stored on the server is opened with the
 * file's key.
 */
#include "syncd/shell_thumbnail.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/crypto/sealed.h"
#include "core/upload/upload.h"
#include "tests/support/signed_in.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_pictures.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build has to define this macro as the path of the helper program.
const fs::path kHelper = VANDU_THUMBNAILER;

class ShellThumbnailTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& data) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  // A stand-in helper: a shell script.
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = write(name, "#!/bin/sh\n" + body + "\n");
    // A file made by an ofstream has no execute permission, and without it the script could not be
    // started.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  platform::testing::TempFolder folder_;
};

TEST_F(ShellThumbnailTest, PhotoGetsAPreviewFromTheHelper) {
  const fs::path photo =
      write("photo.jpg", testing::encode_picture(
                             testing::solid_picture(4000, 3000, {90, 60, 30, 255}, false), "jpeg"));
  const ThumbnailerRun run = run_thumbnailer(kHelper, photo);
  ASSERT_TRUE(run.status);
  EXPECT_TRUE(run.status->success());
  ASSERT_TRUE(run.jpeg);
  const auto preview = testing::decode_picture(to_string(*run.jpeg));
  ASSERT_TRUE(preview);
  // The longer side comes down to 400 and the proportions stay: 4000 by 3000 divided by 10 gives
  // 400 by 300.
  EXPECT_EQ(preview->width, 400);
  EXPECT_EQ(preview->height, 300);
}

// Whatever the file holds, the helper ends by itself, within its limits, without a preview.
TEST_F(ShellThumbnailTest, HostileFilesGetNoPreviewAndTheHelperEndsCleanly) {
  const std::string jpeg = testing::encode_picture(testing::noise_picture(800, 600, 7), "jpeg");
  // The names all look like pictures, so the content has to decide: an SVG drawing, the first
  // third of a real JPEG, a PNG claiming 100000 by 100000 (ten thousand million) pixels, and no
  // bytes at all.
  const struct {
    const char* name;
    std::string data;
  } files[] = {
      {"drawing.jpg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>"},
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 3)},
      {"huge.png", testing::png_claiming_size(100000, 100000)},
      {"empty.png", ""},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const ThumbnailerRun run = run_thumbnailer(kHelper, write(file.name, file.data));
    EXPECT_FALSE(run.jpeg);
    ASSERT_TRUE(run.status);
    // Ending with code 1 is a refusal by the helper itself; a signal would mean that it crashed or
    // was killed.
    EXPECT_TRUE(run.status->exited) << "signal " << run.status->signal;
    EXPECT_EQ(run.status->code, 1);
  }
}

TEST_F(ShellThumbnailTest, OnlyRegularFilesAreHandedToTheHelper) {
  const fs::path photo =
      write("photo.png",
            testing::encode_picture(testing::solid_picture(10, 10, {1, 2, 3, 255}, false), "png"));
  fs::create_symlink(photo, folder_ / "link.png");
  fs::create_directory(folder_ / "folder.png");
  // The same photo works when given directly, so the link to it below is refused for being a link
  // and not for its content.
  EXPECT_TRUE(run_thumbnailer(kHelper, photo).jpeg);
  for (const char* name : {"link.png", "folder.png", "missing.png"}) {
    const ThumbnailerRun run = run_thumbnailer(kHelper, folder_ / name);
    EXPECT_FALSE(run.jpeg) << name;
    EXPECT_FALSE(run.status) << name << ": the helper was started";
  }
  EXPECT_FALSE(run_thumbnailer(folder_ / "no-helper", photo).jpeg);
}

TEST_F(ShellThumbnailTest, HelperIsEndedAtTheDeadlineAndItsOutputIsCapped) {
  const fs::path photo = write("photo.png", "x");
  // `exec` puts sleep in the place of the shell, so the process killed after 200 ms is the sleep
  // itself and no child is left behind holding the output open.
  const ThumbnailerRun slow = run_thumbnailer(script("slow", "exec sleep 60"), photo, 200ms);
  EXPECT_FALSE(slow.jpeg);
  ASSERT_TRUE(slow.status);
  EXPECT_EQ(slow.status->signal, SIGKILL);

  // The 700000 bytes exceed the cap on output, and the result is then no preview at all, not a
  // shortened one.
  const ThumbnailerRun flood = run_thumbnailer(script("flood", "head -c 700000 /dev/zero"), photo);
  EXPECT_FALSE(flood.jpeg);
  // The exit code counts before the output: bytes printed by a helper that fails are not used.
  const ThumbnailerRun failing = run_thumbnailer(script("failing", "printf 'jpeg'; exit 1"), photo);
  EXPECT_FALSE(failing.jpeg);
  // `cat` without arguments copies its standard input, so getting the x back shows that the photo
  // reaches the helper there. It also shows that the output is passed on without a check that it
  // is a JPEG.
  const ThumbnailerRun fine = run_thumbnailer(script("fine", "cat"), photo);
  EXPECT_EQ(fine.jpeg, Bytes{'x'});
}

// The maker fits the session: an uploaded photo carries the helper's preview, sealed with the
// file's key.
TEST_F(ShellThumbnailTest, UploadedPhotoCarriesThePreview) {
  testing::ScopedTestServer server;
  const SessionRef session = testing::signed_in_session(server, "photos@example.com");
  ASSERT_TRUE(session);
  // Has to come before the upload, which takes its preview from the maker the session holds.
  session->set_thumbnailer(thumbnail_maker(kHelper));
  const fs::path photo = write(
      "Holiday.JPG", testing::encode_picture(
                         testing::solid_picture(1600, 1200, {20, 40, 80, 255}, false), "jpeg"));
  auto node = upload_file(*session, std::nullopt, photo);
  ASSERT_TRUE(node) << fmt_session_error(node.error());
  auto stored = testing::read_stored_file(server, *session, node->id);
  ASSERT_TRUE(stored);
  auto thumb = server.control().Get("/_test/thumbs/" + node->id);
  ASSERT_TRUE(thumb && thumb->status == 200);
  // The label has to be the one used for sealing: AES-GCM fails to open under another key or
  // label, so success shows that both fit.
  const auto opened = aes_gcm_open(stored->file_key, as_bytes(thumb->body), as_bytes("thumb"));
  ASSERT_TRUE(opened);
  const auto preview = testing::decode_picture(to_string(*opened));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 400);
  EXPECT_EQ(preview->height, 300);
}

}  // namespace
}  // namespace vandu
