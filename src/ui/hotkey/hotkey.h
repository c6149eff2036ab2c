#pragma once

#include "platform/hotkey_keys.h"
#include "ui/hotkey/key_sequence.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <memory>

namespace linkory {

// One system-wide hotkey; `triggered` on each press, whichever program has the focus.
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    // `id` tells this hotkey from the program's others.
    explicit HotkeyManager(QObject* parent = nullptr, int id = HOTKEY_ID);
    ~HotkeyManager() override;

    // Registers the first combination of a key sequence text, replacing any
    // registered before; false when it gives no usable hotkey or is taken.
    bool register_(const QString& sequence);
    void unregister();
    // Registers `sequence`, or unregisters when it is empty; the message for the
    // user (also logged) when the combination could not be had.
    QString apply(const QString& sequence);
    bool is_registered() const { return m_registered; }

Q_SIGNALS:
    void triggered();

private:
    friend class HotkeyManagerProbe; // the tests' way to the handlers below
    // The filter's judgement of one native event.
    bool _filter(const QByteArray& event_type, void* message, qintptr* result);

    class Filter;
    std::unique_ptr<Filter> m_filter;
    int m_id;
    bool m_registered = false;
};

// The window system connection that Qt reads events from: the xcb connection
// on X11, nullptr elsewhere (Windows needs none, Wayland has no global hotkeys).
void* native_connection();

// Every format of the clipboard as bytes; empty when it holds nothing.
using ClipboardSnapshot = QMap<QString, QByteArray>;
ClipboardSnapshot snapshot_clipboard();
// Puts a snapshot back; an empty one does nothing.
void restore_clipboard(const ClipboardSnapshot& snapshot);
// Ctrl+C and Ctrl+L to the window that has the keyboard focus.
void send_copy();
void send_focus_address();

} // namespace linkory
