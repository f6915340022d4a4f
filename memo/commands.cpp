/*
 * Turns start arguments into short text commands and carries them out on the memo store and
 * windows. run() picks the action by the command's prefix; a link goes on to handleURL(), which
 * finds, revives or creates a memo and gives back its id. A position in the link is stored by
 * dropAt() before run() shows the memo. A command of another form, or an empty one, does nothing.
 */
#include "memo/commands.h"

#include <QUrl>

#include <cmath>

namespace brimlote {

// The first argument that matches decides. An option that needs a value but stands last is passed
// over.
QString commandFromArgs(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--new"))
            return QStringLiteral("new");
        if (a == QLatin1String("--url") && i + 1 < arguments.size())
            return QStringLiteral("url:") + arguments[i + 1];
        if (a == QLatin1String("--note") && i + 1 < arguments.size())
            return QStringLiteral("note:") + arguments[i + 1];
        if (a.toUtf8().size() >= 9 && a.startsWith(QLatin1String("brimlote:")))
            return QStringLiteral("url:") + a;
    }
    return {};
}

bool isUUID(const QString& text)
{
    if (text.size() != 36 || text.count(QLatin1Char('-')) != 4)
        return false;
    for (QChar c : text)
        if (!(c == QLatin1Char('-') || c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

void Commands::run(const QString& command)
{
    if (command == QLatin1String("new")) {
        const Note note = _store.create(QString(), QString(), -1, QString());
        _views.showNote(note.id, true);
    } else if (command.startsWith(QLatin1String("note:"))) {
        const QString id = command.mid(5);
        if (const auto note = _store.get(id); note && !note->deleted)
            _views.showNote(id, true);
    } else if (command.startsWith(QLatin1String("url:"))) {
        const QString id = handleURL(command.mid(4));
        // A link that yields no memo still leads to a new one when no window is open, so there is
        // something to show.
        if (!id.isEmpty())
            _views.showNote(id, true);
        else if (!_views.anyOpen())
            run(QStringLiteral("new"));
    }
}

QString Commands::handleURL(const QString& link)
{
    const QUrl url(link);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("brimlote"))
        return {};
    QStringList parts{url.host()};
    QString path = url.path();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.isEmpty())
        parts += path.split(QLatin1Char('/'));

    if (parts[0] == QLatin1String("new")) {
        // Form encoding: "+" is a blank, "%2B" a plus; the first value of a name counts.
        const QByteArray raw = url.query(QUrl::FullyEncoded).toLatin1();
        // Splitting comes before decoding, so a coded "&" stays inside its value. Plus signs are
        // replaced first for the same reason: a+b%2Bc gives "a b+c".
        auto value = [&](const char* name) {
            for (const QByteArray& pair : raw.split('&')) {
                const qsizetype eq = pair.indexOf('=');
                QByteArray key = eq < 0 ? pair : pair.left(eq);
                QByteArray val = eq < 0 ? QByteArray() : pair.mid(eq + 1);
                key.replace('+', ' ');
                val.replace('+', ' ');
                if (QUrl::fromPercentEncoding(key) == QLatin1String(name))
                    return QUrl::fromPercentEncoding(val);
            }
            return QString();
        };
        QString id = value("id");
        if (!isUUID(id))
            id.clear();
        const QString x = value("x");
        const QString y = value("y");
        std::optional<Note> existing = id.isEmpty() ? std::nullopt : _store.get(id);
        // A live memo keeps its text and color, so following the same link again moves it without
        // overwriting edits.
        if (existing && !existing->deleted) {
            dropAt(id, x, y);
            return id;
        }
        bool number = false;
        int color = value("color").toInt(&number);
        // toInt() gives 0 for a missing or unreadable number, and 0 is a permitted color, so the
        // range check alone would not do.
        if (!number || color < -1 || color > 5)
            color = -1;
        const QString text = value("text");
        // Only a deleted memo gets this far; it comes back under its old id.
        if (existing) {
            existing->text = text;
            existing->color = color;
            existing->day.clear();
            existing->deleted = false;
            _store.save(*existing, false);
            dropAt(id, x, y);
            return id;
        }
        const Note note = _store.create(id, text, color, QString());
        dropAt(note.id, x, y);
        return note.id;
    }
    if (parts[0] == QLatin1String("note") && parts.size() > 1) {
        if (const auto note = _store.get(parts[1]); note && !note->deleted)
            return parts[1];
    }
    return {};
}

void Commands::dropAt(const QString& id, const QString& x, const QString& y)
{
    bool xOk = false;
    bool yOk = false;
    const int px = x.toInt(&xOk);
    const int py = y.toInt(&yOk);
    if (id.isEmpty() || !xOk || !yOk)
        return;
    const double scale = _views.uiScale() > 0 ? _views.uiScale() : 1.0;
    WindowState state = _store.window(id);
    // The link gives device pixels, the store keeps them divided by the scale. At 1.5, 300 and 150
    // are stored as 160 and 84, and an open window moves to 240 and 126.
    state.x = px / scale - 40;
    state.y = py / scale - 16;
    _store.putWindow(id, state);
    if (_views.isOpen(id))
        _views.moveTo(id, int(*state.x * scale + 0.5), int(*state.y * scale + 0.5));
}

} // namespace brimlote
