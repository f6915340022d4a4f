#pragma once

#include <QByteArray>

namespace tivomer::testing {

// The byte forms a row's texts come in from the file: what this program writes and what another
// program or an older build may have left there.
struct StoredText
{
    const char* name;
    QByteArray bytes;
};

inline const StoredText storedTexts[] = {
    {"empty", QByteArray("")}, // SQLite gives an empty text as bytes, never as none
    {"ASCII", QByteArray("Weekly sync")},
    {"Korean", QByteArray("주간회의 3층")},
    {"emoji", QByteArray("🎂 생일 👍🏽")},
    {"line feeds and empty lines", QByteArray("a.pdf\n\nb.txt\n")},
    {"invalid UTF-8", QByteArray("ok\xff\xfe end")},
    {"a cut-off sequence", QByteArray("한\xed\x95")},
    {"an encoded surrogate", QByteArray("x\xed\xa0\x80y")},
    {"a NUL inside", QByteArray("a\0b", 3)},
};

} // namespace tivomer::testing
