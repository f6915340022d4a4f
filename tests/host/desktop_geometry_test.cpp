#include "host/desktop_geometry.h"

#include <gtest/gtest.h>

using namespace tivomer;

TEST(DesktopGeometry, InteractiveAreaIsTheHeaderBandAndTheMouseArea)
{
    const QRect window(100, 50, 800, 600);
    const QPoint client(100, 50);
    const HostRect area{600, 100, 800, 300};
    const struct
    {
        QPoint point;
        double scale;
        bool interactive;
    } cases[] = {
        {{150, 50}, 1.0, true},    // top edge of the header
        {{150, 125}, 1.0, true},   // last row of a 76-pixel band
        {{150, 126}, 1.0, false},  // first row of the body
        {{700, 150}, 1.0, true},   // the mouse area
        {{900, 160}, 1.0, false},  // its right edge is exclusive
        {{899, 349}, 1.0, true},
        {{50, 60}, 1.0, false},    // outside the window
        {{150, 163}, 1.5, true},   // 76 × 1.5 = 114 rows of header
        {{150, 164}, 1.5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInteractiveArea(c.point, window, client, c.scale, 76.0, area), c.interactive)
            << c.point.x() << "," << c.point.y() << " at " << c.scale;
    EXPECT_FALSE(isInteractiveArea({700, 150}, window, client, 1.0, 76.0, HostRect{}));
}

TEST(DesktopGeometry, KeptInTheWorkAreaSnapsToNearEdgesByStretching)
{
    const QRect work(0, 0, 1920, 1040);
    const struct
    {
        QRect window;
        double scale;
        QRect kept;
    } cases[] = {
        {{100, 100, 800, 600}, 1.0, {100, 100, 800, 600}},    // well inside: unchanged
        {{1500, 100, 800, 600}, 1.0, {1120, 100, 800, 600}},  // past the right edge: moved in
        {{-50, -20, 800, 600}, 1.0, {0, 0, 800, 600}},        // past the top-left: moved in
        {{10, 100, 800, 600}, 1.0, {0, 100, 810, 600}},       // 10 px from the left: stretched to it
        {{30, 100, 800, 600}, 1.0, {0, 100, 830, 600}},       // 30 px at 1.5: within 36
        {{100, 100, 1800, 1030}, 1.0, {100, 0, 1820, 1040}},  // gaps closed on three sides
        {{0, 0, 3000, 2000}, 1.0, {0, 0, 1920, 1040}},        // larger than the work area
    };
    for (const auto& c : cases) {
        const double s = c.window.x() == 30 ? 1.5 : c.scale;
        EXPECT_EQ(keptInWorkArea(c.window, work, s), c.kept) << c.window.x() << "," << c.window.y();
    }
}

TEST(DesktopGeometry, PanelCornersOfTheWorkArea)
{
    const QRect work(0, 0, 1920, 1040);
    const QSize frame(300, 200);
    EXPECT_EQ(panelOrigin(work, frame, 3, 1.0), QPoint(1596, 816));
    EXPECT_EQ(panelOrigin(work, frame, 0, 1.0), QPoint(24, 24));
    EXPECT_EQ(panelOrigin(work, frame, 1, 1.0), QPoint(1596, 24));
    EXPECT_EQ(panelOrigin(work, frame, 2, 1.0), QPoint(24, 816));
    EXPECT_EQ(panelOrigin(work, frame, 5, 1.0), QPoint(1596, 816));  // above 3 with bit 0: bottom-right
    EXPECT_EQ(panelOrigin(work, frame, 3, 1.5), QPoint(1584, 804));
}

TEST(DesktopGeometry, CellsAreHitGapsKeepAndOutsideLeaves)
{
    // Two cells side by side with a one-pixel gap, and an incomplete trailing group.
    const QList<double> cells{0, 0, 100, 50, 101, 0, 100, 50, 7, 7};
    EXPECT_EQ(hitCell(cells, {10, 10}).index, 0);
    EXPECT_EQ(hitCell(cells, {150, 49.9}).index, 1);
    EXPECT_EQ(hitCell(cells, {100.5, 10}).kind, CellHit::Kind::Gap);
    EXPECT_EQ(hitCell(cells, {210, 10}).kind, CellHit::Kind::Outside);
    EXPECT_EQ(hitCell(cells, {10, 50}).kind, CellHit::Kind::Outside);
    EXPECT_EQ(hitCell({}, {0, 0}).kind, CellHit::Kind::Outside);
    EXPECT_EQ(cellDeviceRect(cells, 1, 1.5), QRect(152, 0, 150, 75));
    EXPECT_TRUE(cellDeviceRect(cells, 2, 1.0).isNull());
}
