/*
 * Turns a painting into the region of pixels it covers, and paints a widget through such a region.
 * Both region functions draw on a transparent image, collect the fully opaque runs of each row and
 * hand them to QRegion; banded_region() draws a small sample and stretches it. paint_cut() draws
 * without antialiasing as they do, so it needs the same `paint` callback to match the mask.
 */
#include "ui/window/window_shape.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace linkory::window_shape {

QRegion painted_region(QSize size, const std::function<void(QPainter&)>& paint)
{
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        paint(painter);
    }
    // Only fully covered pixels, as runs along each row, top to bottom and left to
    // right: the banded order a region keeps its rectangles in.
    QList<QRect> runs;
    for (int y = 0; y < size.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // Both branches move x on themselves. Alpha values 0, 255, 255, 0 give one run at x = 1
        // with width 2.
        for (int x = 0; x < size.width();) {
            if (qAlpha(line[x]) != 255) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < size.width() && qAlpha(line[x]) == 255)
                ++x;
            runs.append(QRect(start, y, x - start, 1));
        }
    }
    QRegion region;
    region.setRects(runs.constData(), static_cast<int>(runs.size()));
    return region;
}

QRegion banded_region(QSize size, int band, const std::function<void(QPainter&, QSize)>& paint)
{
    // With a band of 14, a 300 × 200 window is sampled at 30 × 30.
    const QSize small(std::min(size.width(), 2 * band + 2), std::min(size.height(), 2 * band + 2));
    if (small == size)
        return painted_region(size, [&](QPainter& painter) { paint(painter, size); });
    QImage image(small, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        paint(painter, small);
    }
    // The run of a small row, as insets from its left and right ends; -1: none.
    const auto insets = [&](int y) -> std::pair<int, int> {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = -1;
        int last = -1;
        for (int x = 0; x < small.width(); ++x) {
            if (qAlpha(line[x]) == 255) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        // Counted from both ends so that they fit any width: a run from 3 to 26 in 30 columns
        // gives (3, 3), which spans 3 to 296 in 300.
        return {first, first < 0 ? -1 : small.width() - 1 - last};
    };
    QList<QRect> runs;
    const auto add = [&](int y, std::pair<int, int> inset) {
        if (inset.first >= 0)
            runs.append(QRect(QPoint(inset.first, y), QPoint(size.width() - 1 - inset.second, y)));
    };
    // For 30 sampled rows and a height of 200, rows 0 to 14 are copied, sample row 15 fills 15 to
    // 184, and sample rows 15 to 29 land on 185 to 199.
    const int middle = small.height() / 2;
    const int top_rows = small.height() < size.height() ? middle : small.height();
    for (int y = 0; y < top_rows; ++y)
        add(y, insets(y));
    if (small.height() < size.height()) {
        const std::pair<int, int> inset = insets(middle);
        for (int y = middle; y < size.height() - (small.height() - middle); ++y)
            add(y, inset);
        for (int y = middle; y < small.height(); ++y)
            add(size.height() - small.height() + y, insets(y));
    }
    QRegion region;
    region.setRects(runs.constData(), static_cast<int>(runs.size()));
    return region;
}

void paint_cut(QWidget* widget, const QRegion& mask, const QColor& rim, const std::function<void(QPainter&)>& paint)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipRegion(mask);
    painter.fillRect(mask.boundingRect(), rim);
    paint(painter);
}

} // namespace linkory::window_shape
