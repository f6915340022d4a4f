#include "host/start_arguments.h"

#include <gtest/gtest.h>

using namespace tivomer;

TEST(ExtractLinkArgument, CutsTheLinkOutOfTheCommandLine)
{
    const struct
    {
        const char* line;
        const char* link;
    } cases[] = {
        {R"("C:\Apps\mirovat_sync.exe" "mirovat://memo/drop?color=2&x=5&y=6")", "mirovat://memo/drop?color=2&x=5&y=6"},
        {"mirovat://team/join?code=AB12 --minimized more", "mirovat://team/join?code=AB12"},
        {"mirovat://team/join?code=AB12", "mirovat://team/join?code=AB12"},
        {"--x mirovat://a mirovat://b", "mirovat://a"},
        {"mirovat://", "mirovat://"},
        {"mirovat:/", ""},        // fewer than 10 characters
        {"", ""},
        {"just some words here", ""},
        {"MIROVAT://team/join?code=1", ""}, // case-sensitive
        {"brimlote://new?id=1", ""},
        {"x\"mirovat://quoted\"tail", "mirovat://quoted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractLinkArgument(QString::fromUtf8(c.line)), QString::fromUtf8(c.link)) << c.line;
}

TEST(CollectEntryArguments, KeepsOrderAndEmptiesInvalidText)
{
    const char* argv[] = {"/opt/mirovat_sync", "mirovat://team/join?code=1", "\xed\x8b\xb0", "bad\xff", "", "\xed\xa0\x80"};
    const QStringList args = collectEntryArguments(6, argv);
    ASSERT_EQ(args.size(), 5);
    EXPECT_EQ(args[0], "mirovat://team/join?code=1");
    EXPECT_EQ(args[1], QString::fromUtf8("티"));
    EXPECT_EQ(args[2], "");   // not UTF-8
    EXPECT_EQ(args[3], "");
    EXPECT_EQ(args[4], "");   // an encoded surrogate half is not text either
    EXPECT_TRUE(collectEntryArguments(1, argv).isEmpty());
    EXPECT_EQ(commandLineAfterProgram(3, argv), QString::fromUtf8("mirovat://team/join?code=1 티"));
}

TEST(SingleInstanceName, ReplacesSeparatorsAndCutsTo259)
{
    EXPECT_EQ(singleInstanceName("/opt/a:b/mirovat_sync"), "MirovatSync-_opt_a_b_mirovat_sync");
    EXPECT_EQ(singleInstanceName(R"(C:\Apps\mirovat_sync.exe)"), "MirovatSync-C__Apps_mirovat_sync.exe");
    EXPECT_NE(singleInstanceName("/one/mirovat_sync"), singleInstanceName("/two/mirovat_sync"));
    const QString longPath = QLatin1Char('/') + QString(400, QLatin1Char('d'));
    EXPECT_EQ(singleInstanceName(longPath).size(), 259);
}
