#include "common/large_page_image.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// Memory asked for ahead comes as fresh memory does: zeroed and aligned, written to its last byte;
// one that does not fit is let go and the allocation gets fresh pages all the same.
TEST(LargePages, AReserveIsTakenWhereItFitsAndLetGoWhereItDoesNot)
{
    constexpr std::size_t huge = std::size_t(2) << 20;
    struct Case
    {
        std::size_t reserved;
        std::size_t asked;
    };
    for (const Case c : {Case{1280 * 720 * 4, 1280 * 620 * 4}, Case{1280 * 720 * 4, 1280 * 720 * 4},
                         Case{huge, 3 * huge}, Case{4096, 1}}) {
        reserveLargePages(c.reserved);
        // Asked twice: the second is not a second reserve while the first waits to be taken.
        reserveLargePages(c.reserved);
        for (int round = 0; round < 2; ++round) {
            const LargePages memory = allocateLargePages(c.asked);
            ASSERT_NE(memory.data, nullptr) << c.reserved << " " << c.asked;
#if defined(__linux__)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.data) % huge, 0u);
#endif
#if defined(__linux__)
            // Taken from a reserve, its pages are in before anything here wrote them; fresh ones are not.
            if (round == 0) {
                std::vector<unsigned char> in((c.asked + 4095) / 4096);
                ASSERT_EQ(::mincore(memory.data, c.asked, in.data()), 0);
                const bool allIn = std::all_of(in.begin(), in.end(), [](unsigned char v) { return (v & 1) != 0; });
                EXPECT_EQ(allIn, c.asked <= c.reserved) << c.reserved << " " << c.asked;
            }
#endif
            bool zero = true;
            for (std::size_t i = 0; i < c.asked; i += 4093)
                zero = zero && memory.data[i] == 0;
            EXPECT_TRUE(zero && memory.data[c.asked - 1] == 0) << c.reserved << " " << c.asked;
            std::memset(memory.data, 0xab, c.asked);
            releaseLargePages(memory.cookie);
        }
    }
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
