/*
 * Pins how instants, held as microseconds since the epoch, are read from text and written back. A
 * parameterised table covers the accepted forms, and the other tests cover rejection, output
 * width, round trips, local time and the replaceable clock. The last two tests change state of the
 * whole process, the TZ variable and the clock, and put it back before they end.
 */
#include "common/utc_instant.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

using tivomer::UtcInstant;

namespace {

struct TextCase
{
    const char* text;
    qint64 micros; // since the epoch
};

class UtcInstantReading : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(UtcInstantReading, ReadsEveryFractionLengthAndZone)
{
    const auto parsed = UtcInstant::fromText(QString::fromUtf8(GetParam().text));
    ASSERT_TRUE(parsed.has_value()) << GetParam().text;
    EXPECT_EQ(parsed->micros(), GetParam().micros) << GetParam().text;
}

constexpr qint64 base = 1767225600LL * 1000000LL; // 2026-01-01T00:00:00Z

// Digits past the sixth are cut, not rounded: .1234567891 gives 123456, where rounding would give
// 123457. An offset is subtracted, so 09:00 at +09:00 and 19:00 the day before at -05:00 are both
// base. A text without a zone reads as UTC, and missing seconds count as zero. The cases are named
// by index because gtest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Forms, UtcInstantReading,
    ::testing::Values(TextCase{"2026-01-01T00:00:00Z", base},
                      TextCase{"2026-01-01T00:00:00.5Z", base + 500000},
                      TextCase{"2026-01-01T00:00:00.123Z", base + 123000},
                      TextCase{"2026-01-01T00:00:00.123456Z", base + 123456},
                      TextCase{"2026-01-01T00:00:00.1234567891Z", base + 123456},
                      TextCase{"2026-01-01T09:00:00+09:00", base}, TextCase{"2026-01-01T09:00:00+0900", base},
                      TextCase{"2026-01-01T09:00:00+09", base}, TextCase{"2025-12-31T19:00:00-05:00", base},
                      TextCase{"2026-01-01 00:00:00.000001+00:00", base + 1},
                      TextCase{"2026-01-01T00:00:00", base}, TextCase{"2026-01-01T00:00Z", base},
                      TextCase{"1969-12-31T23:59:59.999999Z", -1}),
    [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(UtcInstant, RejectsMalformedTexts)
{
    // The last entry has full-width digits, which a Unicode-aware digit test would accept.
    for (const char* bad :
         {"", "2026", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-01-01T24:00:00Z",
          "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00Q", "2026-01-01T00:00:00+25:00",
          "2026-01-01T00:00:00Z trailing", "２０２６-01-01T00:00:00Z"}) {
        EXPECT_FALSE(UtcInstant::fromText(QString::fromUtf8(bad)).has_value()) << bad;
    }
}

TEST(UtcInstant, WritesThreeDigitsOrSixWhenSubMillisecond)
{
    EXPECT_EQ(UtcInstant::fromMicros(base).toText(), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcInstant::fromMicros(base + 123000).toText(), "2026-01-01T00:00:00.123Z");
    EXPECT_EQ(UtcInstant::fromMicros(base + 123456).toText(), "2026-01-01T00:00:00.123456Z");
    EXPECT_EQ(UtcInstant::fromMicros(base + 1).toText(), "2026-01-01T00:00:00.000001Z");
    // One microsecond before the epoch needs division that rounds down: second -1 with fraction
    // 999999, not second 0 with fraction -1.
    EXPECT_EQ(UtcInstant::fromMicros(-1).toText(), "1969-12-31T23:59:59.999999Z");
    // The edges of the four-digit years, and the same instants read back.
    for (const char* text : {"0001-01-01T00:00:00.000Z", "9999-12-31T23:59:59.999999Z", "2000-02-29T12:34:56.789Z"}) {
        const auto at = UtcInstant::fromText(QString::fromLatin1(text));
        ASSERT_TRUE(at) << text;
        EXPECT_EQ(at->toText(), QString::fromLatin1(text));
    }
}

TEST(UtcInstant, TextRoundTripsAndOrdersLikeInstants)
{
    // Stored change times are compared as text, so text order must follow instant order
    // within the three-digit form and within the six-digit form.
    qint64 previous = base - 5000000;
    QString previousText = UtcInstant::fromMicros(previous).toText();
    // The steps cross between both widths: from a whole second, 1 gives .000001, 999 more gives
    // .001, and 1000 more gives .002. The last two move the date by one day and by 31.
    for (qint64 step : {1LL, 999LL, 1000LL, 86400000000LL, 31LL * 86400000000LL}) {
        const qint64 next = previous + step;
        const QString text = UtcInstant::fromMicros(next).toText();
        EXPECT_EQ(UtcInstant::fromText(text)->micros(), next);
        EXPECT_LT(UtcInstant::fromText(previousText), UtcInstant::fromText(text));
        previous = next;
        previousText = text;
    }
}

TEST(UtcInstant, LocalTextUsesTheProcessZone)
{
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards old is only
    // tested for null.
    const std::string saved = old ? old : "";
    setenv("TZ", "Asia/Seoul", 1);
    tzset();
    const auto at = UtcInstant::fromMicros(base + 250);
    // Seoul is nine hours ahead of UTC, and the 250 microseconds force the six-digit form. Local
    // text carries no zone, so the one ending in Z is refused below.
    EXPECT_EQ(at.toLocalText(), "2026-01-01T09:00:00.000250");
    EXPECT_EQ(UtcInstant::fromLocalText(u"2026-01-01T09:00:00.000250")->micros(), at.micros());
    EXPECT_FALSE(UtcInstant::fromLocalText(u"2026-01-01T09:00:00Z").has_value());
    // A TZ that was unset must be unset again, as an empty value would select UTC instead of the
    // system's zone. The tzset that follows makes the C library take up the restored zone.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(UtcInstant, ClockSeamFreezesNow)
{
    tivomer::setClockForTesting([] { return UtcInstant::fromMicros(42); });
    EXPECT_EQ(UtcInstant::now().micros(), 42);
    // An empty function brings the real clock back; without this, later tests in the process would
    // still read 42.
    tivomer::setClockForTesting({});
    EXPECT_GT(UtcInstant::now().micros(), base);
}

} // namespace
