#pragma once

#include "app/platform/desktop_window.h"

#include <QImage>
#include <QObject>
#include <QRegion>
#include <QWidget>

#include <memory>

namespace tivomer {

// The desktop-layer pictures of a page, written straight into layerFrame messages. Two frames take
// turns: the host reads one while the other is brought up to date with only what the page
// repainted since that frame was last written, so a small change costs a small render and an
// unchanged page is known by comparing the repainted area alone.
class LayerFrames final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LayerFrames)

public:
    // Watches the page's widgets from now on; to be gone before the page's widgets are. A page
    // that fills itself sets every pixel of its rect whatever lay below while drawing() (its
    // background drawn with CompositionMode_Source): the frames are then not cleared before it.
    explicit LayerFrames(QWidget& page, bool fillsItself = false);
    ~LayerFrames() override;

    // Part of the page (logical pixels) that changed without being repainted yet.
    void invalidate(const QRegion& area);
    // Brings a frame up to date at the page's size and this pixel ratio. True when its picture is
    // not the one the host holds; it is then current(), to be sent.
    bool draw(double devicePixelRatio);
    const LayerFrameMessage& current() const { return _front->message; }
    // What became of current() at the host: not taken, it counts as changed at the next draw().
    void taken(bool yes) { _hostHasFront = yes; }
    // The host may have lost its picture (a new layer): the next draw() sends one in any case.
    void forget() { _hostHasFront = false; }

    // The whole page into target (made anew unless nothing else shares it and it fits), unseen
    // as a change: its paint events are no repaint on screen. An RGBA picture is drawn as the
    // frames are, so the two agree to the byte.
    void renderWhole(QImage& target, double devicePixelRatio, QImage::Format format);
    // The page is being drawn into a picture of ours, onto transparent pixels or its own.
    bool drawing() const { return _drawing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Frame
    {
        explicit Frame(QSize pixels, double ratio);
        LayerFrameMessage message;
        QImage image; // over the message's bytes; never copied, or painting would detach it
        QRegion stale; // where the picture may differ from the page
    };

    void _note(QWidget* widget, QEvent* event);
    void _newBack();
    void _paintAndCopy(Frame& frame);
    void _paint(const QRegion& area);
    void _copy(Frame& frame, const QRegion& area);
    static bool _sameWithin(const Frame& a, const Frame& b, const QRegion& area, double ratio);

    QWidget& _page;
    const bool _fillsItself;
    std::unique_ptr<Frame> _front; // the host's, or the one last drawn
    std::unique_ptr<Frame> _back;
    // The page drawn in the painter's own format, whose paths are the fast ones; frames take
    // their changed parts from it.
    QImage _work;
    QRegion _workStale; // where it may differ from the page
    QRegion _damage;
    bool _hostHasFront = false;
    bool _drawing = false;
};

} // namespace tivomer
