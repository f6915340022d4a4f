/*
 * Builds the text and address a line is shared with, writes timeline drags back to the repository,
 * and runs the header's row of tool pills. DayTools keeps no line of its own: refresh() and
 * share() both ask the reader callback for the current one, so the notice and share pills stay
 * hidden until setReader() has run. The two timeline functions follow one pattern: read the entry
 * again, check that it may be edited, write a changed copy and return it.
 */
#include "app/ui/card/day_tools.h"

#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/models/memo_line.h"
#include "app/ui/widgets/flow_row.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Minutes in a day, 24 * 60: a moved entry's end may reach this value but not pass it.
constexpr int kDayEnd = 1440;

// The messengers' public share addresses.
const auto kTelegram = "https://t.me"_ba;
const auto kWhatsApp = "https://wa.me"_ba;
const auto kLine = "https://line.me"_ba;

// The entry as the timeline's change must start from: the stored row, or the remote's own
// version. None when it is gone: a change written now would bring it back.
std::optional<Entry> currentForTimeline(EntryRepository& repository, const Entry& given)
{
    const auto current = repository.current(given);
    return current && !current->deleted() ? current : std::nullopt;
}

} // namespace

QString shareText(const QDate& day, const ShareLine& line)
{
    const MemoLine parsed = MemoLine::parse(line.text.trimmed(), day);
    QString out = u"📅 %1/%2(%3)"_s.arg(day.month()).arg(day.day()).arg(weekdayShort(day.dayOfWeek()));
    // Tests whether a start was found, not its value, so a start at minute 0 is still written.
    if (parsed.startMinute())
        out += u' ' + formatMinute(*parsed.startMinute());
    out += u' ' + parsed.text();
    if (!line.place.isEmpty())
        out += u"\n📍 "_s + line.place;
    const QString description = line.description.trimmed();
    if (!description.isEmpty())
        out += u'\n' + description;
    if (!line.link.isEmpty())
        out += u'\n' + line.link;
    return out;
}

QByteArray encodeUriComponent(const QString& text)
{
    // QByteArray::toPercentEncoding keeps letters, digits and "-._~" by default: RFC 3986's unreserved set.
    return text.toUtf8().toPercentEncoding();
}

QUrl shareAddress(ShareChoice choice, const QString& text)
{
    // Encoded before it is joined to the address, so that a "&", "#" or line break in the text
    // stays inside its parameter: "A&B" becomes "A%26B".
    const QByteArray encoded = encodeUriComponent(text);
    QByteArray address;
    switch (choice) {
    case ShareChoice::copy: return {};
    case ShareChoice::telegram: address = kTelegram + "/share/url?url=%20&text=" + encoded; break;
    case ShareChoice::whatsapp: address = kWhatsApp + "/?text=" + encoded; break;
    case ShareChoice::line: address = kLine + "/R/share?text=" + encoded; break;
    }
    // The address is already percent-encoded and is read as such; encoding it once more would turn
    // "%26" into "%2526".
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

std::optional<Entry> moveFromTimeline(EntryRepository& repository, const Entry& given, int startMinute)
{
    const auto e = currentForTimeline(repository, given);
    if (!e || !repository.canEdit(*e))
        return std::nullopt;
    // The duration is kept only when both times are known. An entry from 600 to 690 moved to 1400
    // would end at 1490 and is cut to 1440, so it gets shorter.
    std::optional<int> end;
    if (e->startMinute() && e->endMinute())
        end = std::min(kDayEnd, startMinute + (*e->endMinute() - *e->startMinute()));
    const Entry moved = e->copyWith({.endMinute = end, .flags = e->flags() | flagTimeHidden, .startMinute = startMinute});
    repository.update(moved);
    return moved;
}

std::optional<Entry> resizeFromTimeline(EntryRepository& repository, const Entry& given, int endMinute)
{
    const auto e = currentForTimeline(repository, given);
    if (!e || !repository.canEdit(*e))
        return std::nullopt;
    // The end is written as passed, so the caller keeps it after the start and within the day.
    const Entry resized = e->copyWith({.endMinute = endMinute, .flags = e->flags() | flagTimeHidden});
    repository.update(resized);
    return resized;
}

// ---- DayTools

DayTools::DayTools(const QDate& day, const DeskTheme& theme, QWidget* parent)
    : QWidget(parent), _day(day), _theme(theme)
{
    setFocusPolicy(Qt::NoFocus);
    auto* row = new FlowRow(6, 4, FlowRow::Align::end, this);
    _dayView = new ToolPill(_theme, this);
    _dayView->setIcon(CardIcon::dayView);
    _dayView->setLabel(tivomer::tr(u"하루 보기"_s));
    _dayView->setToolTip(tivomer::tr(u"이 날을 시간대로 펼쳐 보기"_s));
    _notice = new ToolPill(_theme, this);
    _notice->setIcon(CardIcon::article);
    _notice->setLabel(tivomer::tr(u"공지"_s));
    _share = new ToolPill(_theme, this);
    _share->setIcon(CardIcon::share);
    _share->setLabel(tivomer::tr(u"공유"_s));
    row->addWidget(_dayView);
    row->addWidget(_notice);
    row->addWidget(_share);

    _menu = new QMenu(this);
    _menu->setStyleSheet(u"QMenu::item { padding: 15px 20px; }"_s);
    const std::pair<QString, ShareChoice> items[] = {
        {tivomer::tr(u"글 복사 (카카오톡 등에 붙여넣기)"_s), ShareChoice::copy},
        {tivomer::tr(u"텔레그램으로"_s), ShareChoice::telegram},
        {tivomer::tr(u"왓츠앱으로"_s), ShareChoice::whatsapp},
        {tivomer::tr(u"라인으로"_s), ShareChoice::line},
    };
    for (const auto& [label, choice] : items) {
        QAction* action = _menu->addAction(label);
        // The choice is copied into the handler, because items is gone once the constructor
        // returns.
        connect(action, &QAction::triggered, this, [this, c = choice] { share(c); });
    }

    connect(_dayView, &ToolPill::clicked, this, [this] {
        if (onOpenDayView)
            onOpenDayView();
    });
    connect(_notice, &ToolPill::clicked, this, [this] {
        if (onToggleNotice)
            onToggleNotice();
        // Reads the line again after the callback, so the pill shows the flag as it now stands.
        refresh();
    });
    connect(_share, &ToolPill::clicked, this, [this] {
        _menu->popup(_share->mapToGlobal(QPoint(0, 0)));
    });
    // No reader is set yet, so this hides the notice and share pills; the day view pill stays.
    refresh();
}

DayTools::~DayTools() = default;

void DayTools::setReader(Reader reader)
{
    _reader = std::move(reader);
    refresh();
}

void DayTools::refresh()
{
    const auto current = _reader ? _reader() : std::nullopt;
    _notice->setVisible(current.has_value());
    _share->setVisible(current.has_value());
    if (!current)
        return;
    const bool notice = current->flags & flagNotice;
    _notice->setOn(notice);
    _notice->setToolTip(notice ? tivomer::tr(u"공지 해제"_s) : tivomer::tr(u"이 줄을 공지로 (굵게, 앞에 공지 표시)"_s));
    // A blank line keeps its share pill in view but disabled, and the tooltip says why; only a
    // card without lines hides it.
    _share->setEnabled(!current->blank);
    _share->setToolTip(current->blank ? tivomer::tr(u"먼저 일정을 적어요"_s) : tivomer::tr(u"이 일정을 메신저로 보내기"_s));
    if (layout())
        layout()->invalidate();
}

void DayTools::share(ShareChoice choice)
{
    // Read again here, since the line may have changed while the menu was open, and share() can
    // also be called directly, past the disabled pill.
    const auto current = _reader ? _reader() : std::nullopt;
    if (!current || current->blank)
        return;
    const QString text = shareText(_day, current->share);
    if (choice == ShareChoice::copy) {
        QGuiApplication::clipboard()->setText(text);
        if (showSnack && isVisible())
            showSnack(tivomer::tr(u"복사했어요. 메신저 대화창에 붙여 넣으세요."_s));
        return;
    }
    // A messenger that could not be opened is told; the line stays as it is.
    if (_launcher && !_launcher(shareAddress(choice, text)) && showSnack && isVisible())
        showSnack(tivomer::tr(u"링크를 열지 못했어요."_s));
}

} // namespace tivomer
