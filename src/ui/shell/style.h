#pragma once

#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

// The program's look: one style sheet (style.qss, a resource) for the whole
// application. Widgets choose their rules by object name; none carries a sheet
// of its own except a status line, whose colour changes with each message.
namespace linkory::style {

// The style sheet's text.
const QString& sheet();

// The faces every text is drawn in, first found first: Latin and Chinese ones of
// Windows (微软雅黑, Segoe UI) and of Linux desktops (Noto Sans CJK SC), so that no
// system that lacks its default face (wine) falls back to a serif one.
const QStringList& font_families();

// Applies the sheet and the font list to the application once. Called before the panels or a
// dialog first show: parsing it and styling the first widgets costs memory and
// time the docked button at start-up does not need.
void install();

// For a widget that relies on the sheet: applies it when the widget is first
// shown, so that one built and shown alone (a test's) looks as in the program.
void install_when_shown(QWidget* widget);

enum class Tone { Secondary, Success, Failure };

// A status line's text in the colour of its tone.
void set_status(QLabel* label, const QString& text, Tone tone);

// The sheet a status line of that tone carries.
QString status_sheet(Tone tone);

} // namespace linkory::style
