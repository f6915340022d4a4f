// preferences.json can be edited by hand or left torn by a crash elsewhere: outside input.
// Whatever the file holds, opening it must not crash; every preference that reads must survive
// a write of another key unchanged; an unreadable file must be kept byte for byte beside the new
// one; the theme read from it is always one of the six.

#include "app/platform/preference_store.h"
#include "app/theme/theme_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace tivomer;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir root;
    QDir dir(root.path());
    for (const QString& f : dir.entryList(QDir::Files))
        dir.remove(f);
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(path);
        check(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    PreferenceStore store(path);
    const QStringList keys = store.keys();
    for (const QString& k : keys) {
        check(store.contains(k));
        const auto v = store.value(k);
        check(v.has_value());
        if (const auto i = store.getInt(k))
            check(store.getDouble(k) == static_cast<double>(*i));
        (void)store.getString(k);
        (void)store.getBool(k);
        (void)store.getStringList(k);
    }
    ThemeController theme;
    theme.init(store);
    check(DeskTheme::all().contains(theme.theme()));

    const bool unreadable = !store.loadError().isEmpty();
    check(readAll(path) == bytes); // opening never rewrites the file
    check(store.setValue(QStringLiteral("fuzz_written"), true).ok());

    PreferenceStore again(path);
    check(again.loadError().isEmpty());
    check(again.getBool(QStringLiteral("fuzz_written")) == true);
    for (const QString& k : keys)
        if (k != QLatin1String("fuzz_written"))
            check(again.value(k) == store.value(k));
    const QStringList copies = dir.entryList({QStringLiteral("preferences.json.unreadable-*")}, QDir::Files);
    check(copies.size() == (unreadable ? 1 : 0));
    if (unreadable)
        check(readAll(dir.filePath(copies.first())) == bytes);
    return 0;
}
