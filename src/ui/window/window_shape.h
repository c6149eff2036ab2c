#pragma once

#include <QColor>
#include <QRegion>
#include <QSize>

#include <functional>

class QPainter;
class QWidget;

namespace linkory::window_shape {

// Without a compositor a translucent window shows black wherever it paints nothing
// and darkened colour wherever it paints partly: such a window is cut to the pixels
// its painting covers, painted without antialiasing.

// The pixels `paint` covers fully on a transparent image of `size`, drawn without antialiasing.
QRegion painted_region(QSize size, const std::function<void(QPainter&)>& paint);

// The same for a shape whose rows are each one run, whose corners lie within
// `band` of its sides and whose rows further than `band` from the top and bottom
// are all alike (a rectangle with rounded corners of a radius at least 2 below
// `band`): `paint` draws the shape at the size it is given, and only a square of
// 2 × band + 2 is drawn, so that a window sliding out costs the same at any size.
QRegion banded_region(QSize size, int band, const std::function<void(QPainter&, QSize)>& paint);

// Paints `widget` for a window cut to `mask`: the whole cut first in `rim` (at a
// scale above 1 the cut's steps are coarser than the painting), then `paint` on top.
void paint_cut(QWidget* widget, const QRegion& mask, const QColor& rim, const std::function<void(QPainter&)>& paint);

} // namespace linkory::window_shape
