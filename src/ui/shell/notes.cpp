#include "ui/shell/notes.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

namespace linkory {

namespace {

QString g_last_note;
// A tooltip hides at any change of activation or focus in the program: a menu
// closing, a dialog closing and its window getting the activation back, which
// the window manager may take a good part of a second to do. Until the user
// does something, the note comes back for this long after it was shown.
constexpr int NOTE_HOLD_MS = 1500;
constexpr int NOTE_CHECK_MS = 50;

class NoteKeeper : public QObject {
public:
    NoteKeeper()
    {
        m_check.setInterval(NOTE_CHECK_MS);
        connect(&m_check, &QTimer::timeout, this, &NoteKeeper::check);
        qApp->installEventFilter(this);
    }

    void hold(QWidget* anchor, const QPoint& at, const QString& text)
    {
        m_anchor = anchor;
        m_at = at;
        m_text = text;
        m_user_acted = false;
        m_since.start();
        m_check.start();
    }

    bool holding() const { return m_check.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            // The user goes on: the note may go as tooltips do.
            if (m_check.isActive())
                m_user_acted = true;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void check()
    {
        if (m_user_acted || !m_anchor || g_last_note != m_text || m_since.elapsed() > NOTE_HOLD_MS) {
            m_check.stop();
            return;
        }
        if (!QToolTip::isVisible() || QToolTip::text() != m_text)
            QToolTip::showText(m_at, m_text, m_anchor);
    }

    QTimer m_check;
    QElapsedTimer m_since;
    QPointer<QWidget> m_anchor;
    QPoint m_at;
    QString m_text;
    bool m_user_acted = false;
};

NoteKeeper& keeper()
{
    static auto* instance = new NoteKeeper; // lives as long as the application
    return *instance;
}

} // namespace

void show_note(QWidget* anchor, const QString& text)
{
    g_last_note = text;
    const QPoint at = QCursor::pos();
    QToolTip::showText(at, text, anchor);
    keeper().hold(anchor, at, text);
}

bool note_held() { return keeper().holding(); }

const QString& last_note() { return g_last_note; }

} // namespace linkory
