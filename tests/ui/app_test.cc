#include "ui/app.h"

#include <gtest/gtest.h>

#include "ui/frame_pacer.h"

namespace vandu::ui {
namespace {

using std::chrono::milliseconds;

TEST(AppTest, StartsOnSignInAndWantsAFrameAtLeastEveryThreeTenthsOfASecond) {
  platform::FakeClock clock;
  App app(clock);
  EXPECT_EQ(app.screen(), Screen::SignIn);
  EXPECT_EQ(app.next_frame_due(), clock.monotonic_now() + milliseconds(300));

  clock.advance(milliseconds(1234));
  EXPECT_LT(app.next_frame_due(), clock.monotonic_now());  // overdue until the next frame
  app.update();
  EXPECT_EQ(app.next_frame_due(), clock.monotonic_now() + milliseconds(300));
  EXPECT_FALSE(app.close_requested());
  app.request_close();
  EXPECT_TRUE(app.close_requested());
}

TEST(FramePacerTest, WaitsForTheDueFrameOnceTheFramesAfterInputAreDrawn) {
  platform::FakeClock clock;
  const platform::MonoTime now = clock.monotonic_now();
  const platform::MonoTime due = now + milliseconds(300);
  FramePacer pacer;
  // The first frames lay the window out without waiting.
  for (int i = 0; i < 1 + kSettleFrames; ++i) {
    EXPECT_EQ(pacer.wait_before_frame(now, due).count(), 0) << i;
    pacer.frame_drawn();
  }
  EXPECT_DOUBLE_EQ(pacer.wait_before_frame(now, due).count(), 0.3);
  EXPECT_EQ(pacer.wait_before_frame(due + milliseconds(5), due).count(), 0);  // overdue

  pacer.note_input();
  for (int i = 0; i < 1 + kSettleFrames; ++i) {
    EXPECT_EQ(pacer.wait_before_frame(now, due).count(), 0) << i;
    pacer.frame_drawn();
  }
  EXPECT_GT(pacer.wait_before_frame(now, due).count(), 0);
}

TEST(FramePacerTest, AFrameThatLooksLikeTheOneShownIsNotPresentedAgain) {
  FramePacer pacer;
  EXPECT_TRUE(pacer.should_present(7));  // the first picture
  EXPECT_FALSE(pacer.should_present(7));
  EXPECT_TRUE(pacer.should_present(8));
  EXPECT_FALSE(pacer.should_present(8));
  pacer.note_repaint();  // exposed or resized: the same picture is shown again, once
  EXPECT_TRUE(pacer.should_present(8));
  EXPECT_FALSE(pacer.should_present(8));
  EXPECT_TRUE(pacer.should_present(7));
}

}  // namespace
}  // namespace vandu::ui
