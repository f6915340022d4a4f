#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace tivomer {

// What shows instead of the calendar when it could not start: one selectable text with the
// failure line, the error and, when the log was written, its path.
class StartupErrorScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StartupErrorScreen)

public:
    StartupErrorScreen(const QString& text, const std::optional<QString>& path, QWidget* parent = nullptr);

    static QString message(const QString& text, const std::optional<QString>& path);
};

} // namespace tivomer
