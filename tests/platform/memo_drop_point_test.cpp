// The drop point handed to the memo program, in the system's pixels, on set-ups of two screens.
#include "app/platform/memo_link.h"

#include <gtest/gtest.h>

using namespace tivomer;

TEST(MemoDropPoint, EachScreenScalesFromItsOwnOrigin)
{
    // A plain screen with a scaled one to its right, and a scaled one with a plain one right of it.
    const QList<MemoLink::Screen> plainThenScaled{{QRect(0, 0, 1920, 1080), 1.0},
                                                  {QRect(1920, 0, 1280, 720), 2.0}};
    const QList<MemoLink::Screen> scaledThenPlain{{QRect(0, 0, 1280, 720), 1.5},
                                                  {QRect(1920, 0, 1920, 1080), 1.0}};
    const QList<MemoLink::Screen> above{{QRect(0, 0, 1920, 1080), 1.0}, {QRect(0, -540, 960, 540), 2.0}};
    struct Case
    {
        const char* name;
        const QList<MemoLink::Screen>& screens;
        QPoint logical;
        QPoint native;
    };
    const Case cases[] = {
        {"on the plain screen", plainThenScaled, {100, 200}, {100, 200}},
        {"at the scaled screen's origin", plainThenScaled, {1920, 0}, {1920, 0}},
        {"inside the scaled screen", plainThenScaled, {2020, 300}, {2120, 600}},
        {"scaled first screen", scaledThenPlain, {100, 200}, {150, 300}},
        {"plain screen right of a scaled one", scaledThenPlain, {2000, 100}, {2000, 100}},
        {"scaled screen above, negative origin", above, {10, -500}, {20, -460}},
        {"outside every screen: the first one's ratio", plainThenScaled, {-50, -50}, {-50, -50}},
        {"a fractional ratio rounds", scaledThenPlain, {1, 1}, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoLink::nativePoint(c.logical, c.screens), c.native);
    }
}
