#include "common/large_page_image.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cstdint>

namespace tivomer {
namespace {

TEST(LargePages, BuffersComeZeroedAlignedAndWritableToTheirLastByte)
{
    for (const std::size_t bytes : {std::size_t(1), std::size_t(4096), std::size_t(2) << 20,
                                    (std::size_t(2) << 20) + 1, std::size_t(1280 * 720 * 4)}) {
        const LargePages memory = allocateLargePages(bytes);
        ASSERT_NE(memory.data, nullptr) << bytes;
        ASSERT_NE(memory.cookie, nullptr) << bytes;
#if defined(__linux__)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.data) % (std::uintptr_t(2) << 20), 0u) << bytes;
#endif
        bool zero = true;
        for (std::size_t i = 0; i < bytes; i += 509)
            zero = zero && memory.data[i] == 0;
        EXPECT_TRUE(zero && memory.data[bytes - 1] == 0) << bytes;
        memory.data[0] = 1;
        memory.data[bytes - 1] = 2;
        releaseLargePages(memory.cookie);
    }
    EXPECT_EQ(allocateLargePages(0).data, nullptr);
    releaseLargePages(nullptr); // nothing to free
}

// The image owns its memory: copies outlive the original, and writing to a copy leaves it alone.
TEST(LargePages, AnImageOnThemIsTransparentPaintableAndOutlivedByItsCopies)
{
    EXPECT_TRUE(largePageImage(QSize(0, 10)).isNull());
    QImage copy;
    {
        QImage image = largePageImage(QSize(700, 300));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(image.pixel(699, 299), 0u);
        QPainter(&image).fillRect(QRect(10, 10, 5, 5), Qt::red);
        copy = image;
        image.setPixel(0, 0, qRgb(0, 0, 255));
        EXPECT_EQ(copy.pixel(0, 0), 0u);
    }
    EXPECT_EQ(copy.pixel(12, 12), qRgb(255, 0, 0));
    EXPECT_EQ(copy.pixel(699, 299), 0u);
}

} // namespace
} // namespace tivomer
