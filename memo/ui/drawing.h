#pragma once

#include "memo/ui/theme.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace brimlote {

// Device pixels per DIP, fixed at the start: the screen's logical DPI over 96, never below 1.
double uiScale();
// For tests and the start-up; one scale holds for every window of a run.
void setUiScale(double scale);
// A DIP constant in device pixels, each constant rounded by itself.
int dip(double v);

// The face of every text: Pretendard when its files were found, else Malgun Gothic when
// installed, else the system's sans face.
QString uiFace();
// Looks for Pretendard-Regular.otf and Pretendard-Bold.otf in <program folder>/fonts and then in
// the calendar's asset folders under the home folder; the first folder that gives one wins.
void loadFonts(const QString& programFolder);

// A cached font of that face at size DIP (pixel height), bold or regular.
const QFont& font(const QString& face, bool bold, double size);
QString iconFace();
int textWidth(const QString& s, const QFont& f);

QColor qcolor(Argb c);

// Shapes anti-aliased, texts on top of them; alpha 0 draws nothing.
void roundRect(QPainter& p, const QRectF& r, Argb fill, Argb stroke, double radiusDip);
void circle(QPainter& p, Argb fill, Argb stroke, double cx, double cy, double diameter, double strokeDip);
// "&" shows as itself; elide ends a line that does not fit in an ellipsis.
void text(QPainter& p, const QString& s, const QRect& r, const QFont& f, Argb color, int flags, bool elide = false);

} // namespace brimlote
