#pragma once

#include "memo/store.h"
#include "memo/ui/popups/popup_style.h"

#include <QRect>
#include <QString>

#include <functional>

namespace brimlote {

class PopupMenu;

// Asks the desktop to open a link; its answer is ignored.
void openURL(const QString& url);
// Puts plain text on the clipboard (the platform turns line ends into its own).
void copyText(const QString& text);

// The text a memo is shared as: its trimmed text, after "📅 M/D(요일) " when it has a day.
QString shareText(const Note& note);
// Escaped for a query: letters, digits and "-_.~" stay, every other UTF-8 byte is %XX; blanks too.
QString shareQuery(const QString& text);

struct ShareLinks
{
    QString telegram;
    QString whatsapp;
    QString line;
};
ShareLinks shareLinks(const QString& query);

// What the share menu calls out to; tests put their own in.
struct ShareServices
{
    std::function<void(const QString&)> open = openURL;
    std::function<void(const QString&)> copy = copyText;
    // A notice on the memo window; empty: the toast's own showNotice.
    std::function<void(QWidget*, const QString&)> notice;
};

// The share menu of a memo, anchored to its share button (owner client pixels). Nothing when the
// memo cannot be read.
PopupMenu* openShare(const MemoRef& memo, const QRect& shareButton, Store& store, const PopupStyle& style,
                     ShareServices services = {});

} // namespace brimlote
