#pragma once

#include "app/platform/auto_start.h"

namespace tivomer {

// An XDG autostart file, $XDG_CONFIG_HOME/autostart/mirovat.desktop (default ~/.config), that
// starts the program at programPath when the user logs in.
class XdgAutoStart final : public AutoStart
{
public:
    static constexpr auto fileName = "mirovat.desktop";

    explicit XdgAutoStart(QString programPath, QString autostartFolder = {});

    [[nodiscard]] bool apply(bool on) override;

    QString filePath() const;
    // The file's whole text, or none for a path that no Exec line can hold.
    static std::optional<QByteArray> desktopFile(const QString& programPath);
    // The program as one quoted argument of an Exec line.
    static QString quotedExec(const QString& programPath);

private:
    QString _program;
    QString _folder;
};

} // namespace tivomer
