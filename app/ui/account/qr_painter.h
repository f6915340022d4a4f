#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

namespace tivomer {

// The modules of a QR code of the text: byte mode, error correction M, the smallest version
// that holds it. Row by row, true for dark; empty when the text does not fit in version 40.
struct QrModules
{
    int count = 0; // modules per side: 4 × version + 17
    QList<bool> dark;
    bool at(int row, int column) const { return dark[row * count + column]; }
};
QrModules qrModules(const QString& text);

// Paints one QR code over its whole square: dark modules only, each a little larger than its
// pitch so that neighbours meet without seams; the white behind shows through the light ones.
class QrPainter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QrPainter)

public:
    explicit QrPainter(QWidget* parent = nullptr);
    ~QrPainter() override;

    QString text() const { return _text; }
    // Repaints only when the text changes.
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    QrModules _modules;
};

} // namespace tivomer
