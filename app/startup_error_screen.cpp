/*
 * Builds the text that stands in for the calendar after a failed start and shows it in one label;
 * message() is static, so the wording can be had without a widget.
 */
#include "app/startup_error_screen.h"

#include "app/i18n/tr.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace tivomer {

QString StartupErrorScreen::message(const QString& text, const std::optional<QString>& path)
{
    QStringList lines{tivomer::tr(QStringLiteral("티보메르을 시작하지 못했습니다.")), QString(), text};
    // With a log path a one-line error gives five lines, the second and fourth blank; without one
    // the text ends at the error.
    if (path)
        lines << QString() << tivomer::tr(QStringLiteral("자세한 기록: {path}"), {{QStringLiteral("path"), *path}});
    return lines.join(QLatin1Char('\n'));
}

StartupErrorScreen::StartupErrorScreen(const QString& text, const std::optional<QString>& path, QWidget* parent)
    : QWidget(parent)
{
    // The toolkit's plain look in US English: nothing of the calendar's own set-up is trusted here.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setAutoFillBackground(true);
    setPalette(QPalette());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* label = new QLabel(message(text, path), this);
    label->setObjectName(QStringLiteral("startupError"));
    // An error or a path that holds "<" could otherwise be taken for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
}

} // namespace tivomer
