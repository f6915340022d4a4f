#pragma once

#include <QLayout>
#include <QList>

namespace tivomer {

// A row of widgets that wraps onto further runs when the width runs out: fixed gaps between items
// and between runs, each run aligned to the start, the centre or the end, items centred in their run.
class FlowRow final : public QLayout
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlowRow)

public:
    enum class Align { start, center, end };

    FlowRow(int itemGap, int runGap, Align align = Align::start, QWidget* parent = nullptr);
    ~FlowRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int _place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _itemGap;
    int _runGap;
    Align _align;
};

} // namespace tivomer
