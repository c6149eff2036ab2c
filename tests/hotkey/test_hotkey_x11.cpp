// The hotkey and the synthetic keystrokes on a real X server (Xvfb started here),
// through Qt's xcb platform; key presses come from a second client via XTest.
#include "ui/hotkey/hotkey.h"

#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

using namespace linkory;
using test::s;

namespace {

constexpr uint32_t XK_CONTROL_L = 0xffe3;
constexpr uint32_t XK_ALT_L = 0xffe9;
constexpr uint32_t XK_CAPS_LOCK = 0xffe5;
constexpr uint32_t XK_D = 'd';
constexpr uint32_t XK_K = 'k';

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


void settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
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

        user.key(XCB_KEY_PRESS, XK_CONTROL_L);
        user.key(XCB_KEY_PRESS, XK_ALT_L);
        for (int i = 0; i < 4; ++i) // held: the server repeats the press
            user.key(XCB_KEY_PRESS, XK_D);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        settle(); // and no more than that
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
        QTRY_COMPARE_WITH_TIMEOUT(searched.count(), 2, 10000);
        settle(); // and no more than that
        QCOMPARE(searched.count(), 2);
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
        settle();
        QCOMPARE(field.text(), s("看 https://example.com/x"));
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
    int status = 0;
    {
        QApplication app(argc, argv);
        TestHotkeyX11 test;
        status = QTest::qExec(&test, argc, argv);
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
