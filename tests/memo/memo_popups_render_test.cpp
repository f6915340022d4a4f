/*
 * Opens the memo popups one after another over a plain owner window, grabs each as an image and
 * saves it. One store with three discarded memos and one dated memo serves every look, and the
 * times come from fixed values so that the pictures stay comparable. Within a look each popup is
 * deleted before the next one opens, and its image is also collected for the sheet that closes the
 * look. The checks cover opening, grabbing and saving; how a popup looks is left to the eye.
 */
#include "memo/store.h"
#include "memo/ui/date_picker.h"
#include "memo/ui/popups/popup_menu.h"
#include "memo/ui/popups/share.h"
#include "memo/ui/popups/toast.h"
#include "memo/ui/popups/trash.h"
#include "memo/ui/sign_in_window.h"
#include "memo_ui_support.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

using namespace brimlote;

namespace {

// Answers at once, so the code step and a refusal can be drawn without a server.
class Answering final : public SignInService
{
public:
    // Accepting any address brings the window to its code step.
    SignInAnswer sendCode(const QString&) override { return {true, 0}; }
    // Refusing any code keeps the window open with the refusal to draw.
    SignInAnswer verify(const QString&, const QString&) override { return {false, 400}; }
    void syncNow() override {}
};

// Delivers the move straight to the widget, so the real pointer stays where it is. No button is
// held, which makes it a hover and not a drag.
void hoverAt(QWidget* w, QPoint at)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &e);
}

} // namespace

// Every popup in every theme, written as PNG files to look at (build/renders/memo_popups/).
TEST(PopupRenders, EachPopupInEachTheme)
{
    const QString out = QStringLiteral(TIVOMER_BINARY_DIR "/renders/memo_popups");
    ASSERT_TRUE(QDir().mkpath(out));
    QTemporaryDir dir;
    std::unique_ptr<Store> store = std::move(*Store::open(dir.filePath(QStringLiteral("data"))));
    // Taken once and handed to the trash as its clock, so the ages it works out do not drift while
    // the looks are drawn.
    const tivomer::UtcInstant now = tivomer::UtcInstant::now();
    auto discarded = [&](const QString& text, qint64 minutes) {
        // Uses put() with a time of its own, because the age has to be chosen: 2 minutes is
        // 120000000 microseconds before now. The qint64 parameter keeps the product in 64 bits.
        Note n{newID(), text, -1, {}, tivomer::UtcInstant::fromMicros(now.micros() - minutes * 60 * 1000000), true};
        store->put(n, false);
    };
    // The three texts are the awkward cases for a row: markup characters, nothing but white space,
    // and a line too long for the list, aged 1800 minutes or 30 hours.
    discarded(QStringLiteral("<b>장보기</b> & 우유, 달걀"), 2);
    discarded(QStringLiteral("\n   \n"), 90);
    discarded(QStringLiteral("아주 긴 첫 줄은 줄임표로 끝나야 해요 — 목록의 폭을 넘는 글"), 30 * 60);
    const Note dated = store->create({}, QStringLiteral("회의"), 1, QStringLiteral("2025-03-07"));

    QList<QImage> sheet;
    auto save = [&](QWidget* w, const QString& name) {
        ASSERT_NE(w, nullptr) << name.toStdString();
        const QImage image = w->grab().toImage();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QDir(out).filePath(name + QStringLiteral(".png")))) << name.toStdString();
        sheet << image;
    };
    // All of one theme side by side on a grey ground, to look at in one picture.
    auto saveSheet = [&](const QString& name) {
        // Starts with the left margin and adds a gap after each image: widths 200 and 100 give 8 +
        // 208 + 108 = 324, with the second image drawn at x = 216.
        int width = 8;
        int height = 0;
        for (const QImage& i : sheet) {
            width += i.width() + 8;
            height = std::max(height, i.height());
        }
        QImage all(width, height + 16, QImage::Format_ARGB32);
        all.fill(QColor(0x80, 0x80, 0x80));
        QPainter p(&all);
        int x = 8;
        for (const QImage& i : sheet) {
            p.drawImage(x, 8, i);
            x += i.width() + 8;
        }
        p.end();
        EXPECT_TRUE(all.save(QDir(out).filePath(name + QStringLiteral(".png"))));
        // Empties the list, or the next look's sheet would repeat these images.
        sheet.clear();
    };
    // Each theme at one pixel per DIP, and the first once more at 144 DPI.
    QList<std::pair<testing_support::ThemeColors, double>> looks;
    for (const auto& theme : testing_support::themes())
        looks.append({theme, 1.0});
    looks.append({testing_support::themes()[0], 1.5});
    for (const auto& [theme, scale] : looks) {
        const PopupStyle style = testing_support::styleOf(theme, scale);
        // The suffix keeps the second pass over the first theme from overwriting its files.
        const QString id = QString::fromLatin1(theme.id) + (scale == 1.0 ? QString() : QStringLiteral("-1.5x"));
        QWidget owner;
        owner.setGeometry(200, 320, 320, 300);
        owner.show();
        const MemoRef memo{&owner, dated.id, {}};

        PopupMenu* trash = openTrash(memo, QRect(226, 11, 22, 22), *store, style, {}, [now] { return now; });
        hoverAt(trash, trash->rowRect(0).center());
        save(trash, QStringLiteral("trash-") + id);
        delete trash;
        // The same store under a clock nine days ahead, by which time the discarded memos are past
        // being listed. The cast comes first because 86400 * 1000000 alone does not fit an int.
        PopupMenu* empty = openTrash(MemoRef{&owner, {}, {}}, {}, *store, style, {},
                                     [now] { return tivomer::UtcInstant::fromMicros(now.micros() + qint64(9) * 86400 * 1000000); });
        save(empty, QStringLiteral("trash-empty-") + id);
        delete empty;
        PopupMenu* share = openShare(memo, QRect(250, 270, 40, 19), *store, style);
        hoverAt(share, share->rowRect(1).center());
        save(share, QStringLiteral("share-") + id);
        delete share;

        Toast* toast = Toast::show(ToastSpec{dated.id, QStringLiteral("메모를 버렸어요"), {}}, owner.frameGeometry(), style);
        save(toast, QStringLiteral("toast-undo-") + id);
        delete toast;
        toast = showNotice(&owner, QStringLiteral("복사했어요. 메신저 대화창에 붙여 넣으세요."), style);
        save(toast, QStringLiteral("toast-notice-") + id);
        delete toast;

        // A fixed today, in the same month as the memo's day, keeps the picture from changing with
        // the date of the run.
        DatePicker::Request req{memo, QRect(60, 270, 80, 19), {}, [] { return QDate(2025, 3, 20); }};
        DatePicker* picker = DatePicker::open(req, *store, style);
        hoverAt(picker, picker->cell(14).center());
        save(picker, QStringLiteral("date-") + id);
        delete picker;

        // The draft outlives its window, so without this an address typed earlier could show in
        // the first picture.
        SignInWindow::forgetDraft();
        SignInWindow* login = SignInWindow::open(SignInWindow::Request{&owner, std::make_shared<Answering>(), nullptr, {}}, style);
        save(login, QStringLiteral("sign-in-") + id);
        login->emailField()->setText(QStringLiteral("me@example.test"));
        login->send();
        // The answer need not be in when send() returns; the code field is filled only once the
        // window has moved on and is idle.
        ASSERT_TRUE(tivomer::testing::waitUntil([&] { return login->sent() && !login->busy(); }));
        login->codeField()->setText(QStringLiteral("123456"));
        login->verify();
        ASSERT_TRUE(tivomer::testing::waitUntil([&] { return !login->busy(); }));
        save(login, QStringLiteral("sign-in-code-") + id);
        delete login;
        SignInWindow::forgetDraft();
        saveSheet(QStringLiteral("sheet-") + id);
    }
}
