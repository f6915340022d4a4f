// The day memo card on a day with 100 entries: opening it up to its first paint (the day's read,
// one row per line, the placement and the first frame of the open animation, at screen scale
// 1.5), and its save with every line edited (one batch of 100 updates on a real database file).
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/theme/desk_theme.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_model.h"
#include "app/ui/card/memo_card_save.h"
#include "common/uuid.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <benchmark/benchmark.h>

namespace {

using namespace tivomer;

const QDate day(2026, 6, 17);
constexpr int entryCount = 100;
constexpr double screenScale = 1.5;

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<EntryRepository> repo;
    QWidget host;
    QImage frame;

    Fixture()
    {
        auto store = SqliteLocalStore::open(dir.filePath(QStringLiteral("mirovat.db")));
        const UtcInstant noon = UtcInstant::fromDateTime(day.startOfDay(Qt::UTC)).addSecs(12 * 3600);
        for (int i = 0; i < entryCount; ++i) {
            EntryFields f{.id = newUuid(),
                          .day = day,
                          .title = QStringLiteral("일정 %1 회의 준비").arg(i + 1),
                          .memo = i % 3 == 0 ? QStringLiteral("메모 %1").arg(i) : QString(),
                          .color = i % 6,
                          .flags = i % 10 == 0 ? flagDone : 0,
                          .modifiedAt = noon.addSecs(-3600)};
            if (i % 2 == 0) {
                f.startMinute = 420 + 7 * i;
                f.endMinute = 480 + 7 * i;
            }
            if (i % 17 == 0)
                f.repeat = Repeat::weekly;
            store->put(Entry(std::move(f)), false);
        }
        repo = std::make_unique<EntryRepository>(std::move(store), [noon] { return noon; });
        host.resize(1280, 720);
        DeskTheme::install(&host, DeskTheme::planner());
        frame = QImage(host.size() * screenScale, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(screenScale);
        frame.fill(Qt::transparent);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_OpenToFirstPaint(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        auto* overlay = showDayMemo(&f.host, {.repository = f.repo.get(), .day = day, .anchor = QRectF(400, 200, 180, 110)});
        f.host.render(&f.frame, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(f.frame.constBits());
        state.PauseTiming();
        if (overlay->card()->rowCount() != entryCount)
            state.SkipWithError("the card does not show every entry");
        delete overlay; // unchanged: its save writes nothing
        state.ResumeTiming();
    }
    if (f.repo->canUndo())
        state.SkipWithError("opening and closing wrote something");
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_SaveEveryLineEdited(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        MemoCardModel model(*f.repo, day);
        for (qsizetype i = 0; i < model.lineCount(); ++i)
            model.textChanged(i, model.line(i).text + QStringLiteral("!"));
        state.ResumeTiming();
        const MemoCardSaveResult result = saveMemoCard(model, *f.repo);
        state.PauseTiming();
        if (!result.ok() || !f.repo->undo())
            state.SkipWithError("the save failed");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveEveryLineEdited)->Unit(benchmark::kMillisecond);

} // namespace
