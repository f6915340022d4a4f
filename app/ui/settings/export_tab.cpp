/*
 * Fills the settings' export page with two rows, one saving the calendar to a workbook and one
 * printing the weeks on show. The button lambdas hold a copy of the SettingsRows they were built
 * from and pass it to exportExcel() or print(). Those ask for a path or a printer setup through a
 * replaceable hook, or through the system's dialog while the hook is empty, and stop without a
 * message when the user declines. The outcome text is kept as a property of the dialog, so it
 * outlasts the page and is read back when build() runs again.
 */
#include "app/ui/settings/export_tab.h"

#include "app/export/calendar_printout.h"
#include "app/export/calendar_workbook.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/theme/desk_theme.h"
#include "app/ui/widgets/home_dialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

constexpr auto kMessageProperty = "exportMessage";

// The hook is a local static handed out by reference, so this one accessor serves both to read it
// and to replace it.
ExportTab::ChooseFile& chooseFileHook()
{
    static ExportTab::ChooseFile hook;
    return hook;
}

ExportTab::SetUpPrinter& setUpPrinterHook()
{
    static ExportTab::SetUpPrinter hook;
    return hook;
}

// Stores the text first, then updates any label on show. When another tab is open no label is
// found, and the stored text appears once build() makes the page again.
void showMessage(const SettingsRows& rows, const QString& text)
{
    rows.dialog->setProperty(kMessageProperty, text);
    for (auto* line : rows.dialog->findChildren<QLabel*>(u"exportMessage"_s))
        line->setText(text);
}

int shownWeeks(const SettingsRows& rows)
{
    // Without a window, six weeks are printed and named in the row's text.
    return rows.window ? rows.window->weeks() : 6;
}

} // namespace

void ExportTab::build(const SettingsRows& rows, QVBoxLayout* into)
{
    rows.item(tivomer::tr(u"엑셀로 내보내기"_s),
              tivomer::tr(u"달력 모양 그대로 저장해요. 아래 탭에서 \"{month}\"처럼 달마다 볼 수 있어요."_s,
                          {{u"month"_s, fmtYearMonth(2026, 10)}}),
              rows.button(tivomer::tr(u"내보내기"_s), false, [rows] { exportExcel(rows); }));
    const int weeks = shownWeeks(rows);
    rows.item(
        tivomer::tr(u"인쇄"_s),
        tivomer::tr(
            u"지금 보이는 {weeks}주를 A4 가로 한 장에 흰 바탕으로 인쇄해요. 프린터에서 \"Microsoft Print to PDF\"를 고르면 PDF로 저장돼요."_s,
            {{u"weeks"_s, weeks}}),
        rows.button(tivomer::tr(u"인쇄하기"_s), false, [rows] { print(rows); }));
    auto* line = new QLabel(lastMessage(*rows.dialog), into->parentWidget());
    line->setObjectName(u"exportMessage"_s);
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setFont(deskFont(13, QFont::Normal, line));
    line->setStyleSheet(u"color: %1; background: transparent;"_s.arg(cssColor(rows.theme->subtext())));
    into->addWidget(line);
}

QString ExportTab::lastMessage(const QWidget& dialog)
{
    return dialog.property(kMessageProperty).toString();
}

void ExportTab::exportExcel(const SettingsRows& rows)
{
    if (!rows.repository)
        return;
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(CalendarWorkbook::defaultFileName());
    std::optional<QString> chosen;
    if (chooseFileHook()) {
        chosen = chooseFileHook()(suggested);
    } else {
        const QString path = QFileDialog::getSaveFileName(rows.dialog, QString(), suggested,
                                                          tivomer::tr(u"엑셀 파일"_s) + u" (*.xlsx)"_s);
        // The system dialog answers a cancel with an empty string; leaving chosen unset makes it
        // look like a hook that returned none.
        if (!path.isEmpty())
            chosen = path;
    }
    if (!chosen || chosen->isEmpty())
        return;
    const QString path = CalendarWorkbook::withExtension(*chosen);
    const Result<void> written = CalendarWorkbook::exportTo(*rows.repository, path);
    showMessage(rows, written ? tivomer::tr(u"엑셀 파일로 저장했어요: {path}"_s,
                                              {{u"path"_s, QDir::toNativeSeparators(path)}})
                                : tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, written.error()}}));
}

void ExportTab::print(const SettingsRows& rows)
{
    if (!rows.repository)
        return;
    // Read again at the click, before the dialog opens, so the printout has the count of this
    // moment and not the one from when the row was built.
    const int weeks = shownWeeks(rows);
    QPrinter printer(QPrinter::HighResolution);
    // Layout and names go onto the printer before the dialog is made on it, so that the dialog
    // starts from them.
    printer.setPageLayout(CalendarPrintout::defaultLayout());
    printer.setDocName(CalendarPrintout::jobName(rows.firstDay));
    printer.setCreator(tivomer::tr(u"티보메르"_s));
    bool accepted = false;
    if (setUpPrinterHook()) {
        accepted = setUpPrinterHook()(printer);
    } else {
        QPrintDialog ask(&printer, rows.dialog);
        accepted = ask.exec() == QDialog::Accepted;
    }
    if (!accepted)
        return;
    const Result<void> printed = CalendarPrintout::print(printer, *rows.repository, rows.firstDay, weeks);
    // Only a failure is reported here; after a successful printout the line keeps the text it had.
    if (!printed)
        showMessage(rows, tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, printed.error()}}));
}

void ExportTab::setChooseFileForTesting(ChooseFile choose)
{
    // An empty function brings the system's dialog back.
    chooseFileHook() = std::move(choose);
}

void ExportTab::setSetUpPrinterForTesting(SetUpPrinter setUp)
{
    setUpPrinterHook() = std::move(setUp);
}

} // namespace tivomer
