// The hotkey and the synthetic keystrokes on a real X server (Xvfb started here),
// through Qt's xcb platform; key presses come from a second client via XTest.
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/hotkey/address_capture.h"
#include "ui/hotkey/hotkey.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"

#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace linkory;
using test::s;

namespace {

constexpr uint32_t XK_CONTROL_L = 0xffe3;
constexpr uint32_t XK_ALT_L = 0xffe9;
constexpr uint32_t XK_CAPS_LOCK = 0xffe5;
constexpr uint32_t XK_D = 'd';
constexpr uint32_t XK_K = 'k';
constexpr uint32_t XK_F = 'f';

// A client of its own: the "user" pressing keys, or another program holding a grab.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(m_connection); }
    bool ok() const { return !xcb_connection_has_error(m_connection); }

    uint8_t keycode(uint32_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
            xcb_get_keyboard_mapping_reply(
                m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr),
            &std::free);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
        for (int i = 0; i < length; ++i) {
            if (syms[i] == keysym)
                return uint8_t(setup->min_keycode + i / reply->keysyms_per_keycode);
        }
        return 0;
    }
    void key(uint8_t type, uint32_t keysym)
    {
        xcb_test_fake_input(m_connection, type, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_connection);
        // The server processes requests in order: a round trip means they are done.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    // Ctrl+Alt+key pressed and let go, as a person types it.
    void ctrl_alt(uint32_t keysym)
    {
        key(XCB_KEY_PRESS, XK_CONTROL_L);
        key(XCB_KEY_PRESS, XK_ALT_L);
        key(XCB_KEY_PRESS, keysym);
        key(XCB_KEY_RELEASE, keysym);
        key(XCB_KEY_RELEASE, XK_ALT_L);
        key(XCB_KEY_RELEASE, XK_CONTROL_L);
    }
    bool grab(uint16_t modifiers, uint32_t keysym)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 1, root, modifiers, keycode(keysym),
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        free(error);
        return !error;
    }

private:
    xcb_connection_t* m_connection;
};


uint8_t keycode_of(xcb_connection_t* connection, uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(connection,
                                       xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)),
                                       nullptr),
        &std::free);
    if (!reply)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    for (int i = 0; i < length; ++i) {
        if (syms[i] == keysym)
            return uint8_t(setup->min_keycode + i / reply->keysyms_per_keycode);
    }
    return 0;
}

xcb_atom_t intern(xcb_connection_t* connection, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : XCB_NONE;
}

// A small program of its own (its own connection and thread) with a window that
// logs every key event it receives with the modifier state. Like a browser, Ctrl+C
// copies its selection (or, after Ctrl+L, its address bar) to CLIPBOARD. It can
// also hold CLIPBOARD from the start, answering or never answering requests.
class TargetProgram {
public:
    struct Key {
        uint8_t type;
        uint8_t code;
        uint16_t state;
    };
    struct Options {
        std::string selection;
        std::string address_bar;
        std::string owns;   // held on CLIPBOARD from the start when not empty
        bool hang = false;  // never answers a request for CLIPBOARD
        bool focus = false; // takes the keyboard focus
    };

    explicit TargetProgram(Options options) : m_options(std::move(options)), m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 20, 20, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        m_clipboard = intern(m_connection, "CLIPBOARD");
        m_targets = intern(m_connection, "TARGETS");
        m_utf8 = intern(m_connection, "UTF8_STRING");
        m_private = intern(m_connection, "application/x-linkory-test");
        m_c = keycode_of(m_connection, 'c');
        m_l = keycode_of(m_connection, 'l');
        m_alt[0] = keycode_of(m_connection, XK_ALT_L);
        m_alt[1] = keycode_of(m_connection, 0xffea); // Alt_R
        if (!m_options.owns.empty()) {
            m_clip = m_options.owns;
            xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        }
        if (m_options.focus)
            xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
        m_thread = std::thread([this]() { run(); });
    }
    ~TargetProgram()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }

    bool ready() const { return m_ready; }
    uint32_t window() const { return m_window; }
    std::vector<Key> keys() const
    {
        const std::lock_guard<std::mutex> held(m_lock);
        return m_keys;
    }
    bool is_alt(uint8_t code) const { return code == m_alt[0] || code == m_alt[1]; }
    uint8_t c() const { return m_c; }
    uint8_t l() const { return m_l; }

private:
    void run()
    {
        if (!m_options.focus)
            m_ready = true;
        pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!m_stop && !xcb_connection_has_error(m_connection)) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                // A window manager may map the window late or hand the focus
                // elsewhere first: ask again until it arrives.
                if (m_options.focus && !m_ready) {
                    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
                    xcb_flush(m_connection);
                }
                ::poll(&descriptor, 1, 10);
                continue;
            }
            handle(event);
            std::free(event);
            xcb_flush(m_connection);
        }
    }

    void handle(const xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
            break;
        case XCB_FOCUS_IN:
            m_ready = true;
            break;
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            {
                const std::lock_guard<std::mutex> held(m_lock);
                m_keys.push_back({uint8_t(event->response_type & 0x7f), key->detail, key->state});
            }
            if ((event->response_type & 0x7f) != XCB_KEY_PRESS || !(key->state & XCB_MOD_MASK_CONTROL))
                break;
            if (key->detail == m_l) {
                m_address_focused = true;
            } else if (key->detail == m_c) {
                const std::string& copied = m_address_focused ? m_options.address_bar : m_options.selection;
                if (!copied.empty()) {
                    m_clip = copied;
                    xcb_set_selection_owner(m_connection, m_window, m_clipboard, key->time);
                }
            }
            break;
        }
        case XCB_SELECTION_REQUEST: {
            if (m_options.hang)
                break;
            const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
            xcb_atom_t property = request->property;
            if (request->target == m_targets) {
                const xcb_atom_t targets[] = {m_targets, m_utf8, m_private};
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM,
                                    32, 3, targets);
            } else if (request->target == m_utf8) {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, m_utf8, 8,
                                    uint32_t(m_clip.size()), m_clip.data());
            } else if (request->target == m_private) {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, m_private, 8,
                                    10, "\x01\x02 private");
            } else {
                property = XCB_NONE;
            }
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            notify.property = property;
            xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&notify));
            break;
        }
        default:
            break;
        }
    }

    Options m_options;
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_NONE, m_targets = XCB_NONE, m_utf8 = XCB_NONE, m_private = XCB_NONE;
    uint8_t m_c = 0, m_l = 0;
    uint8_t m_alt[2] = {0, 0};
    std::string m_clip;
    bool m_address_focused = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    mutable std::mutex m_lock;
    std::vector<Key> m_keys;
    std::thread m_thread;
};

// A person's press of Ctrl+Alt+key: the modifiers first, the key held for
// `hold_ms`, then let go in the order people do.
void person_presses(int hold_ms, uint32_t keysym)
{
    OtherClient user;
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    user.key(XCB_KEY_PRESS, XK_CONTROL_L);
    pause(40);
    user.key(XCB_KEY_PRESS, XK_ALT_L);
    pause(40);
    user.key(XCB_KEY_PRESS, keysym);
    pause(hold_ms);
    user.key(XCB_KEY_RELEASE, keysym);
    pause(30);
    user.key(XCB_KEY_RELEASE, XK_ALT_L);
    pause(30);
    user.key(XCB_KEY_RELEASE, XK_CONTROL_L);
}

// The clipboard as a third program reads it (through the platform's reader,
// while this thread keeps serving what the program owns).
linkory::platform::ClipboardContent clipboard_now()
{
    auto reading = std::async(std::launch::async, []() {
        return linkory::platform::system().read_clipboard(2000, 1 << 20, false);
    });
    while (reading.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reading.get();
}

std::string format_of(const linkory::platform::ClipboardContent& content, const std::string& name)
{
    for (const auto& format : content.formats) {
        if (format.name == name)
            return format.bytes;
    }
    return "<none>";
}

} // namespace

class TestHotkeyX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void held_press_fires_once()
    {
        OtherClient user;
        QVERIFY(user.ok());
        HotkeyManager manager;
        QVERIFY(native_connection());
        QVERIFY(manager.register_(s("Ctrl+Alt+D")));
        QSignalSpy spy(&manager, &HotkeyManager::triggered);
        // The server hands on the other client's keys in the order it sent them:
        // once a later press of another hotkey has come, every key before it
        // has been judged.
        HotkeyManager marker(nullptr, SEARCH_HOTKEY_ID);
        QVERIFY(marker.register_(s("Ctrl+Alt+F")));
        QSignalSpy marks(&marker, &HotkeyManager::triggered);
        // `held`: Ctrl and Alt are down already and stay down.
        const auto settle = [&](bool held = false) {
            const qsizetype before = marks.count();
            // Its press must not carry the time stamp of the last fence's release,
            // or it is judged an auto-repeat of it.
            QTest::qWait(20);
            if (held) {
                user.key(XCB_KEY_PRESS, XK_F);
                user.key(XCB_KEY_RELEASE, XK_F);
            } else {
                user.ctrl_alt(XK_F);
            }
            QTRY_COMPARE_WITH_TIMEOUT(marks.count(), before + 1, 10000);
        };

        user.key(XCB_KEY_PRESS, XK_CONTROL_L);
        user.key(XCB_KEY_PRESS, XK_ALT_L);
        for (int i = 0; i < 4; ++i) // held: the server repeats the press
            user.key(XCB_KEY_PRESS, XK_D);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        settle(true); // and no more than that
        QCOMPARE(spy.count(), 1);
        user.key(XCB_KEY_RELEASE, XK_D);
        // A person's next press comes later than an auto-repeat, which carries
        // its release's time stamp.
        QTest::qWait(20);
        user.key(XCB_KEY_PRESS, XK_D);
        user.key(XCB_KEY_RELEASE, XK_D);
        user.key(XCB_KEY_RELEASE, XK_ALT_L);
        user.key(XCB_KEY_RELEASE, XK_CONTROL_L);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
        settle(); // and no more than that
        QCOMPARE(spy.count(), 2);

        // Modifiers let go before the key: the next press still counts.
        user.key(XCB_KEY_PRESS, XK_CONTROL_L);
        user.key(XCB_KEY_PRESS, XK_ALT_L);
        user.key(XCB_KEY_PRESS, XK_D);
        user.key(XCB_KEY_RELEASE, XK_ALT_L);
        user.key(XCB_KEY_RELEASE, XK_CONTROL_L);
        user.key(XCB_KEY_RELEASE, XK_D);
        QTest::qWait(20);
        user.ctrl_alt(XK_D);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, 10000);
        settle(); // and no more than that
        QCOMPARE(spy.count(), 4);

        // D alone is not the hotkey.
        user.key(XCB_KEY_PRESS, XK_D);
        user.key(XCB_KEY_RELEASE, XK_D);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, 10000);
        settle(); // and no more than that
        QCOMPARE(spy.count(), 4);

        // With Caps Lock on, the same combination still works.
        user.key(XCB_KEY_PRESS, XK_CAPS_LOCK);
        user.key(XCB_KEY_RELEASE, XK_CAPS_LOCK);
        user.ctrl_alt(XK_D);
        user.key(XCB_KEY_PRESS, XK_CAPS_LOCK);
        user.key(XCB_KEY_RELEASE, XK_CAPS_LOCK);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 5, 10000);
        settle(); // and no more than that
        QCOMPARE(spy.count(), 5);

        // Released: the keys reach nobody's filter any more.
        manager.unregister();
        user.ctrl_alt(XK_D);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 5, 10000);
        settle(); // and no more than that
        QCOMPARE(spy.count(), 5);
    }

    void combination_held_by_another_client()
    {
        HotkeyManager manager;
        {
            OtherClient other;
            QVERIFY(other.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, XK_K));
            QVERIFY(!manager.register_(s("Ctrl+Alt+K")));
            QVERIFY(!manager.is_registered());
            // Our own grab of another combination is unaffected.
            QVERIFY(manager.register_(s("Ctrl+Alt+D")));
        }
        // The other client is gone, and its grab with it (once the server has
        // handled the disconnection, which it does in its own time).
        QTRY_VERIFY_WITH_TIMEOUT(manager.register_(s("Ctrl+Alt+K")), 10000);
        // And a second client now finds it taken.
        OtherClient late;
        QVERIFY(!late.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, XK_K));
    }

    void two_hotkeys_each_their_own()
    {
        OtherClient user;
        HotkeyManager capture(nullptr, HOTKEY_ID);
        HotkeyManager search(nullptr, SEARCH_HOTKEY_ID);
        QVERIFY(capture.register_(s("Ctrl+Alt+D")));
        QVERIFY(search.register_(s("Ctrl+Alt+K")));
        QSignalSpy captured(&capture, &HotkeyManager::triggered);
        QSignalSpy searched(&search, &HotkeyManager::triggered);
        for (const uint32_t key : {XK_K, XK_K, XK_D}) {
            user.ctrl_alt(key);
            QTest::qWait(20);
        }
        // The keys arrive in the order they were sent: the last one's press has
        // come once it is counted, and a later one fences off any extra.
        QTRY_COMPARE_WITH_TIMEOUT(captured.count(), 1, 10000);
        QCOMPARE(searched.count(), 2);
        user.ctrl_alt(XK_K);
        QTRY_COMPARE_WITH_TIMEOUT(searched.count(), 3, 10000);
        QCOMPARE(captured.count(), 1);
        // Releasing one leaves the other.
        search.unregister();
        QVERIFY(capture.is_registered());
    }

    void copy_reaches_the_focused_window()
    {
        QLineEdit field;
        field.setText(s("看 https://example.com/x"));
        field.show();
        field.activateWindow();
        field.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        field.selectAll();
        QGuiApplication::clipboard()->setText(s("before"));
        send_copy();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), field.text());

        // Ctrl+L reaches the field too (a line edit ignores it: nothing changes).
        send_focus_address();
        // A copy sent after it arrives after it: once that one is in, Ctrl+L was handled.
        QGuiApplication::clipboard()->setText(s("between"));
        send_copy();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), s("看 https://example.com/x"));
        QCOMPARE(field.text(), s("看 https://example.com/x"));
    }

    // ---- the capture, pressed as a person presses it ----
    void capture_with_a_person_press_data()
    {
        QTest::addColumn<int>("hold_ms");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("address_bar");
        QTest::addColumn<QString>("offered"); // "" = the no-address note

        QTest::newRow("selection, held 150 ms")
            << 150 << s("见 https://sel.example/a 。") << s("https://bar.example/") << s("https://sel.example/a");
        QTest::newRow("selection, held 300 ms")
            << 300 << s("https://sel.example/b") << s("https://bar.example/") << s("https://sel.example/b");
        QTest::newRow("selection, held 1 s")
            << 1000 << s("https://sel.example/c") << s("https://bar.example/") << s("https://sel.example/c");
        QTest::newRow("address bar, held 300 ms")
            << 300 << QString() << s("https://bar.example/page") << s("https://bar.example/page");
        QTest::newRow("neither, held 150 ms") << 150 << QString() << QString() << QString();
    }
    void capture_with_a_person_press()
    {
        QFETCH(int, hold_ms);
        QFETCH(QString, selection);
        QFETCH(QString, address_bar);
        QFETCH(QString, offered);

        test::TempDatabase db;
        db->set_setting(s("hotkey"), s("Ctrl+Alt+D"));
        QWidget window;
        AddressCapture capture(*db, &window);
        QVERIFY(capture.apply_setting().isEmpty());
        // The user's clipboard, held by another program.
        TargetProgram holder({{}, {}, "mine", false, false});
        TargetProgram target({selection.toStdString(), address_bar.toStdString(), {}, false, true});
        QTRY_VERIFY_WITH_TIMEOUT(target.ready(), 20000);
        QTest::qWait(100); // any focus change of the window manager is done

        QString shown;
        modal::set_dialog_handler([&](QDialog& dialog) {
            if (auto* add = qobject_cast<AddBookmarkDialog*>(&dialog))
                shown = add->url_edit()->text();
            return int(QDialog::Rejected);
        });
        std::atomic<bool> pressed{false};
        std::thread user([&pressed, hold_ms]() {
            person_presses(hold_ms, XK_D);
            pressed = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(pressed && !capture.running(), 15000);
        user.join();
        modal::set_dialog_handler({});
        if (offered.isEmpty())
            QCOMPARE(last_note(), AddressCapture::NO_ADDRESS);
        QCOMPARE(shown, offered);

        // Ctrl and the letter, nothing else, and only after the user let go of Alt.
        const std::vector<TargetProgram::Key> keys = target.keys();
        size_t last_alt = 0;
        int letters = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
            const TargetProgram::Key& key = keys[i];
            if (target.is_alt(key.code)) {
                last_alt = i;
                continue;
            }
            QVERIFY2(!(key.state & XCB_MOD_MASK_1), qPrintable(s("key %1 reached the target with Alt held").arg(key.code)));
            if (key.code == target.c() || key.code == target.l()) {
                ++letters;
                QVERIFY(i > last_alt);
                QCOMPARE(key.state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4),
                         XCB_MOD_MASK_CONTROL);
            }
        }
        QVERIFY(letters >= 2); // at least Ctrl+C pressed and let go

        // The user's clipboard again, in both formats, now served by the program.
        const auto content = clipboard_now();
        QVERIFY(content.complete);
        QCOMPARE(QString::fromStdString(content.text.value_or("<none>")), s("mine"));
        QCOMPARE(format_of(content, "application/x-linkory-test"), std::string("\x01\x02 private"));
    }

    // The snapshot's size limit counts each byte once, whatever the property's
    // format: TARGETS arrives as 32-bit items, the texts as 8-bit ones.
    void snapshot_limit_counts_bytes_once()
    {
        TargetProgram holder({{}, {}, "mine", false, false});
        // TARGETS (3 atoms, 12 bytes) + "mine" (4) + the private format (10).
        const size_t exact = 12 + 4 + 10;
        const auto read = [](size_t limit) {
            auto reading = std::async(std::launch::async,
                                      [limit]() { return platform::system().read_clipboard(2000, limit, false); });
            return reading.get();
        };
        const auto fits = read(exact);
        QVERIFY(fits.complete);
        QCOMPARE(QString::fromStdString(fits.text.value_or("<none>")), s("mine"));
        QCOMPARE(fits.formats.size(), size_t(2));
        QCOMPARE(format_of(fits, "application/x-linkory-test"), std::string("\x01\x02 private"));
        QVERIFY(!read(exact - 1).complete);
    }

    // An owner of CLIPBOARD that never answers: the program stays responsive, the
    // capture ends within its bounds with a note, sends no key and leaves that
    // owner's clipboard where it is.
    void hung_clipboard_owner()
    {
        test::TempDatabase db;
        db->set_setting(s("hotkey"), s("Ctrl+Alt+D"));
        QWidget window;
        AddressCapture capture(*db, &window);
        QVERIFY(capture.apply_setting().isEmpty());
        TargetProgram hung({{}, {}, "unreachable", true, false});
        TargetProgram target({"https://sel.example/", {}, {}, false, true});
        QTRY_VERIFY_WITH_TIMEOUT(target.ready(), 20000);
        QTest::qWait(100);

        QTimer ticker;
        ticker.setInterval(10);
        QElapsedTimer since_tick;
        qint64 longest_gap = 0;
        connect(&ticker, &QTimer::timeout, this, [&]() { longest_gap = std::max(longest_gap, since_tick.restart()); });
        since_tick.start();
        ticker.start();
        QElapsedTimer clock;
        clock.start();
        std::thread user(person_presses, 150, XK_D);
        QTRY_COMPARE_WITH_TIMEOUT(last_note(), AddressCapture::CLIPBOARD_BUSY, 10000);
        user.join();
        ticker.stop();
        QVERIFY(!capture.running());
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(longest_gap < 250, qPrintable(QString::number(longest_gap)));
        for (const TargetProgram::Key& key : target.keys())
            QVERIFY(key.code != target.c() && key.code != target.l());
        // Still the hung program's.
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, intern(connection, "CLIPBOARD")), nullptr),
            &std::free);
        QVERIFY(owner);
        QCOMPARE(owner->owner, hung.window());
        xcb_disconnect(connection);
    }

    void keys_down_reads_the_keyboard()
    {
        OtherClient user;
        xcb_connection_t* connection = static_cast<xcb_connection_t*>(native_connection());
        platform::Platform& p = platform::system();
        const unsigned ctrl_alt = MOD_CONTROL_BIT | MOD_ALT_BIT;
        QVERIFY(!p.keys_down(connection, ctrl_alt, 'D'));
        user.key(XCB_KEY_PRESS, XK_ALT_L);
        QVERIFY(p.keys_down(connection, ctrl_alt, 'D'));
        QVERIFY(!p.keys_down(connection, MOD_CONTROL_BIT, 'D')); // Alt is not asked for
        user.key(XCB_KEY_RELEASE, XK_ALT_L);
        user.key(XCB_KEY_PRESS, XK_D);
        QVERIFY(p.keys_down(connection, ctrl_alt, 'D'));
        QVERIFY(!p.keys_down(connection, ctrl_alt, 'K'));
        user.key(XCB_KEY_RELEASE, XK_D);
        QVERIFY(!p.keys_down(connection, ctrl_alt | MOD_SHIFT_BIT | MOD_WIN_BIT, 'D'));
        QVERIFY(!p.keys_down(nullptr, ctrl_alt, 'D')); // no display: cannot tell
    }

    // A compositing manager is whoever owns _NET_WM_CM_S0; Xvfb alone has none.
    void translucency_follows_the_compositor()
    {
        auto* connection = static_cast<xcb_connection_t*>(native_connection());
        platform::Platform& p = platform::system();
        QVERIFY(!p.translucent_windows(connection));
        xcb_connection_t* compositor = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(compositor));
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(compositor)).data;
        const xcb_window_t window = xcb_generate_id(compositor);
        xcb_create_window(compositor, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(compositor, window, intern(compositor, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(compositor, xcb_get_input_focus(compositor), nullptr)); // done
        QVERIFY(p.translucent_windows(connection));
        xcb_disconnect(compositor); // the selection goes with its owner
        QTRY_VERIFY(!p.translucent_windows(connection));
        QVERIFY(p.translucent_windows(nullptr)); // not X11: as asked
    }
};

int main(int argc, char** argv)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        std::puts("skipped: Xvfb is not installed");
        return 77;
    }
    // Xvfb picks a free display itself and tells its number on standard output,
    // so that tests started side by side never share one.
    QProcess server;
    server.setProgram(xvfb);
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1024x768x24")});
    server.start();
    QByteArray number;
    for (int i = 0; i < 100 && !number.endsWith('\n') && server.state() != QProcess::NotRunning; ++i) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    number = number.trimmed();
    if (number.isEmpty()) {
        std::puts("FAIL: Xvfb did not start");
        return 1;
    }
    qputenv("DISPLAY", ":" + number);
    qputenv("QT_QPA_PLATFORM", "xcb");
    // A window manager where one is installed, as on a desktop: it redirects
    // focus and mapping, which the capture must live with.
    QProcess manager;
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (!openbox.isEmpty()) {
        manager.setProgram(openbox);
        manager.setArguments({QStringLiteral("--sm-disable")});
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start();
        manager.waitForStarted(3000);
        // Managing once it owns the screen's window manager selection.
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const xcb_atom_t wm = intern(connection, "WM_S0");
        for (int i = 0; i < 100; ++i) {
            std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, wm), nullptr),
                &std::free);
            if (owner && owner->owner != XCB_NONE)
                break;
            QThread::msleep(50);
        }
        xcb_disconnect(connection);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        TestHotkeyX11 test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (manager.state() == QProcess::Running) {
        manager.terminate();
        if (!manager.waitForFinished(3000))
            manager.kill();
        manager.waitForFinished(3000);
    }
    if (server.state() == QProcess::Running && server.processId() > 0) {
        server.terminate();
        if (!server.waitForFinished(3000))
            server.kill();
        server.waitForFinished(3000);
    }
    return status;
}

#include "test_hotkey_x11.moc"
