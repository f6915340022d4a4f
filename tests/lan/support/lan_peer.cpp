// One team member's PC for the network tests. Commands arrive on standard input, one a line;
// every answer is one JSON line on standard output:
//   create <name>            {"event":"created","team":<id>}
//   invite <team>            {"event":"code","code":<6 digits>|null}
//   join <text>              {"event":"joined","error":<text>|null}   (when the join ends)
//   add <team> <title>       {"event":"added","id":<entry id>|null}
//   role <team> <pc> <role>  {"event":"role","error":<text>|null}
//   key <team>               {"event":"key","key":<team key>}
//   state                    {"event":"state","teams":{<id>:{"digest":..,"titles":[..]}},"peers":n}
// At start: {"event":"ready","me":<PC id>,"port":<HTTP port>}.

#include "app/sync/lan/lan_teams.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;
using namespace tivomer;

namespace {

// Compact JSON contains no line breaks, as those inside strings are escaped, so a reader can split
// the output by line. Without the flush an answer could wait in the buffer while the driver waits
// for it.
void say(const QJsonObject& o)
{
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Keeps "no value" distinct from an empty text: the first becomes null, the second "".
QJsonValue orNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{u"dir"_s, u"teams folder"_s, u"dir"_s},
                       {u"port"_s, u"UDP port"_s, u"port"_s},
                       {u"announced-port"_s, u"HTTP port to announce"_s, u"port"_s},
                       {u"join-passes"_s, u"passes of a join"_s, u"n"_s},
                       {u"name"_s, u"display name"_s, u"name"_s}});
    parser.process(app);
    LanSettings s;
    s.broadcastAddress = u"127.255.255.255"_s;
    s.bindAddress = u"127.0.0.1"_s;
    s.udpPort = parser.value(u"port"_s).toInt();
    s.announcedPort = parser.value(u"announced-port"_s).toInt();
    s.announceMillis = 200;
    s.joinPassGapMillis = 100;
    // With gaps of 100 ms, the default of 50 passes spreads a join over about 5 seconds.
    s.joinPasses = parser.isSet(u"join-passes"_s) ? parser.value(u"join-passes"_s).toInt() : 50;
    // Set before LanTeams is constructed, so that anything in it that reads USERNAME finds the
    // given name.
    if (parser.isSet(u"name"_s))
        qputenv("USERNAME", parser.value(u"name"_s).toUtf8());
    LanTeams teams(parser.value(u"dir"_s), s);
    teams.start();
    // Sent after start(), because the HTTP port is asked for here and the driver may send commands
    // as soon as it sees this line.
    say({{"event"_L1, u"ready"_s}, {"me"_L1, teams.me()}, {"port"_L1, int(teams.httpPort())}});

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        // split keeps empty parts, so joining with a space again restores names and titles that
        // contain several spaces in a row. value(n) past the end gives an empty string instead of
        // failing.
        const QStringList words = QString::fromStdString(raw).split(u' ');
        const QString command = words.value(0);
        // Looked up for every command, even where the second word is no team id, as in "create
        // Family". The result may therefore be null, and each branch that uses it checks first.
        TeamCalendar* t = teams.team(words.value(1));
        if (command == u"create") {
            say({{"event"_L1, u"created"_s}, {"team"_L1, teams.createTeam(words.mid(1).join(u' ')).id}});
        } else if (command == u"invite") {
            say({{"event"_L1, u"code"_s}, {"code"_L1, orNull(t ? teams.invite(*t) : std::nullopt)}});
        } else if (command == u"join") {
            // The answer comes from the callback when the join ends. The event loop goes on
            // meanwhile, so answers to later commands may be printed before "joined".
            teams.join(words.mid(1).join(u' '), [](std::optional<QString> error) {
                say({{"event"_L1, u"joined"_s}, {"error"_L1, orNull(error)}});
            });
        } else if (command == u"add") {
            // Stays empty both when the team is unknown and when create() refuses the entry; the
            // driver sees null in either case.
            std::optional<QString> id;
            if (t) {
                NewEntry fields;
                fields.day = QDate(2026, 3, 7);
                fields.title = words.mid(2).join(u' ');
                fields.target = u"team:"_s + t->id;
                if (const auto made = teams.create(fields))
                    id = made->id();
            }
            say({{"event"_L1, u"added"_s}, {"id"_L1, orNull(id)}});
        } else if (command == u"role") {
            // Stands when the team is unknown; otherwise setRole's result replaces it, null
            // meaning success. A misspelt role name is no error: teamRoleFromName turns names it
            // does not know into write.
            std::optional<QString> error = u"no team"_s;
            if (t)
                error = teams.setRole(*t, words.value(2), teamRoleFromName(words.value(3)));
            say({{"event"_L1, u"role"_s}, {"error"_L1, orNull(error)}});
        } else if (command == u"key") {
            // An unknown team gives an empty key here, not null as in the other answers.
            say({{"event"_L1, u"key"_s}, {"key"_L1, t ? t->key : QString()}});
        } else if (command == u"state") {
            QJsonObject list;
            // Deleted entries are not filtered out, so their titles are listed too, empty ones
            // included once their content has been cleared.
            for (const TeamCalendar* team : teams.teams()) {
                QJsonArray titles;
                for (const auto& [id, e] : team->entries)
                    titles.append(e.title());
                list.insert(team->id, QJsonObject{{"digest"_L1, team->digest()}, {"titles"_L1, titles}});
            }
            say({{"event"_L1, u"state"_s}, {"teams"_L1, list}, {"peers"_L1, int(teams.peers().size())}});
        } else if (command == u"quit") {
            app.quit();
        }
    });
    return app.exec();
}
