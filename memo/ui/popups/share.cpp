/*
 * Builds the share menu of a memo: it saves pending typing, reads the memo from the store, forms
 * one text with an optional date prefix, and offers it as a clipboard copy or as messenger links.
 * The text and links are fixed when the menu opens, so later edits do not reach them.
 */
#include "memo/ui/popups/share.h"

#include "memo/ui/popups/popup_menu.h"
#include "memo/ui/popups/toast.h"

#include <QClipboard>
#include <QDate>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>

namespace brimlote {

void openURL(const QString& url)
{
    // Already escaped by its builder: taken as it stands, not re-encoded.
    (void)QDesktopServices::openUrl(QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode));
}

void copyText(const QString& text)
{
    if (QClipboard* c = QGuiApplication::clipboard())
        c->setText(text, QClipboard::Clipboard);
}

QString shareText(const Note& note)
{
    const QString t = note.text.trimmed();
    static const QRegularExpression dayForm(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!dayForm.match(note.day).hasMatch())
        return t;
    const QDate d = QDate::fromString(note.day, QStringLiteral("yyyy-MM-dd"));
    // The pattern checks only the digits, so a day such as 2025-02-30 gets this far and is shared
    // without a prefix.
    if (!d.isValid())
        return t;
    static const char16_t* const weekdays[] = {u"일", u"월", u"화", u"수", u"목", u"금", u"토"};
    // Qt numbers Monday 1 to Sunday 7; the remainder moves Sunday to index 0, where the table
    // starts.
    const QString weekday = QString::fromUtf16(weekdays[d.dayOfWeek() % 7]);
    // The memo text is appended after the substitutions, so a "%1" typed in it stays as typed. Day
    // 2025-03-07 with text "Milk" gives "📅 3/7(금) Milk".
    return QStringLiteral("📅 %1/%2(%3) ").arg(d.month()).arg(d.day()).arg(weekday) + t;
}

QString shareQuery(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray bytes = text.toUtf8();
    // Worst case: each UTF-8 byte becomes three characters, as when "가" turns into "%EA%B0%80".
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Bytes above 0x7F are negative where char is signed, and the shift below would then index
        // outside the hex table.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += QLatin1Char(char(c));
        } else if (c == ' ') {
            out += QLatin1String("%20");
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 0xF]);
        }
    }
    return out;
}

// Expects text already escaped by shareQuery; a raw "&" would end the text parameter early.
ShareLinks shareLinks(const QString& q)
{
    return {QStringLiteral("https://t.me/share/url?url=%20&text=") + q, QStringLiteral("https://wa.me/?text=") + q,
            QStringLiteral("https://line.me/R/share?text=") + q};
}

PopupMenu* openShare(const MemoRef& memo, const QRect& shareButton, Store& store, const PopupStyle& style,
                     ShareServices services)
{
    // Must come before the store is read, or the shared text would lack what was just typed.
    if (memo.flush)
        memo.flush();
    const std::optional<Note> note = store.get(memo.id);
    if (!note)
        return nullptr;
    const QString s = shareText(*note);
    const ShareLinks links = shareLinks(shareQuery(s));
    QPointer<QWidget> window = memo.window;
    MenuSpec spec;
    // The actions run after openShare has returned, so they capture copies. The window is held by
    // a QPointer, which turns null if the memo window is destroyed meanwhile.
    spec.items.append({QStringLiteral("복사"), {}, [services, s, window, style] {
                           services.copy(s);
                           const QString msg = QStringLiteral("복사했어요. 메신저 대화창에 붙여 넣으세요.");
                           if (services.notice)
                               services.notice(window, msg);
                           else
                               showNotice(window, msg, style);
                       }});
    spec.items.append({QStringLiteral("텔레그램"), {}, [services, u = links.telegram] { services.open(u); }});
    spec.items.append({QStringLiteral("왓츠앱"), {}, [services, u = links.whatsapp] { services.open(u); }});
    spec.items.append({QStringLiteral("라인"), {}, [services, u = links.line] { services.open(u); }});
    return PopupMenu::open(memo.window, shareButton, std::move(spec), style);
}

} // namespace brimlote
