#pragma once

#include "platform/platform.h"
#include "ui/hotkey/hotkey.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QWidget;

namespace linkory {

class Database;

// The capture hotkey and what its press does: wait until the user has let go of
// the keys, keep the clipboard, copy the selection (else the address bar's
// address) with synthetic keys, put the clipboard back and offer the address in
// the add-bookmark dialog. Owned by the window it opens the dialog over.
class AddressCapture : public QObject {
    Q_OBJECT
public:
    // The keys are asked for every this many milliseconds, up to the limit.
    static constexpr int KEY_POLL_MS = 15;
    static constexpr int KEY_WAIT_LIMIT_MS = 2000;
    // One reading of the clipboard, in all; and what it may hold at most.
    static constexpr int CLIPBOARD_TIMEOUT_MS = 1000;
    static constexpr std::size_t CLIPBOARD_MAX_BYTES = std::size_t(64) << 20;
    // Waits after Ctrl+C, Ctrl+L and the second Ctrl+C, for the program to answer.
    static constexpr int AFTER_COPY_MS = 90;
    static constexpr int AFTER_FOCUS_MS = 80;
    static constexpr int AFTER_SECOND_COPY_MS = 90;

    static const QString NO_ADDRESS;
    static const QString KEYS_HELD;
    static const QString CLIPBOARD_BUSY;

    AddressCapture(Database& db, QWidget* window);
    ~AddressCapture() override;

    // Where the capture's tooltips point (the docked button).
    void set_note_anchor(QWidget* anchor) { m_anchor = anchor; }
    HotkeyManager* hotkey_manager() const { return m_hotkey; }
    // Registers the setting "hotkey", or releases the hotkey when it is empty;
    // the message for the user when registering failed, else "".
    QString apply_setting();

    bool running() const { return m_step != Step::Idle; }
    // The step timer waits 90, 80 and 90 ms; the poll timer asks for the keys and
    // for a clipboard reading under way.
    QTimer* step_timer() { return &m_step_timer; }
    QTimer* poll_timer() { return &m_poll_timer; }

Q_SIGNALS:
    // An address was found: the window slides out before the dialog opens.
    void offering();
    void bookmark_added();

private:
    friend class AddressCaptureProbe; // the tests' way to the handlers below
    void _on_hotkey();
    // Runs what the capture waits for, at once (a poll does one look).
    void _next();

    enum class Step {
        Idle,
        WaitRelease,
        Snapshot,
        AfterCopy,
        ReadCopy,
        AfterFocus,
        AfterSecondCopy,
        ReadSecondCopy,
        Dialog
    };
    struct Reading;

    void step_after(Step step, int ms);
    void poll();
    void start_reading(Step step, bool text_only);
    void read_done(const platform::ClipboardContent& content);
    void finish(const QString& url);
    void end(const QString& note);
    void restore();
    void clear_clipboard();

    Database& m_db;
    QWidget* m_window;
    QPointer<QWidget> m_anchor;
    HotkeyManager* m_hotkey;
    QTimer m_step_timer;
    QTimer m_poll_timer;
    Step m_step = Step::Idle;
    QElapsedTimer m_waited;
    unsigned m_held_modifiers = 0;
    unsigned m_held_key = 0;
    std::shared_ptr<Reading> m_reading;
    // What the clipboard held at the press, and whether the platform read it
    // (then the platform's names, else the toolkit's, put it back).
    platform::ClipboardContent m_snapshot;
    bool m_snapshot_by_platform = false;
};

} // namespace linkory
