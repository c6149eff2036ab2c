#pragma once

#include <QString>

class QWidget;

namespace linkory {

// A short message shown as a tooltip at the mouse pointer. It stays as long as a
// tooltip does, also when a menu or dialog closing right after takes it away:
// until the user clicks or types it is shown again for a moment.
void show_note(QWidget* anchor, const QString& text);
// Whether the last note is still brought back when something hides it (tests).
bool note_held();
// The note shown last (tests read it; the tooltip itself may already be gone).
const QString& last_note();

} // namespace linkory
