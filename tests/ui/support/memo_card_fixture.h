#pragma once
// A day memo card's surroundings: a real store in a temporary folder with a team calendar and a
// feed attached in the start-up's order.

#include "app/i18n/app_lang.h"
#include "tests/data/support/fake_team_calendar.h"
#include "tests/ui/support/ui_fixture.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tivomer::testing {

// Hands every call to the team calendar, except that the chosen write (counting updates,
// creations and deletions from 1) throws, as a calendar whose storage failed would.
class FailingCalendar final : public RemoteCalendar
{
public:
    explicit FailingCalendar(FakeTeamCalendar& inner) : _inner(inner) {}

    int failOn = 0;
    int writes = 0;

    bool handles(const Entry& e) const override { return _inner.handles(e); }
    bool canEdit(const Entry& e) const override { return _inner.canEdit(e); }
    std::optional<Entry> find(const Entry& e) const override { return _inner.find(e); }
    void update(const Entry& e) override
    {
        _write();
        _inner.update(e);
    }
    void remove(const Entry& e) override
    {
        _write();
        _inner.remove(e);
    }
    void restore(const Entry& e) override { _inner.restore(e); }
    std::optional<Entry> create(const NewEntry& f) override
    {
        if (!f.target || !f.target->startsWith(u"team:"))
            return std::nullopt;
        _write();
        return _inner.create(f);
    }
    QList<SaveTarget> targets() const override { return _inner.targets(); }
    std::optional<QString> target() const override { return _inner.target(); }
    void setTarget(const std::optional<QString>& id) override { _inner.setTarget(id); }
    QList<Entry> entriesBetween(const QDate& a, const QDate& b) const override { return _inner.entriesBetween(a, b); }
    QList<Entry> recentlyDeleted() const override { return _inner.recentlyDeleted(); }
    std::optional<QString> targetOf(const Entry& e) const override { return _inner.targetOf(e); }

private:
    void _write()
    {
        if (++writes == failOn)
            throw std::runtime_error("team file not written");
    }
    FakeTeamCalendar& _inner;
};

class MemoCardFixture : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        teams.clock = [this] { return now; };
        teams.addTeam({.id = u"t1"_s, .name = u"가족"_s, .color = 4});
        repo->attachRemote(&teams);
        repo->attachExternal(nullptr, [this](const QDate& from, const QDate& to) {
            QList<Entry> out;
            for (const Entry& e : std::as_const(feed))
                if (e.day() >= from && e.day() < to)
                    out.append(e);
            return out;
        });
    }

    Entry teamEntry(const QString& title, const QDate& day, EntryFields more = {})
    {
        more.id = u"team:t1:"_s + newUuid();
        more.title = title;
        more.day = day;
        more.modifiedAt = now.addSecs(-3600);
        const Entry e(std::move(more));
        teams.put(e);
        return e;
    }

    Entry feedEntry(const QString& title, const QDate& day)
    {
        const Entry e({.id = u"ext:feed:"_s + newUuid(), .day = day, .title = title, .modifiedAt = now});
        feed.append(e);
        return e;
    }

    // The live local row, or none.
    std::optional<Entry> live(const QString& id)
    {
        auto e = store->get(id);
        return e && !e->deleted() ? e : std::nullopt;
    }

    const QDate day{2025, 10, 14};
    FakeTeamCalendar teams;
    QList<Entry> feed;
    // The card's texts are compared in Korean, whatever the system's language.
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace tivomer::testing
