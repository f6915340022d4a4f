// Reads a preferences file in a loop, as the memo program does, until the key
// "mirovat.stop" appears. Prints "ready" once, "overlap" once 50 reads have seen a counter
// above zero (so they ran while the writer wrote), then at the end one line
// "reads=N bad=B regressions=R", where bad counts reads that were no JSON object and
// regressions reads whose "mirovat.counter" was lower than one read before.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QTextStream out(stdout);
    out << "ready\n";
    out.flush();
    long reads = 0, bad = 0, regressions = 0, during = 0;
    double last = -1;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (clock.elapsed() > 60000)
            return 3; // the writer never said stop
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ++bad; // the file exists from the start; a rename must never make it vanish
            continue;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        ++reads;
        if (!doc.isObject()) {
            ++bad;
            continue;
        }
        const QJsonObject obj = doc.object();
        const double counter = obj.value(QStringLiteral("mirovat.counter")).toDouble(-1);
        if (counter < last)
            ++regressions;
        if (counter > 0 && ++during == 50) {
            out << "overlap\n";
            out.flush();
        }
        last = counter;
        if (obj.contains(QStringLiteral("mirovat.stop")))
            break;
    }
    out << "reads=" << reads << " bad=" << bad << " regressions=" << regressions << "\n";
    return 0;
}
