#pragma once

#include "common/large_pages.h"

#include <QImage>

namespace tivomer {

// A 32-bit image of this many pixels on large pages, zeroed (transparent); null if none could be
// had. For the window-sized images that are drawn once whole: the frame, a cached layer.
inline QImage largePageImage(QSize pixels, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    if (pixels.isEmpty())
        return {};
    const qsizetype stride = qsizetype(pixels.width()) * 4;
    const LargePages memory = allocateLargePages(std::size_t(stride) * std::size_t(pixels.height()));
    if (!memory.data)
        return {};
    return QImage(memory.data, pixels.width(), pixels.height(), stride, format, releaseLargePages, memory.cookie);
}

} // namespace tivomer
