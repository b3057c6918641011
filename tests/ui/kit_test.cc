// The widget kit drawn in the toolkit without a display: what each widget lays out, what it
// paints in which state, and how it answers the mouse.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "tests/ui/toolkit_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/multiline_field.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/tick_box.h"

namespace vandu::ui {
namespace {

// 0.6 of 255 is 153, the alpha the tests look for on anything drawn between BeginDisabled and
// EndDisabled.
constexpr int kFadedAlpha = 153;  // the toolkit's disabled opacity, 0.6

struct ItemRect {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};

// The toolkit remembers just the latest item, so this has to be called right after the widget in
// question, before another one is laid out. The copy stays usable after the frame, for aiming the
// mouse.
ItemRect last_item() {
  return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

// Long enough to wrap onto at least two lines in the test window, which the hint and card tests
// depend on.
const std::string kLongText =
    "Your password never leaves this device: it only makes the keys that encrypt and decrypt "
    "your files here, and nothing else of it is kept.";

class KitTest : public testing::ToolkitTest {};

TEST_F(KitTest, TickBoxTogglesOnAClickAnywhereOnItsRow) {
  bool ticked = false;
  int changes = 0;
  ItemRect row;
  // The widgets are laid out anew each frame, so one body serves the plain frames and the clicks.
  // It counts the frames in which the tick box reports a change, which must come to one per click.
  const auto body = [&] {
    if (kit::tick_box(ticked, "Remember this device")) {
      ++changes;
    }
    row = last_item();
  };
  // A first frame without a click is needed to learn where the row is.
  frame(body);
  EXPECT_EQ(row.height(), 24);
  // 25 pixels for the box and its gap, then the label measured at size 14; the huge maximum width
  // and the wrap width of 0 keep it on one line.
  EXPECT_NEAR(row.width(),
              25 + ImGui::GetFont()->CalcTextSizeA(14, 1e9, 0, "Remember this device").x, 0.01);
  EXPECT_FALSE(drew_colour(kAccent));  // no mark, no hover

  click(ImVec2(row.max.x - 3, row.centre().y), body);  // on the label's end
  EXPECT_TRUE(ticked);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(drew_colour(kAccent));    // the mark and the hovered outline
  EXPECT_TRUE(drew_colour(kSelected));  // the ticked fill
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);

  click(ImVec2(row.min.x + 8, row.centre().y), body);  // on the box
  EXPECT_FALSE(ticked);
  EXPECT_EQ(changes, 2);
}

TEST_F(KitTest, ADisabledTickBoxShowsItsMarkInMutedTextAndCannotBeToggled) {
  bool ticked = true;
  ItemRect row;
  const auto body = [&] {
    ImGui::BeginDisabled();
    // Checked in each frame the body runs, so the click's own frames are covered too.
    EXPECT_FALSE(kit::tick_box(ticked, "Upload new and changed files only"));
    row = last_item();
    ImGui::EndDisabled();
  };
  frame(body);
  click(row.centre(), body);
  EXPECT_TRUE(ticked);
  EXPECT_TRUE(drew_colour(kMutedText, kFadedAlpha));  // mark and label
  // The colours are looked up at the faded alpha because that is how a disabled widget is drawn; a
  // search at full opacity would find nothing even if the accent mark were there.
  EXPECT_FALSE(drew_colour(kAccent, kFadedAlpha));    // no accent mark, no hover outline
  EXPECT_FALSE(drew_colour(kText, kFadedAlpha));
}

TEST_F(KitTest, ButtonsPaintTheirStateAndAnswerClicks) {
  int primary = 0;
  int secondary = 0;
  ItemRect primary_rect;
  ItemRect secondary_rect;
  const auto body = [&] {
    if (kit::primary_button("Sign in", 200)) {
      ++primary;
    }
    primary_rect = last_item();
    if (kit::secondary_button("Open log", 120)) {
      ++secondary;
    }
    secondary_rect = last_item();
  };
  frame(body);
  EXPECT_EQ(primary_rect.width(), 200);
  EXPECT_EQ(primary_rect.height(), kit::kButtonHeight);
  EXPECT_EQ(secondary_rect.width(), 120);
  EXPECT_TRUE(drew_colour(kStrongAccent));
  EXPECT_TRUE(drew_colour(kOnAccentText));
  EXPECT_TRUE(drew_colour(kField));  // the idle secondary button
  EXPECT_TRUE(drew_colour(kIdleOutline));
  EXPECT_FALSE(drew_colour(kHoverOutline));

  // The mouse position takes effect in the next frame, so each change of state is followed by a
  // frame before its colours are checked.
  move_mouse(secondary_rect.centre());
  frame(body);
  EXPECT_TRUE(drew_colour(kHovered));
  EXPECT_TRUE(drew_colour(kHoverOutline));
  EXPECT_TRUE(drew_colour(kBrightText));
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
  // Press and release are separate frames so that the pressed colours can be seen in between. The
  // count is read after the release and must be exactly one.
  mouse_down(true);
  frame(body);
  EXPECT_TRUE(drew_colour(kPressed));
  EXPECT_TRUE(drew_colour(kPressedOutline));
  mouse_down(false);
  frame(body);
  EXPECT_EQ(secondary, 1);

  click(primary_rect.centre(), body);
  EXPECT_EQ(primary, 1);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

TEST_F(KitTest, ButtonsGrowToTheirTextAndAFullWidthOneIsCentred) {
  ItemRect narrow;
  ItemRect natural;
  ItemRect full;
  float available = 0;
  float left = 0;
  frame([&] {
    left = ImGui::GetCursorScreenPos().x;
    available = ImGui::GetContentRegionAvail().x;
    // 10 pixels is less than the text needs, so the requested width acts as a minimum and the
    // button grows to its text plus the padding on both sides.
    kit::secondary_button("Restore missing items", 10);
    narrow = last_item();
    kit::plain_button("Back");
    natural = last_item();
    // Half a pixel short of the full width: the 0.5 left over is split, which puts the button 0.25
    // from the left edge.
    kit::secondary_button("I removed them on purpose", available - 0.5f);
    full = last_item();
  });
  const float padding = 2 * kButtonPadding.x;
  EXPECT_NEAR(narrow.width(),
              ImGui::GetFont()->CalcTextSizeA(14, 1e9, 0, "Restore missing items").x + padding,
              0.01);
  EXPECT_NEAR(natural.width(), ImGui::GetFont()->CalcTextSizeA(14, 1e9, 0, "Back").x + padding,
              0.01);
  EXPECT_EQ(natural.height(), kit::kButtonHeight);
  EXPECT_NEAR(full.min.x - left, 0.25f, 0.01);  // half of what is left on either side
}

TEST_F(KitTest, TextOnALineWithButtonsSitsOnTheirTextsBaseline) {
  ItemRect button;
  ItemRect link;
  ItemRect label;
  frame([&] {
    kit::secondary_button("Open log", 120);
    button = last_item();
    ImGui::SameLine();
    kit::link_button("Open log file");
    link = last_item();
    ImGui::SameLine();
    kit::label("Version 0.1.1", kBody, kMutedText);
    label = last_item();
  });
  // The button's text is 14 high and centred, so this is the space above it. The link and the
  // label have no frame of their own and must be moved down by that much, or they would sit at the
  // button's top edge.
  const float baseline_offset = (kit::kButtonHeight - 14) / 2;
  EXPECT_NEAR(link.min.y, button.min.y + baseline_offset, 0.01);
  EXPECT_NEAR(label.min.y, button.min.y + baseline_offset, 0.01);
}

TEST_F(KitTest, ADisabledPrimaryButtonFadesItsFillButNotItsLabelAndIgnoresClicks) {
  int clicks = 0;
  ItemRect rect;
  const auto body = [&] {
    ImGui::BeginDisabled();
    if (kit::primary_button("Signing in...", 200)) {
      ++clicks;
    }
    rect = last_item();
    ImGui::EndDisabled();
  };
  frame(body);
  click(rect.centre(), body);
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(drew_colour(kStrongAccent, kFadedAlpha));
  EXPECT_FALSE(drew_colour(kStrongAccent));
  // The label keeps its full strength, so that it stays readable on the faded fill.
  EXPECT_TRUE(drew_colour(kOnAccentText));
  EXPECT_FALSE(drew_colour(kOnAccentText, kFadedAlpha));
}

TEST_F(KitTest, LinkButtonIsAccentTextWithAPointingHand) {
  int clicks = 0;
  ItemRect rect;
  const auto body = [&] {
    if (kit::link_button("Open log file")) {
      ++clicks;
    }
    rect = last_item();
  };
  frame(body);
  EXPECT_TRUE(drew_colour(kAccent));
  EXPECT_FALSE(drew_colour(kField));  // no frame
  click(rect.centre(), body);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

TEST_F(KitTest, ButtonsWithEqualLabelsAreToldApartByTheirIds) {
  int first = 0;
  int second = 0;
  ItemRect second_rect;
  const auto body = [&] {
    for (int row = 0; row < 2; ++row) {
      // Widget ids are derived from the label, so without the pushed row number both links would
      // share one id and the toolkit could not tell which was clicked.
      ImGui::PushID(row);
      if (kit::link_button("Show")) {
        ++(row == 0 ? first : second);
      }
      if (row == 1) {
        second_rect = last_item();
      }
      ImGui::PopID();
    }
  };
  frame(body);
  click(second_rect.centre(), body);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(KitTest, HintLabelWrapsToTheAvailableWidth) {
  ItemRect rect;
  float available = 0;
  frame([&] {
    available = ImGui::GetContentRegionAvail().x;
    kit::hint_label(kLongText);
    rect = last_item();
  });
  EXPECT_LE(rect.width(), available);
  // Two lines of 12.5 make 25, so this height proves that the text wrapped at least once.
  EXPECT_GE(rect.height(), 2 * 12.5f);
  EXPECT_TRUE(drew_colour(kMutedText));
}

TEST_F(KitTest, ACardIsAsHighAsItsContentAndPaintedBeneathIt) {
  ItemRect card;
  ItemRect hint;
  ItemRect after;
  float available = 0;
  frame([&] {
    available = ImGui::GetContentRegionAvail().x;
    {
      // The card is closed by its destructor at the end of this block. The hint's rectangle is
      // therefore taken inside, and the card's own just after the brace, when the card has become
      // the last item.
      kit::Card box(kit::kPlainCard);
      kit::label("someone@example.com", {15, FontFamily::Medium}, kText);
      kit::hint_label(kLongText);
      hint = last_item();
    }
    card = last_item();
    kit::label("after", kBody, kText);
    after = last_item();
  });
  EXPECT_EQ(card.width(), available);
  // Margins of 16 and 14; the two labels and the spacing between them.
  EXPECT_NEAR(card.height(), 14 + 15 + kItemSpacing.y + hint.height() + 14, 0.01);
  EXPECT_LE(hint.max.x, card.max.x - 16);
  EXPECT_GE(hint.min.x, card.min.x + 16);
  EXPECT_GE(hint.height(), 2 * 12.5f);  // wrapped within the margins
  EXPECT_NEAR(after.min.y, card.max.y + kItemSpacing.y, 0.01);

  // The card's fill comes before the text in the list, so the text is drawn over it.
  const ImDrawList& list = *ImGui::GetDrawData()->CmdLists[0];
  // Index of the first vertex in each colour. The card's height is known only after its content is
  // laid out, so the order of fill and text is worth checking.
  int fill = -1;
  int text = -1;
  for (int i = 0; i < list.VtxBuffer.Size; ++i) {
    const ImU32 colour = list.VtxBuffer[i].col;
    if (fill < 0 && colour == IM_COL32(kSurface.r, kSurface.g, kSurface.b, 255)) {
      fill = i;
    }
    if (text < 0 && colour == IM_COL32(kText.r, kText.g, kText.b, 255)) {
      text = i;
    }
  }
  // A fill that was not found would stay at -1 and pass the comparison below, so both must be
  // found first.
  ASSERT_GE(fill, 0);
  ASSERT_GE(text, 0);
  EXPECT_LT(fill, text);
}

TEST_F(KitTest, AScrollAreaTakesItsContentsHeightUpToItsBound) {
  struct Case {
    int lines;
    float max_height;
    float min_height;
    bool overflows;
  };
  // In turn: content that fits, content past the bound of 300, and a single line that is raised to
  // the floor of 120.
  const Case cases[] = {
      {2, 300, 0, false}, {40, 300, 0, true}, {1, 300, 120, false},  // never below its floor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    float content = 0;
    float height = 0;
    bool overflowed = false;
    const auto body = [&] {
      // The three areas have the same name. Separate ids keep one case's measured height from
      // reaching the next, whose first frame is expected to be unmeasured.
      ImGui::PushID(c.lines);
      kit::ScrollArea area("area", c.max_height, c.min_height);
      const float top = ImGui::GetCursorPosY();
      for (int i = 0; i < c.lines; ++i) {
        kit::label("line", kBody, kText);
      }
      // The cursor stands one spacing below the last line, and that spacing is not part of the
      // content.
      content = ImGui::GetCursorPosY() - top - kItemSpacing.y;
      height = area.height();
      overflowed = area.end();
      ImGui::PopID();
    };
    frame(body);
    EXPECT_EQ(height, c.max_height);  // unmeasured yet
    // The height has to be chosen before the lines are laid out, so it follows the content one
    // frame late: the first frame takes the maximum, the second what the first one measured.
    frame(body);
    EXPECT_NEAR(height, std::clamp(content, c.min_height, c.max_height), 0.01);
    EXPECT_EQ(overflowed, c.overflows);
  }
}

TEST_F(KitTest, AMultilineFieldShowsItsHintWhileEmptyAndGrowsWithItsLines) {
  std::string rules;
  ItemRect rect;
  const kit::MultilineLook look{.hint = "*.bak\nSecret folder/\n/build"};
  const auto body = [&] {
    kit::multiline_field("own rules", rules, look);
    rect = last_item();
  };
  frame(body);
  const float line = ImGui::GetTextLineHeight();
  // The hint's three lines set the height while the field is empty; 14 is the padding above and
  // below together.
  EXPECT_NEAR(rect.height(), 3 * line + 14, 0.01);
  EXPECT_TRUE(drew_colour(kMutedText));
  EXPECT_TRUE(drew_colour(kIdleOutline));

  // Changed from outside while the field is not being edited; during editing the toolkit works on
  // its own copy of the text. Five lines now outgrow the hint's three.
  rules = "*.tmp\nbuild/\n# mine\n/cache\nnode_modules/";
  frame(body);
  EXPECT_NEAR(rect.height(), 5 * line + 14, 0.01);
  EXPECT_FALSE(drew_colour(kMutedText));

  click(rect.centre(), body);  // focused for typing: the accent ring
  EXPECT_TRUE(drew_colour(kAccent));
}

}  // namespace
}  // namespace vandu::ui
