#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <optional>

namespace linkory {

QColor color_for(const QString& text);
// The character a letter tile shows for a title.
QString tile_letter(const QString& text);
QPixmap letter_pixmap(const QString& text, int size = 36, int radius = 9);
std::optional<QString> logo_path();
std::optional<QPixmap> logo_pixmap(int size);
QIcon app_icon(int size = 64);

} // namespace linkory
