#pragma once

#include <QString>

class QWidget;

namespace linkory {

// A short message shown as a tooltip at the mouse pointer.
void show_note(QWidget* anchor, const QString& text);
// The note shown last (tests read it; the tooltip itself may already be gone).
const QString& last_note();

} // namespace linkory
