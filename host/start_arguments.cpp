#include "host/start_arguments.h"

#include <QStringDecoder>

namespace tivomer {

QString extractLinkArgument(const QString& commandLine)
{
    if (commandLine.size() < 10)
        return {};
    const qsizetype start = commandLine.indexOf(QLatin1String("mirovat://"));
    if (start < 0)
        return {};
    qsizetype end = start;
    while (end < commandLine.size() && commandLine[end] != QLatin1Char('"') && commandLine[end] != QLatin1Char(' '))
        ++end;
    return commandLine.mid(start, end - start);
}

QStringList collectEntryArguments(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(argv[i]));
        arguments.append(decoder.hasError() ? QString() : text);
    }
    return arguments;
}

QString commandLineAfterProgram(int argc, const char* const* argv)
{
    return collectEntryArguments(argc, argv).join(QLatin1Char(' '));
}

QString singleInstanceName(const QString& executablePath)
{
    QString name = QStringLiteral("MirovatSync-") + executablePath;
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            c = QLatin1Char('_');
    return name.left(259);
}

} // namespace tivomer
