#include "app/theme/desk_background.h"
#include "app/theme/desk_theme.h"
#include "app/theme/glass_panel.h"
#include "app/theme/image_blur.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace {

using namespace tivomer;

constexpr int kWidth = 960;
constexpr int kHeight = 680;

QImage window()
{
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// The backdrop of the main window in each theme: every shipped theme paints its plain background.
void BM_DeskBackground(benchmark::State& state)
{
    const DeskTheme& theme = DeskTheme::all().at(static_cast<qsizetype>(state.range(0)));
    QImage img = window();
    for (auto _ : state) {
        QPainter p(&img);
        DeskBackground(theme).paint(p, QRectF(0, 0, kWidth, kHeight));
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetLabel(deskThemeIdName(theme.id()).toStdString());
}
BENCHMARK(BM_DeskBackground)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The same backdrop with four blurred blobs (sigma 0.16 × 680): what a blob theme would cost.
void BM_DeskBackgroundWithBlobs(benchmark::State& state)
{
    DeskThemeValues v = DeskTheme::byId(DeskThemeId::bloom).values();
    v.blobs = {QColor(240, 80, 80), QColor(80, 200, 120), QColor(80, 120, 240), QColor(240, 200, 60)};
    const DeskTheme theme(v);
    QImage img = window();
    for (auto _ : state) {
        QPainter p(&img);
        DeskBackground(theme).paint(p, QRectF(0, 0, kWidth, kHeight));
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_DeskBackgroundWithBlobs)->Unit(benchmark::kMillisecond);

// The home's page frame over the backdrop: radius 0, no shadow, border or blur.
void BM_HomeFrame(benchmark::State& state)
{
    const DeskTheme& theme = DeskTheme::byId(DeskThemeId::graphiteGlass);
    GlassPanel frame;
    frame.padding = QMarginsF(8, 0, 8, 8);
    QImage img = window();
    for (auto _ : state) {
        QPainter p(&img);
        DeskBackground(theme).paint(p, QRectF(0, 0, kWidth, kHeight));
        frame.paint(p, QRectF(0, 0, kWidth, kHeight), theme);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_HomeFrame)->Unit(benchmark::kMicrosecond);

// A glass panel of the whole window with shadow, border and the sigma-24 backdrop blur.
void BM_GlassPanelWithBackdropBlur(benchmark::State& state)
{
    const DeskTheme& theme = DeskTheme::byId(DeskThemeId::graphiteGlass);
    GlassPanel panel;
    panel.radius = 18;
    panel.shadow = panel.border = panel.blur = true;
    QImage img = window();
    for (auto _ : state) {
        QPainter p(&img);
        DeskBackground(theme).paint(p, QRectF(0, 0, kWidth, kHeight));
        panel.paint(p, QRectF(24, 24, kWidth - 48, kHeight - 48), theme);
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_GlassPanelWithBackdropBlur)->Unit(benchmark::kMillisecond);

void BM_GaussianBlur(benchmark::State& state)
{
    QImage img = window();
    img.fill(QColor(120, 130, 140));
    const double sigma = static_cast<double>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(gaussianBlur(img, sigma));
}
BENCHMARK(BM_GaussianBlur)->Arg(4)->Arg(24)->Arg(109)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
