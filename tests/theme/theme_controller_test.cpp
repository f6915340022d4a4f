#include "app/theme/theme_controller.h"

#include "app/platform/preference_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace tivomer;

namespace {

QJsonObject onDisk(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void writeRaw(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

TEST(ThemeController, InitTakesOnlyAnExactStoredName)
{
    struct Case
    {
        const char* file;
        DeskThemeId expected;
    };
    const Case cases[] = {
        {R"({"mirovat.theme":"graphite"})", DeskThemeId::graphite},
        {R"({"mirovat.theme":"bloomGlass"})", DeskThemeId::bloomGlass},
        {R"({"mirovat.theme":"Graphite"})", DeskThemeId::planner},
        {R"({"mirovat.theme":"dark"})", DeskThemeId::planner},
        {R"({"mirovat.theme":3})", DeskThemeId::planner},
        {R"({"theme":"graphite"})", DeskThemeId::planner}, // not behind the prefix
        {R"({})", DeskThemeId::planner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        writeRaw(path, c.file);
        PreferenceStore store(path);
        ThemeController controller;
        EXPECT_EQ(controller.theme().id(), DeskThemeId::planner);
        int notified = 0;
        QObject::connect(&controller, &ThemeController::changed, [&] { ++notified; });
        controller.init(store);
        EXPECT_EQ(controller.theme().id(), c.expected);
        EXPECT_EQ(notified, 1) << "init notifies also when nothing changed";
    }
}

TEST(ThemeController, SelectNotifiesFirstThenStoresTheName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    PreferenceStore store(path);
    ThemeController controller;
    controller.init(store);

    QStringList seenInSlot;
    int notified = 0;
    QObject::connect(&controller, &ThemeController::changed, [&] {
        ++notified;
        seenInSlot << store.getString(QStringLiteral("theme")).value_or(QStringLiteral("(none)"));
        EXPECT_EQ(controller.theme().id(), DeskThemeId::graphiteGlass);
    });
    int writes = 0;
    QObject::connect(&store, &PreferenceStore::changed, [&] { ++writes; });

    EXPECT_TRUE(controller.select(DeskThemeId::graphiteGlass));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(seenInSlot, QStringList{QStringLiteral("(none)")}) << "listeners run before the write";
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(onDisk(path).value(QStringLiteral("mirovat.theme")).toString(), QStringLiteral("graphiteGlass"));

    // The same theme again: nothing written, nobody told.
    EXPECT_TRUE(controller.select(DeskThemeId::graphiteGlass));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(writes, 1);

    // A new controller over the same file starts where the user left off.
    PreferenceStore reopened(path);
    ThemeController next;
    next.init(reopened);
    EXPECT_EQ(next.theme().id(), DeskThemeId::graphiteGlass);
}

TEST(ThemeController, SelectBeforeInitOrWithAFailingStoreKeepsTheChoice)
{
    ThemeController early;
    int notified = 0;
    QObject::connect(&early, &ThemeController::changed, [&] { ++notified; });
    EXPECT_TRUE(early.select(DeskThemeId::bloom));
    EXPECT_EQ(early.theme().id(), DeskThemeId::bloom);
    EXPECT_EQ(notified, 1);

    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    writeRaw(blocker, "x");
    PreferenceStore broken(blocker + QStringLiteral("/preferences.json"));
    ThemeController controller;
    controller.init(broken);
    EXPECT_FALSE(controller.select(DeskThemeId::plannerNight));
    EXPECT_EQ(controller.theme().id(), DeskThemeId::plannerNight);
}
