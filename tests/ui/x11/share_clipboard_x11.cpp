// The share menu's copy under a real X server with a window manager: the text the card puts on
// the clipboard must reach another X client. The program plays three parts: the test, which
// starts the server; a copier, which copies and keeps serving the selection; and a reader.
#include "app/i18n/app_lang.h"
#include "app/ui/card/day_tools.h"
#include "tests/host/xvfb_server.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// This day is a Tuesday, which the expected text at the end shows as 3/5(화).
const QDate kDay(2024, 3, 5);
// The input differs from the expected copy on purpose: 9:30 must come out as 09:30 and the leading
// 매주 must go, while the angle brackets must arrive unescaped.
const ShareLine kLine{.text = u"매주 9:30 주간회의"_s, .place = u"3층 회의실"_s, .description = u"자료 <준비>"_s};

// Empty in a normal run, since the variable is unset there. The main test sets it for its
// children, and each test skips itself unless the role is its own.
QString role()
{
    return qEnvironmentVariable("TIVOMER_CLIPBOARD_ROLE");
}

// Keeps the event loop turning while it waits, which the copier needs to answer selection
// requests. The condition is tested once more after the loop, so one that turns true in the last
// round still counts.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(ShareClipboardX11Part, Copier)
{
    if (role() != u"copy")
        GTEST_SKIP() << "runs as a part of the X11 test";
    // The snack and the copied text are compared in Korean, so the language must not depend on the
    // machine.
    ScopedAppLangForTesting lang{AppLang::ko};
    DayTools tools(kDay, DeskTheme::planner());
    tools.setReader([] { return DayTools::Current{.blank = false, .share = kLine}; });
    QString snack;
    tools.showSnack = [&](const QString& text) { snack = text; };
    tools.show();
    ASSERT_TRUE(waitFor([&] { return tools.isVisible(); }, 10000));
    tools.share(ShareChoice::copy);
    // Standard output is a pipe here and therefore buffered. Without the flush the parent would
    // not see this line while the copier waits for the stop file, which the parent creates after
    // reading it.
    std::printf("COPIED %s\n", snack.toUtf8().constData());
    std::fflush(stdout);
    // Serves the selection until the test has read it.
    const QString stop = qEnvironmentVariable("TIVOMER_CLIPBOARD_STOP");
    // An X11 selection stays with the client that owns it and is handed over on request, so
    // leaving early would take the text away before the reader asks.
    EXPECT_TRUE(waitFor([&] { return QFile::exists(stop); }, 60000));
}

TEST(ShareClipboardX11Part, Reader)
{
    if (role() != u"read")
        GTEST_SKIP() << "runs as a part of the X11 test";
    // Read in a process of its own, because a clipboard owner asking itself would get its own data
    // back without going through the X server.
    const QString text = QGuiApplication::clipboard()->text();
    QFile out(qEnvironmentVariable("TIVOMER_CLIPBOARD_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(text.toUtf8()), text.toUtf8().size());
    ASSERT_TRUE(out.flush());
}

TEST(ShareClipboardX11, CopiedShareTextReachesAnotherClient)
{
    if (!role().isEmpty())
        GTEST_SKIP();
    XvfbServer x("1280x800x24", true);
    ASSERT_TRUE(x.isRunning());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stop = dir.filePath(u"stop"_s);
    const QString out = dir.filePath(u"read.txt"_s);

    // Overrides the inherited environment, so both children use the test's own display and the xcb
    // platform even if the parent runs on another one.
    auto env = [&](const QString& part) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(u"DISPLAY"_s, x.display());
        e.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        e.insert(u"TIVOMER_CLIPBOARD_ROLE"_s, part);
        e.insert(u"TIVOMER_CLIPBOARD_STOP"_s, stop);
        e.insert(u"TIVOMER_CLIPBOARD_OUT"_s, out);
        return e;
    };
    const QString self = QCoreApplication::applicationFilePath();
    QProcess copier;
    copier.setProcessEnvironment(env(u"copy"_s));
    copier.start(self, {u"--gtest_filter=ShareClipboardX11Part.Copier"_s});
    ASSERT_TRUE(copier.waitForStarted(10000));
    QByteArray said;
    // Output may arrive in pieces and mixed with the test framework's own lines, so it is gathered
    // until a line end follows COPIED. Having just "COPIED 복사" is not enough.
    ASSERT_TRUE(waitFor([&] {
        copier.waitForReadyRead(50);
        said += copier.readAllStandardOutput();
        return said.contains("COPIED") && said.indexOf('\n', said.indexOf("COPIED")) >= 0;
    }, 60000)) << said.constData() << copier.readAllStandardError().constData();
    EXPECT_TRUE(said.contains("COPIED 복사했어요. 메신저 대화창에 붙여 넣으세요.")) << said.constData();

    QProcess reader;
    reader.setProcessEnvironment(env(u"read"_s));
    // Must run while the copier is still alive, hence before the stop file is made.
    reader.start(self, {u"--gtest_filter=ShareClipboardX11Part.Reader"_s});
    ASSERT_TRUE(reader.waitForFinished(60000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardOutput().constData();

    // The file's existence is the signal, so opening and closing it is enough.
    QFile stopFile(stop);
    ASSERT_TRUE(stopFile.open(QIODevice::WriteOnly));
    stopFile.close();
    ASSERT_TRUE(copier.waitForFinished(60000));
    EXPECT_EQ(copier.exitCode(), 0);

    QFile read(out);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(read.readAll()), u"📅 3/5(화) 09:30 주간회의\n📍 3층 회의실\n자료 <준비>"_s);
}

} // namespace
