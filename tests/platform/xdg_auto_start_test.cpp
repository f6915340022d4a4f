// The XDG autostart entry: its file in a folder of the test, and program paths that need quoting.
#include "app/platform/linux/xdg_auto_start.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tivomer;

TEST(XdgAutoStart, QuotesTheProgramAsOneExecArgument)
{
    struct Case
    {
        QString path;
        QString exec; // as written in the file
    };
    const Case cases[] = {
        {"/opt/tivomer/mirovat_sync", R"("/opt/tivomer/mirovat_sync")"},
        {"/home/kim/내 프로그램/mirovat_sync", R"("/home/kim/내 프로그램/mirovat_sync")"},
        {R"(/a"b/c)", R"("/a\\"b/c")"},
        {"/a$HOME/`x`", R"("/a\\$HOME/\\`x\\`")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/100%/x", R"("/100%%/x")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        EXPECT_EQ(XdgAutoStart::quotedExec(c.path), c.exec);
    }
}

TEST(XdgAutoStart, OnWritesTheEntryOffRemovesItAndABadPathWritesNothing)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("config/autostart"));
    XdgAutoStart autoStart(QStringLiteral("/opt/tivomer/mirovat_sync"), folder);
    EXPECT_EQ(autoStart.filePath(), QDir(folder).filePath(QStringLiteral("mirovat.desktop")));
    EXPECT_TRUE(autoStart.apply(false)) << "nothing to remove is no failure";
    ASSERT_TRUE(autoStart.apply(true));
    QFile file(autoStart.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=티보메르\n"
                                         "Exec=\"/opt/tivomer/mirovat_sync\"\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n"));
    file.close();
    EXPECT_TRUE(autoStart.apply(false));
    EXPECT_FALSE(QFile::exists(autoStart.filePath()));

    // A line feed would end the Exec line and begin a key of its own; a relative path names nothing.
    for (const QString& bad : {QStringLiteral("/opt/x\nHidden=true"), QStringLiteral("mirovat_sync"), QString()}) {
        XdgAutoStart refused(bad, folder);
        EXPECT_FALSE(refused.apply(true));
        EXPECT_FALSE(QFile::exists(refused.filePath()));
    }
}
