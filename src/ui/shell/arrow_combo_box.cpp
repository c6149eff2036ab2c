#include "ui/shell/arrow_combo_box.h"

#include <QPainter>

namespace linkory {

void ArrowComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#6B7280")));
    const int x = width() - 14;
    const int y = (height() - 5) / 2;
    const QPointF triangle[] = {QPointF(x, y), QPointF(x + 8, y), QPointF(x + 4, y + 5)};
    painter.drawPolygon(triangle, 3);
}

} // namespace linkory
