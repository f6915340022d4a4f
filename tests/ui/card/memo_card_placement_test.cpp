// Where the day memo card stands and how large it is.

#include "app/ui/card/memo_card_placement.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace tivomer {
namespace {

// Feeds window, cell and stored sizes to placeMemoCard and compares the card and grip it returns
// with literal rectangles. A second test hands such a placement to clampMemoCardSize, which takes
// the limits of a drag from it, so a size can only be clamped after a card has been placed.
TEST(MemoCardPlacementTest, Table)
{
    struct Case
    {
        const char* name;
        QSizeF window;
        std::optional<QRectF> anchor;
        std::optional<QSizeF> chosen;
        QRectF card;
        QMarginsF safe{};
        QMarginsF view{};
    };
    // With a cell, the card centres on it and starts 24 px above it, then shifts to stay 8 px
    // inside the window. The small cell gives 400 + 60 - 210 = 250 and 200 - 24 = 176; at the left
    // edge 60 - 210 = -150 becomes 8. Near the bottom the top stops at 720 - 440 - 8 = 272, and an
    // inset of 50 lifts that to 222.
    const QList<Case> cases = {
        {"no anchor", {1280, 720}, std::nullopt, std::nullopt, {430, 112, 420, 600}},
        {"small cell", {1280, 720}, QRectF(400, 200, 120, 90), std::nullopt, {250, 176, 420, 440}},
        {"large cell", {1280, 720}, QRectF(400, 100, 300, 200), std::nullopt, {280, 76, 540, 600}},
        {"cell at the left edge", {1280, 720}, QRectF(0, 200, 120, 90), std::nullopt, {8, 176, 420, 440}},
        {"cell at the right edge", {1280, 720}, QRectF(1160, 200, 120, 90), std::nullopt, {852, 176, 420, 440}},
        {"cell near the bottom", {1280, 720}, QRectF(400, 640, 120, 70), std::nullopt, {250, 272, 420, 440}},
        {"cell at the top", {1280, 720}, QRectF(400, 10, 120, 90), std::nullopt, {250, 8, 420, 440}},
        {"bottom inset", {1280, 720}, QRectF(400, 640, 120, 70), std::nullopt, {250, 222, 420, 440}, {}, {0, 0, 0, 50}},
        {"top safe area", {1280, 720}, QRectF(400, 10, 120, 90), std::nullopt, {250, 38, 420, 440}, {0, 30, 0, 0}},
        {"stored size", {1280, 720}, QRectF(400, 200, 120, 90), QSizeF(500, 300), {210, 176, 500, 300}},
        {"stored size too large", {800, 600}, std::nullopt, QSizeF(900, 900), {8, 8, 784, 584}},
        {"stored size too small", {1280, 720}, std::nullopt, QSizeF(100, 100), {490, 236, 300, 260}},
        {"window narrower than the minimum", {250, 200}, std::nullopt, std::nullopt, {8, 8, 234, 184}},
        {"window lower than 120 px", {600, 100}, std::nullopt, std::nullopt, {90, 8, 420, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoCardPlacement p = placeMemoCard(c.window, c.anchor, c.chosen, c.safe, c.view);
        EXPECT_EQ(p.card, c.card);
        EXPECT_EQ(p.grip, QRectF(c.card.right() - 22, c.card.bottom() - 22, 22, 22));
    }
}

TEST(MemoCardPlacementTest, DraggedSizeIsClamped)
{
    const MemoCardPlacement wide = placeMemoCard({1280, 720}, std::nullopt, std::nullopt);
    EXPECT_EQ(clampMemoCardSize({100, 50}, wide), QSizeF(300, 260));
    EXPECT_EQ(clampMemoCardSize({2000, 2000}, wide), QSizeF(1264, 704));
    EXPECT_EQ(clampMemoCardSize({640, 480}, wide), QSizeF(640, 480));
    // The window leaves 310 - 16 = 294 px, less than the minimum width of 300, and the window's
    // limit wins.
    const MemoCardPlacement narrow = placeMemoCard({310, 720}, std::nullopt, std::nullopt);
    EXPECT_EQ(clampMemoCardSize({100, 50}, narrow), QSizeF(294, 260));
}

} // namespace
} // namespace tivomer
