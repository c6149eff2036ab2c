#include "ui/hotkey/key_sequence.h"

#include <QKeySequence>

namespace linkory {

namespace {

unsigned virtual_key(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<unsigned>(key); // the letters' codes
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<unsigned>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 112u + static_cast<unsigned>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Space:
        return 32;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Tab:
        return 9;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_End:
        return 35;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    default:
        return 0;
    }
}

} // namespace

std::pair<unsigned, unsigned> parse_sequence(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {0, 0};
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (sequence.isEmpty())
        return {0, 0};
    const QKeyCombination combination = sequence[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    unsigned bits = 0;
    if (modifiers & Qt::ControlModifier)
        bits |= MOD_CONTROL_BIT;
    if (modifiers & Qt::AltModifier)
        bits |= MOD_ALT_BIT;
    if (modifiers & Qt::ShiftModifier)
        bits |= MOD_SHIFT_BIT;
    if (modifiers & Qt::MetaModifier)
        bits |= MOD_WIN_BIT;
    const unsigned code = virtual_key(combination.key());
    if (code == 0 || bits == 0)
        return {0, 0};
    return {bits, code};
}

} // namespace linkory
