/*
 * Turns a text into the modules of a QR code and paints them as black squares. setText encodes a
 * changed text once and keeps the modules, so paintEvent only walks what is stored. The encoder
 * lives in a library opened on the first encode; without it qrModules returns an empty result and
 * the widget paints nothing.
 */
#include "app/ui/account/qr_painter.h"

#include <QLoggingCategory>
#include <QPainter>
#include <qrencode.h>

#include <dlfcn.h>
#include <memory>

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(qrLog, "tivomer.account.qr")

struct QrEncoder
{
    decltype(&::QRcode_encodeData) encodeData = nullptr;
    decltype(&::QRcode_free) free = nullptr;
};

// Loaded when the first code is drawn: the phone sign-in is rare, and every library loaded with
// the calendar's own delays its first frame.
const QrEncoder& qrEncoder()
{
    // A local static runs this once per process, so a failed load is remembered too and not tried
    // again. The library stays open, as the two pointers lead into it.
    static const QrEncoder loaded = [] {
        QrEncoder e;
        void* library = ::dlopen(TIVOMER_QRENCODE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qCWarning(qrLog) << "the QR code encoder could not be loaded:" << ::dlerror();
            return e;
        }
        e.encodeData = reinterpret_cast<decltype(&::QRcode_encodeData)>(::dlsym(library, "QRcode_encodeData"));
        e.free = reinterpret_cast<decltype(&::QRcode_free)>(::dlsym(library, "QRcode_free"));
        if (!e.encodeData || !e.free) {
            qCWarning(qrLog) << "the QR code encoder lacks its functions";
            // Both pointers are dropped together, so qrModules needs to check encodeData alone.
            return QrEncoder{};
        }
        return e;
    }();
    return loaded;
}

} // namespace

QrModules qrModules(const QString& text)
{
    QrModules modules;
    const QrEncoder& encoder = qrEncoder();
    if (!encoder.encodeData)
        return modules;
    const QByteArray bytes = text.toUtf8();
    // The library allocates the code, so its own function frees it; a null result is not passed to
    // the deleter.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        encoder.encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                           QR_ECLEVEL_M),
        encoder.free);
    if (!code)
        return modules;
    modules.count = code->width;
    modules.dark.resize(qsizetype(code->width) * code->width);
    // Only the lowest bit of each byte says dark or light; the others describe the module's role.
    for (qsizetype i = 0; i < modules.dark.size(); ++i)
        modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

QrPainter::QrPainter(QWidget* parent) : QWidget(parent) {}

QrPainter::~QrPainter() = default;

void QrPainter::setText(const QString& text)
{
    if (text == _text)
        return;
    _text = text;
    _modules = qrModules(text);
    update();
}

void QrPainter::paintEvent(QPaintEvent*)
{
    if (_modules.count == 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The shorter side sets the pitch: 21 modules in a 210 × 300 widget are 10 wide each, drawn
    // from the top left.
    const double side = double(std::min(width(), height())) / _modules.count;
    for (int r = 0; r < _modules.count; ++r)
        for (int c = 0; c < _modules.count; ++c)
            if (_modules.at(r, c))
                p.fillRect(QRectF(c * side, r * side, side + 0.3, side + 0.3), Qt::black);
}

} // namespace tivomer
