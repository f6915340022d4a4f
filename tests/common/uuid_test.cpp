#include "common/uuid.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(Uuid, VersionFourLowerCaseAndUnique)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = tivomer::newUuid();
        ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        ASSERT_TRUE(tivomer::isUuid(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000);
}

TEST(Uuid, RecognisesOnlyTheCanonicalForm)
{
    EXPECT_TRUE(tivomer::isUuid(u"0E6A1F2C-1D3B-4A5C-9E7F-001122334455"));
    for (const char16_t* bad :
         {u"", u"0e6a1f2c1d3b4a5c9e7f001122334455", u"0e6a1f2c-1d3b-4a5c-9e7f-00112233445",
          u"0e6a1f2c-1d3b-4a5c-9e7f-0011223344556", u"0e6a1f2c-1d3b-4a5c-9e7f_001122334455",
          u"0e6a1f2c-1d3b-4a5c-9e7f-00112233445g", u"../../etc/passwd-0000-0000-000000000"})
        EXPECT_FALSE(tivomer::isUuid(bad));
}

} // namespace
