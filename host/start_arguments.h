#pragma once

#include <QString>
#include <QStringList>

namespace tivomer {

// The first "mirovat://" in the command line, up to the first blank or double quote after it;
// empty for a text of fewer than 10 characters or without a link.
QString extractLinkArgument(const QString& commandLine);

// The arguments after the program name as strict UTF-8; one that is not valid UTF-8 becomes empty.
QStringList collectEntryArguments(int argc, const char* const* argv);

// The command line after the program name, as the arguments joined by single blanks; an argument
// that is not valid UTF-8 counts as empty.
QString commandLineAfterProgram(int argc, const char* const* argv);

// The single-instance name of an executable: "MirovatSync-" followed by its full path with every
// slash, backslash and colon replaced by an underscore, cut to 259 characters.
QString singleInstanceName(const QString& executablePath);

} // namespace tivomer
