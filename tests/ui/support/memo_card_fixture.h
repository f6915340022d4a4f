#pragma once
// A day memo card's surroundings: a real store in a temporary folder with a team calendar and a
// feed attached in the start-up's order.

#include "tests/data/support/fake_team_calendar.h"
#include "tests/ui/support/ui_fixture.h"

using namespace Qt::StringLiterals;

namespace tivomer::testing {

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
        auto e = repo->store->get(id);
        return e && !e->deleted() ? e : std::nullopt;
    }

    const QDate day{2025, 10, 14};
    FakeTeamCalendar teams;
    QList<Entry> feed;
};

} // namespace tivomer::testing
