#include "ui/window/window_shape.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QWidget>

namespace linkory::window_shape {

QRegion painted_region(QSize size, const std::function<void(QPainter&)>& paint)
{
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        paint(painter);
    }
    // Only fully covered pixels, as runs along each row, top to bottom and left to
    // right: the banded order a region keeps its rectangles in.
    QList<QRect> runs;
    for (int y = 0; y < size.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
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

void paint_cut(QWidget* widget, const QRegion& mask, const QColor& rim, const std::function<void(QPainter&)>& paint)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipRegion(mask);
    painter.fillRect(mask.boundingRect(), rim);
    paint(painter);
}

} // namespace linkory::window_shape
