#include "ui/popup_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::ui {
namespace {

TEST(PopupLayout, HeightGrowsPerStartedSixtyCharacters) {
    const struct {
        std::size_t characters;
        int height;
    } cases[] = {{0, 85}, {59, 85}, {60, 100}, {119, 100}, {130, 115}, {999, 325}};
    for (const auto& c : cases) EXPECT_EQ(PopupHeight(c.characters), c.height) << c.characters;
}

TEST(PopupLayout, CharactersAreCountedNotBytes) {
    EXPECT_EQ(CountCharacters("abc"), 3u);
    EXPECT_EQ(CountCharacters("\xC3\xA4\xC3\xB6\xC3\xBC"), 3u);      // äöü
    EXPECT_EQ(CountCharacters("\xE2\x82\xAC\xF0\x9F\x98\x80"), 2u);  // € and an emoji
    // 59 umlauts are one line, 60 are two, although both are over 100 bytes.
    std::string umlauts;
    for (int i = 0; i < 59; ++i) umlauts += "\xC3\xA4";
    EXPECT_EQ(PopupHeight(CountCharacters(umlauts)), 85);
    umlauts += "\xC3\xA4";
    EXPECT_EQ(PopupHeight(CountCharacters(umlauts)), 100);
}

TEST(PopupLayout, PopupsStackUpwardsFromTheBottomRight) {
    // A 1024 x 600 screen with a 32-pixel panel at the bottom.
    PopupStack stack({0, 0, 1024, 568});
    const std::vector<int> heights = {85, 115, 100};
    const std::vector<PopupRect> expected = {{674, 483, 350, 85}, {674, 368, 350, 115}, {674, 268, 350, 100}};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const auto rect = stack.Place(kPopupWidth, heights[i]);
        ASSERT_TRUE(rect);
        EXPECT_EQ(*rect, expected[i]) << i;
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(rect->Intersects(expected[j])) << i << " over " << j;
        stack.Add(static_cast<int>(i), *rect);
    }
    // The lowest popup goes: the next one fills its place.
    stack.Remove(0);
    EXPECT_EQ(stack.Place(kPopupWidth, 85), (PopupRect{674, 483, 350, 85}));
    // One that does not fit the gap goes above the highest that it would overlap.
    EXPECT_EQ(stack.Place(kPopupWidth, 100), (PopupRect{674, 168, 350, 100}));
}

TEST(PopupLayout, AnchorAndTopOfTheScreen) {
    PopupStack stack({0, 20, 800, 300});
    stack.SetAnchor(500, 200);
    EXPECT_EQ(stack.Place(kPopupWidth, 85), (PopupRect{150, 115, 350, 85}));
    stack.Add(1, {150, 115, 350, 85});
    EXPECT_EQ(stack.Place(kPopupWidth, 85), (PopupRect{150, 30, 350, 85}));
    stack.Add(2, {150, 30, 350, 85});
    EXPECT_FALSE(stack.Place(kPopupWidth, 85)) << "above the available area";
    stack.Clear();
    EXPECT_TRUE(stack.Place(kPopupWidth, 85));
}

TEST(PopupLayout, AFloodIsCountedInOneSummary) {
    PopupFlood flood;
    std::string decisions;
    for (int i = 0; i < 1000; ++i) decisions += flood.Admit(true) == PopupFlood::Decision::Show ? 'S' : 'c';
    EXPECT_EQ(decisions.substr(0, 6), "SSSSc" + std::string(1, 'c'));
    EXPECT_EQ(flood.OnScreen(), kMaxPopupsOnScreen);
    EXPECT_EQ(flood.Summarised(), 1000 - kMaxPopupsOnScreen);

    // A place comes free: the next message is shown again; the summary keeps its count.
    flood.PopupClosed();
    EXPECT_EQ(flood.Admit(true), PopupFlood::Decision::Show);
    EXPECT_EQ(flood.Summarised(), 1000 - kMaxPopupsOnScreen);
    // No room on the screen counts too, whatever the number.
    flood.PopupClosed();
    EXPECT_EQ(flood.Admit(false), PopupFlood::Decision::Summarise);
    flood.SummaryClosed();
    EXPECT_EQ(flood.Summarised(), 0u);
    flood.Reset();
    EXPECT_EQ(flood.OnScreen(), 0u);
    EXPECT_EQ(flood.Admit(true), PopupFlood::Decision::Show);
}

}  // namespace
}  // namespace quorvane::ui
