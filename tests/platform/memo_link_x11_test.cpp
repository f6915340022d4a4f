// The memo link on a real X display with a window manager: a drop over a calendar window opens
// nothing; one over the desktop goes through xdg-open to the brimlote:// handler, here a handler of
// the test's own in private XDG folders that records the link it was given.
#include "xvfb_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/wait_until.h"

using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Creates missing parent folders first, because opening a QFile does not, and counts a short write
// as a failure.
bool write(const QString& path, const QByteArray& text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    // Closing passes the buffered text on before the file is read or run; Linux also refuses to
    // execute a file that is still open for writing.
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return true;
}

} // namespace

TEST(MemoLinkX11, DropOverTheCalendarOpensNothingAndOverTheDesktopOpensTheLink)
{
    if (QStandardPaths::findExecutable(u"xdg-open"_s).isEmpty())
        GTEST_SKIP() << "xdg-utils is not installed (scripts/setup installs it)";
    XvfbServer x(u"1920x1080x24"_s, true);
    ASSERT_TRUE(x.isRunning());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(u"data"_s);
    const QString config = home.filePath(u"config"_s);
    const QString record = home.filePath(u"opened.txt"_s);
    const QString handler = home.filePath(u"record-link.sh"_s);
    // The handler appends, so a second opening would show up as a second line. The link is an
    // argument to printf and not its format, which keeps escapes such as %0A intact.
    ASSERT_TRUE(write(handler, ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n").toUtf8(), true));
    // The opener puts the link in place of %u. The MimeType line ties this entry to the scheme,
    // and mimeapps.list below makes it the default.
    ASSERT_TRUE(write(data + u"/applications/brimlote-test.desktop"_s,
                      ("[Desktop Entry]\nType=Application\nName=Brimlote test\nNoDisplay=true\nExec=" + handler
                       + " %u\nMimeType=x-scheme-handler/brimlote;\n")
                          .toUtf8()));
    ASSERT_TRUE(write(config + u"/mimeapps.list"_s,
                      "[Default Applications]\nx-scheme-handler/brimlote=brimlote-test.desktop\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the desktop and browser variables set, xdg-open could hand the link to a desktop's own
    // opener or a browser instead of the entry above. QT_SCALE_FACTOR would shift the positions
    // compared below.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "BROWSER", "DEFAULT_BROWSER", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR"})
        env.remove(QString::fromLatin1(name));
    env.insert(u"DISPLAY"_s, x.display());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_DATA_HOME"_s, data);
    // The two DIRS variables normally name system-wide folders; pointing them at the private ones
    // hides handlers installed on the machine.
    env.insert(u"XDG_DATA_DIRS"_s, data);
    env.insert(u"XDG_CONFIG_HOME"_s, config);
    env.insert(u"XDG_CONFIG_DIRS"_s, config);
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(MEMO_LINK_PROBE), {});
    // The probe waits up to four times 15 s, once for its window and three times for the cursor,
    // which adds up to these 60 s.
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    ASSERT_EQ(probe.exitCode(), 0) << out.toStdString() << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(u"inside=0\n"_s)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"outside=1\n"_s)) << out.toStdString();
    // Takes everything after the first url= and drops the newline printed behind it.
    const QString url = out.section(u"url="_s, 1).trimmed();
    EXPECT_TRUE(url.startsWith(u"brimlote://new?id=e1&day=2025-03-07&color=2&text=Team+meeting%0ARoom+3&x=1500&y=900"_s))
        << url.toStdString();

    // xdg-open runs the handler on its own; wait for it to have written.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }, 30000));
    QFile f(record);
    // The shell creates the file when it sets up the redirection, before printf writes, so
    // existence alone is not enough: the final newline marks a whole line. Each try reopens the
    // file to read from its start.
    ASSERT_TRUE(waitUntil([&] {
        f.open(QIODevice::ReadOnly);
        const bool complete = f.readAll().endsWith('\n');
        f.close();
        return complete;
    }));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList{url}) << "only the drop beside the window opened the link";
}
