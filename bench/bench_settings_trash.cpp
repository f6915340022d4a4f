// The settings' trash tab on a calendar of 100 000 entries of which 5 000 were deleted in the last
// 30 days: the tab built (the repository's read, the list of its first 100 and the page's layout),
// and built and painted once, as when it is chosen on the rail. Goal: under 50 ms to build.
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/i18n/app_lang.h"
#include "app/platform/preference_store.h"
#include "app/ui/settings/settings_dialog.h"
#include "bench/support/long_lived_store.h"
#include "common/uuid.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace tivomer;

constexpr int rowCount = 100'000;
constexpr int deletedCount = 5'000;
const QDate today(2026, 6, 17);

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<EntryRepository> repo;
    std::unique_ptr<SettingsDialog> dialog;
    int trashTab = -1;

    Fixture()
    {
        auto store = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        bench::fillLongLivedStore(*store, today, rowCount - deletedCount);
        const UtcInstant noon = UtcInstant::fromDateTime(today.startOfDay(Qt::UTC)).addSecs(12 * 3600);
        {
            QRandomGenerator rng(17);
            SqliteDatabase::Transaction transaction(store->database());
            for (int i = 0; i < deletedCount; ++i) {
                EntryFields f;
                f.id = newUuid();
                f.day = today.addDays(int(rng.bounded(120)) - 60);
                f.title = QStringLiteral("지운 일정 %1").arg(i);
                f.color = int(rng.bounded(6));
                f.deleted = true;
                f.modifiedAt = noon.addSecs(-qint64(rng.bounded(30 * 24 * 3600 - 60)));
                store->put(Entry(std::move(f)), false);
            }
            transaction.commit();
        }
        repo = std::make_unique<EntryRepository>(std::move(store), [noon] { return noon; });
        prefs = std::make_unique<PreferenceStore>(dir.filePath(QStringLiteral("preferences.json")));
        SettingsServices s;
        s.preferences = prefs.get();
        s.repository = repo.get();
        SettingsDialog::setLastTabForTesting(0);
        dialog = std::make_unique<SettingsDialog>(std::move(s), false, today, DeskTheme::planner());
        for (int i = 0; i < dialog->tabs().size(); ++i)
            if (dialog->tabs()[i].key == QLatin1String("trash"))
                trashTab = i;
        dialog->show();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// From another tab to the trash: what a tap on the rail costs before the next frame.
void BM_TrashTabBuild(benchmark::State& state)
{
    Fixture& f = fixture();
    const ScopedAppLangForTesting lang(AppLang::ko);
    for (auto _ : state) {
        state.PauseTiming();
        f.dialog->selectTab(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
        f.dialog->selectTab(f.trashTab);
        f.dialog->page()->adjustSize();
        benchmark::DoNotOptimize(f.dialog->page());
    }
}
BENCHMARK(BM_TrashTabBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same, and the dialog's first frame with the list in it.
void BM_TrashTabBuildAndPaint(benchmark::State& state)
{
    Fixture& f = fixture();
    const ScopedAppLangForTesting lang(AppLang::ko);
    for (auto _ : state) {
        state.PauseTiming();
        f.dialog->selectTab(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
        f.dialog->selectTab(f.trashTab);
        benchmark::DoNotOptimize(f.dialog->grabDialog(1.0));
    }
}
BENCHMARK(BM_TrashTabBuildAndPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
