#pragma once

#include "app/data/calendar_feeds.h"
#include "app/sync/caldav/linked_account.h"
#include "app/theme/desk_theme.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace tivomer {

class CalDavSync;
class CalendarFeeds;
class EntryRepository;

// The linked calendar accounts of some providers with their status, "sync now", "disconnect" and
// a switch per calendar, and, where it may connect, a Google button or a form for a CalDAV
// account. All the work is the sync's; the section collects input and shows the sync's texts.
class AccountsSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountsSection)

public:
    AccountsSection(CalDavSync& sync, EntryRepository* repository, QList<CalDavProvider> providers, bool mayConnect,
                    const DeskTheme& theme, QWidget* parent = nullptr);
    ~AccountsSection() override;

    // The accounts it lists now, in the sync's order.
    QList<LinkedAccount> listed() const;
    std::optional<QString> error() const { return _error; }
    bool busy() const { return _busy; }
    bool formOpen() const { return _formOpen; }
    CalDavProvider provider() const { return _provider; }

    void openForm();
    void chooseProvider(CalDavProvider provider);
    QLineEdit* serverField() const { return _server; }
    QLineEdit* userField() const { return _user; }
    QLineEdit* passwordField() const { return _password; }
    void connectAccount();
    void connectGoogle();

    static QString help(CalDavProvider provider);

private:
    void _rebuild();
    bool _googleOnly() const;

    CalDavSync& _sync;
    QList<CalDavProvider> _providers;
    bool _mayConnect;
    DeskTheme _theme;
    CalDavProvider _provider;
    bool _busy = false;
    bool _formOpen = false;
    bool _queued = false;
    std::optional<QString> _error;
    QLineEdit* _server = nullptr;
    QLineEdit* _user = nullptr;
    QLineEdit* _password = nullptr;
    QVBoxLayout* _box = nullptr;
};

// The subscribed read-only feeds: colour, name, status ("일정 {count}개 · {time}에 받음" or the
// fetch's error) and "구독 끊기" for each.
class FeedsSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FeedsSection)

public:
    FeedsSection(CalendarFeeds& feeds, const DeskTheme& theme, QWidget* parent = nullptr);
    ~FeedsSection() override;

    static QString status(const CalendarFeed& feed);

private:
    void _rebuild();

    CalendarFeeds& _feeds;
    DeskTheme _theme;
    QVBoxLayout* _box = nullptr;
};

// The sections of the settings' linked calendars tab: Google and, for CalDAV, iCloud or any
// server by its address, both able to connect; Naver accounts linked earlier, listed only; the
// subscribed feeds while there are any. Nothing is added for a service that is missing.
void addLinkedSections(QVBoxLayout* into, CalDavSync* calDav, CalendarFeeds* feeds, EntryRepository* repository,
                       const DeskTheme& theme);

} // namespace tivomer
