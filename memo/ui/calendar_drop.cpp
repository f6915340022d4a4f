#include "memo/ui/calendar_drop.h"

#include "app/platform/error_boundary.h"
#include "memo/calendar_bridge.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace brimlote {

namespace {

// Works on UTF-8 bytes, so one character can give several escapes: "é" becomes %C3%A9.
QByteArray formEncode(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~')
            out += char(c);
        else if (c == ' ')
            out += '+';
        else
            out += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

// The program of an Exec line written as "<program>" %u, with the entry format's escapes undone.
QString programOfExec(const QString& exec)
{
    if (!exec.startsWith(u'"'))
        return exec.section(u' ', 0, 0);
    QString out;
    QString raw = exec.mid(1);
    // Backslashes are undone twice, first as string escapes and then as quoting, so four in the
    // file become two here and one in the loop.
    raw.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'\\' && i + 1 < raw.size()) {
            out += raw[++i];
        } else if (c == u'"') {
            // The closing quote ends the program, which drops arguments such as %u.
            break;
        } else if (c == u'%' && i + 1 < raw.size() && raw[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString calendarProgram()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::home().filePath(QStringLiteral(".local/share"));
    QFile file(QDir(data).filePath(QStringLiteral("applications/tivomer-mirovat.desktop")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return programOfExec(QString::fromUtf8(line.mid(5)).trimmed());
    return {};
}

bool sameCopy(const std::optional<EntryRow>& a, const std::optional<EntryRow>& b)
{
    // Two missing rows count as equal and one missing row as a difference, so a newly made entry
    // is seen as a change.
    if (!a || !b)
        return !a && !b;
    return a->day == b->day && a->modifiedAt == b->modifiedAt && a->deleted == b->deleted;
}

std::optional<EntryRow> copyOf(CalendarBridge& bridge, const QString& id)
{
    const QList<EntryRow> rows = bridge.readCalendar({id});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

} // namespace

QString dropLink(const Note& note, int x, int y)
{
    QByteArray query = "color=" + QByteArray::number(note.color) + "&id=" + formEncode(note.id) +
                       "&text=" + formEncode(note.text) + "&x=" + QByteArray::number(x) +
                       "&y=" + QByteArray::number(y);
    // A plus typed in the memo is already %2B, so only blanks are replaced: "a+b c" ends as
    // "a%2Bb%20c".
    query.replace("+", "%20");
    return QStringLiteral("mirovat://memo/drop?") + QString::fromLatin1(query);
}

bool openCalendarLink(const QString& link)
{
    const QString program = calendarProgram();
    if (!program.isEmpty() && QFile::exists(program) && QProcess::startDetached(program, {link}))
        return true;
    return QDesktopServices::openUrl(QUrl(link));
}

CalendarHandOver watchedHandOver(CalendarBridge& bridge, std::function<bool(const QString&)> openLink, int waitMs)
{
    return [&bridge, openLink = std::move(openLink), waitMs](const QString& link, const QString& id,
                                                             std::function<void(bool)> done) {
        // Read before the link opens; a later reading could already hold the calendar's write and
        // hide the change.
        const std::optional<EntryRow> before = copyOf(bridge, id);
        if (!openLink(link)) {
            done(false);
            return;
        }
        auto* timer = new QTimer;
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        timer->setInterval(200);
        QObject::connect(timer, &QTimer::timeout, timer, [&bridge, timer, clock, before, id, done, waitMs] {
            (void)tivomer::guarded({}, QStringLiteral("memo drop"), [&] {
                const std::optional<EntryRow> now = copyOf(bridge, id);
                const bool took = now && !now->deleted && !sameCopy(before, now);
                // The row is read before the clock is checked, so an entry that appears just at
                // the limit still counts. Stopping the timer before done keeps a further tick from
                // reporting twice.
                if (took || clock->elapsed() > waitMs) {
                    timer->stop();
                    timer->deleteLater();
                    done(took);
                }
            });
        });
        timer->start();
    };
}

} // namespace brimlote
