// The settings' export and update tabs over a real store: the workbook saved where the save dialog
// says, the printout through a printer the print dialog set up, and the update tab following a
// real updater against a manifest on loopback.
#include "app/i18n/app_lang.h"
#include "app/ui/settings/export_tab.h"
#include "app/ui/settings/settings_dialog.h"
#include "app/ui/settings/update_tab.h"
#include "app/update/app_updater.h"
#include "tests/support/await_task.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QLabel>
#include <QPrinter>
#include <QProcess>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Each test gets a window started on four weeks and a dialog whose own date is 1 March 2026.
// Answers to the file and printer dialogs go in through ExportTab's static hooks, so no system
// dialog waits for a person.
class ExportUpdateTabsTest : public DesktopFixture
{
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        startWindow(true, 4);
        // The remembered tab is static: without this, a dialog would start where an earlier test
        // in the same process left it.
        SettingsDialog::setLastTabForTesting(0);
    }
    void TearDown() override
    {
        // The hooks hold lambdas that refer to a test's locals, which are gone by now. Both are
        // cleared before another test can reach them.
        ExportTab::setChooseFileForTesting({});
        ExportTab::setSetUpPrinterForTesting({});
    }

    std::unique_ptr<SettingsDialog> make(AppUpdater* updater = nullptr)
    {
        SettingsServices s;
        s.window = &window;
        s.preferences = prefs.get();
        s.themes = &themes;
        s.repository = repo.get();
        s.updater = updater;
        auto dialog = std::make_unique<SettingsDialog>(std::move(s), false, QDate(2026, 3, 1), DeskTheme::planner());
        dialog->show();
        return dialog;
    }

    static void open(SettingsDialog& d, const QString& key)
    {
        // An unknown key selects nothing, and the assertion below then fails. That failure ends
        // this helper, not the calling test.
        for (int i = 0; i < d.tabs().size(); ++i)
            if (d.tabs()[i].key == key)
                d.selectTab(i);
        ASSERT_EQ(d.selectedKey(), key);
    }

    // Searches the current page on each call, so a button replaced by a redraw is found anew. Null
    // when no text matches, hence the assertions before the first clicks.
    static QAbstractButton* button(SettingsDialog& d, const QString& text)
    {
        for (QAbstractButton* b : d.page()->findChildren<QAbstractButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // The text must fill a whole note: "a\nb" is looked for as ">a<br>b</div>", so a longer note
    // that merely ends with it does not match. Escaping comes before the line feeds are replaced,
    // or the <br> would be escaped too.
    static bool shows(SettingsDialog& d, const QString& text)
    {
        // Notes are rich text: escaped, with <br> for line feeds.
        const QString note = u">"_s + text.toHtmlEscaped().replace(u'\n', u"<br>"_s) + u"</div>"_s;
        QStringList seen;
        for (QLabel* l : d.page()->findChildren<QLabel*>()) {
            if (l->text() == text || l->text().contains(note))
                return true;
            seen << l->text();
        }
        ADD_FAILURE() << "not shown: " << text.toStdString() << "\nshown: " << seen.join(u" | "_s).toStdString();
        return false;
    }

    static void render(SettingsDialog& d, const QString& name)
    {
        const QString folder = QStringLiteral(TIVOMER_BINARY_DIR "/renders/settings");
        QDir().mkpath(folder);
        // Pending redraws are delivered first, so the picture has the page's latest state. Saving
        // is checked, the pixels are not.
        drainPosted();
        EXPECT_TRUE(d.grabDialog(1.0).save(folder + u'/' + name));
    }

    // A member, so Korean is already in force when SetUp starts the window; the expected texts are
    // Korean.
    ScopedAppLangForTesting korean{AppLang::ko};
};

TEST_F(ExportUpdateTabsTest, ExportsTheWorkbookWhereTheDialogSays)
{
    add(u"치과"_s, QDate::currentDate());
    auto d = make();
    open(*d, u"export"_s);
    QString suggested;
    // The name has no ending, yet the file is expected as 달력.xlsx: the tab adds it. The hook
    // captures this variable by reference, so later steps change the answer without a new hook.
    std::optional<QString> answer = dir.filePath(u"달력"_s);
    ExportTab::setChooseFileForTesting([&](const QString& s) {
        suggested = s;
        return answer;
    });
    ASSERT_NE(button(*d, u"내보내기"_s), nullptr);
    button(*d, u"내보내기"_s)->click();
    EXPECT_TRUE(suggested.endsWith(u"/티보메르 "_s + QString::number(QDate::currentDate().year()) + u".xlsx"_s));
    const QString saved = dir.filePath(u"달력.xlsx"_s);
    ASSERT_TRUE(QFile::exists(saved));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(2) == "PK"); // a zip container
    EXPECT_EQ(ExportTab::lastMessage(*d), u"엑셀 파일로 저장했어요: "_s + saved);
    EXPECT_TRUE(shows(*d, ExportTab::lastMessage(*d)));
    render(*d, u"export-saved.png"_s);

    // A folder that is not there: the failure is shown, nothing else changes.
    answer = dir.filePath(u"없는 폴더/달력.xlsx"_s);
    // The export does not create the missing folder. What follows the fixed start of the message
    // is left open.
    button(*d, u"내보내기"_s)->click();
    EXPECT_TRUE(ExportTab::lastMessage(*d).startsWith(u"저장하지 못했어요: "_s)) << ExportTab::lastMessage(*d).toStdString();
    // Cancelled: the last line stays.
    const QString before = ExportTab::lastMessage(*d);
    // An empty answer stands for a cancelled dialog. The line that must stay is the failure from
    // the step before.
    answer.reset();
    button(*d, u"내보내기"_s)->click();
    EXPECT_EQ(ExportTab::lastMessage(*d), before);
}

TEST_F(ExportUpdateTabsTest, PrintsTheShownWeeksToThePrinterTheDialogSetUp)
{
    add(u"치과"_s, QDate(2026, 3, 12));
    auto d = make();
    open(*d, u"export"_s);
    const QString pdf = dir.filePath(u"printed.pdf"_s);
    QString job;
    bool accept = true;
    // The tab has named the job and turned the page before the hook runs. The hook sets the PDF
    // output even when it refuses, so a missing file later is due to the refusal.
    ExportTab::setSetUpPrinterForTesting([&](QPrinter& printer) {
        job = printer.docName();
        EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return accept;
    });
    ASSERT_NE(button(*d, u"인쇄하기"_s), nullptr);
    button(*d, u"인쇄하기"_s)->click();
    EXPECT_EQ(job, u"티보메르 2026-3-1"_s);
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess text;
    text.start(u"pdftotext"_s, {pdf, u"-"_s});
    // False also when pdftotext is not installed, so the test then fails rather than passing over
    // the contents.
    ASSERT_TRUE(text.waitForFinished(60'000));
    // Text taken from a PDF can hold Hangul in separate or compatibility forms; KC folds them into
    // the composed syllables of the literals.
    const QString out = QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    EXPECT_TRUE(out.contains(u"치과"_s)) << out.toStdString();
    // Four weeks from 1 March are 28 days, so the last printed day is 28 March.
    EXPECT_TRUE(out.contains(u"3월 28일"_s)) << "four weeks, as the window shows";

    // Cancelled: nothing is printed.
    QFile::remove(pdf);
    accept = false;
    button(*d, u"인쇄하기"_s)->click();
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(ExportUpdateTabsTest, UpdateTabFollowsTheUpdater)
{
    QByteArray manifest = R"({"version": "0.9.41", "url": "http://127.0.0.1:1/setup.exe", "notes": "빨라졌어요"})";
    QHttpServer server;
    // The handler reads the manifest at each request, so assigning the variable later changes what
    // the next check finds.
    server.route(u"/storage/v1/object/public/releases/latest.json"_s, [&manifest] {
        return QHttpServerResponse("application/json", manifest);
    });
    const quint16 port = server.listen(QHostAddress::LocalHost);
    ASSERT_NE(port, 0);
    AppUpdater::Options o;
    o.baseUrl = u"http://127.0.0.1:%1"_s.arg(port);
    // The build number is not shown: 0.9.40+3 appears as 0.9.40, and a manifest with 0.9.40 later
    // counts as up to date.
    o.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return u"0.9.40+3"_s; };
    o.tempFolder = dir.path();
    ManualClock updaterClock;
    // The updater keeps a pointer to this clock and the dialog one to the updater, so they are
    // declared in that order and destroyed in reverse.
    o.clock = &updaterClock;
    AppUpdater updater(std::move(o));

    auto d = make(&updater);
    open(*d, u"update"_s);
    // No check has run yet, so the line has no time; after a check it continues with one in
    // brackets.
    EXPECT_TRUE(shows(*d, u"최신 버전이에요."_s));
    ASSERT_NE(button(*d, u"지금 확인"_s), nullptr);
    ASSERT_TRUE(finish(updater.start()));
    drainPosted();
    EXPECT_TRUE(shows(*d, u"버전 0.9.40"_s));
    EXPECT_TRUE(shows(*d, u"새 버전 0.9.41이 있어요.\n바뀐 점: 빨라졌어요"_s));
    ASSERT_NE(button(*d, u"업데이트"_s), nullptr);
    render(*d, u"update-newer.png"_s);

    // The download fails (nothing listens there): the message, and the button again.
    button(*d, u"업데이트"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return updater.error().has_value(); }));
    drainPosted();
    EXPECT_TRUE(shows(*d, *updater.error()));
    EXPECT_NE(button(*d, u"업데이트"_s), nullptr);

    // The same version again: up to date, with the time of the check.
    manifest = R"({"version": "0.9.40"})";
    ASSERT_TRUE(finish(updater.check()));
    drainPosted();
    EXPECT_NE(button(*d, u"지금 확인"_s), nullptr);
    EXPECT_TRUE(UpdateTab::versionNote(updater).startsWith(u"최신 버전이에요 ("_s));
    EXPECT_TRUE(shows(*d, UpdateTab::versionNote(updater)));
    render(*d, u"update-current.png"_s);
}

} // namespace
