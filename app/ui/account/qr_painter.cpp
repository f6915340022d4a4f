#include "app/ui/account/qr_painter.h"

#include <QPainter>
#include <qrencode.h>

#include <memory>

namespace tivomer {

QrModules qrModules(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    QrModules modules;
    if (!code)
        return modules;
    modules.count = code->width;
    modules.dark.resize(qsizetype(code->width) * code->width);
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
    const double side = double(std::min(width(), height())) / _modules.count;
    for (int r = 0; r < _modules.count; ++r)
        for (int c = 0; c < _modules.count; ++c)
            if (_modules.at(r, c))
                p.fillRect(QRectF(c * side, r * side, side + 0.3, side + 0.3), Qt::black);
}

} // namespace tivomer
