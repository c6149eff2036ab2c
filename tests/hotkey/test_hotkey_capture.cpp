// The hotkey manager and the address capture of the edge window, with a fake
// platform for the hotkey and the keystrokes and Qt's own clipboard.
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/hotkey/hotkey.h"
#include "ui/shell/modal.h"
#include "ui/window/edge_window.h"

#include "support/fake_platform.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using namespace linkory;
using test::s;

namespace {

const QString NO_ADDRESS = s("没有取到当前网址：请先把焦点放到浏览器地址栏，或选中网址文本后重试");
const QString PRIVATE_FORMAT = s("application/x-linkory-test");

// What the foreground program does with the synthetic keys: Ctrl+C copies its
// selection (none: the clipboard stays), Ctrl+L selects the address bar.
struct ForegroundProgram {
    QString selection;
    QString address_bar;
    bool address_focused = false;
    void on_key(unsigned key)
    {
        if (key == VK_L_CODE) {
            address_focused = true;
            return;
        }
        const QString copied = address_focused ? address_bar : selection;
        if (!copied.isNull())
            QGuiApplication::clipboard()->setText(copied);
    }
};

void put_on_clipboard(const QString& text)
{
    if (text.isNull()) {
        QGuiApplication::clipboard()->clear();
        return;
    }
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(PRIVATE_FORMAT, "\x01\x02 private");
    QGuiApplication::clipboard()->setMimeData(data);
}

// Drives the capture timer's steps and records their intervals.
QList<int> run_capture(EdgeWindow& window)
{
    QList<int> waits;
    Q_EMIT window.hotkey_manager()->triggered();
    while (window.capture_timer()->isActive()) {
        waits << window.capture_timer()->interval();
        window._capture_next();
    }
    return waits;
}

// The category the add dialog selects when given none.
qint64 first_category(Database& db)
{
    const QList<Row> categories = db.list_categories();
    return categories.isEmpty() ? qint64(-1) : categories.first().value(s("id")).toLongLong();
}

} // namespace

class TestHotkeyCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        modal::set_dialog_handler({});
        QToolTip::hideText();
        QGuiApplication::clipboard()->clear();
    }

    // ---- the manager ----
    void register_and_release()
    {
        test::FakePlatform fake;
        HotkeyManager manager;
        QVERIFY(manager.register_(s("Ctrl+Alt+D")));
        QCOMPARE(fake.registered.size(), size_t(1));
        QCOMPARE(fake.registered.back(), std::make_pair(3u, 68u));
        // The same combination again: the earlier one is released first.
        QVERIFY(manager.register_(s("Ctrl+Alt+D")));
        QCOMPARE(fake.unregistered, 1);
        QCOMPARE(fake.registered.size(), size_t(2));

        // Nothing usable: released, nothing registered, false.
        QVERIFY(!manager.register_(s("F5")));
        QCOMPARE(fake.unregistered, 2);
        QCOMPARE(fake.registered.size(), size_t(2));
        QVERIFY(!manager.is_registered());
        manager.unregister(); // nothing held: no call
        QCOMPARE(fake.unregistered, 2);

        fake.hotkey_result = false; // taken by another program
        QVERIFY(!manager.register_(s("Ctrl+Shift+F12")));
        QVERIFY(!manager.is_registered());
    }

    void filter_emits_once_per_press()
    {
        test::FakePlatform fake;
        HotkeyManager manager;
        QSignalSpy spy(&manager, &HotkeyManager::triggered);
        qintptr result = 7;
        // Not registered: every event passes.
        QVERIFY(!manager._filter("fake_hotkey", nullptr, &result));
        QCOMPARE(spy.count(), 0);

        QVERIFY(manager.register_(s("Ctrl+Alt+D")));
        QVERIFY(!manager._filter("xcb_generic_event_t", nullptr, &result));
        QCOMPARE(result, qintptr(7));
        QVERIFY(manager._filter("fake_hotkey", nullptr, &result));
        QCOMPARE(result, qintptr(0));
        QCOMPARE(spy.count(), 1);
    }

    // ---- the setting ----
    void apply_hotkey_setting()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        db->set_setting(s("hotkey"), s("Ctrl+Alt+D"));
        EdgeWindow window(*db);
        QVERIFY(window.hotkey_manager()->is_registered());

        // Emptied: released without a word.
        db->set_setting(s("hotkey"), QString());
        window._apply_hotkey();
        QVERIFY(!window.hotkey_manager()->is_registered());
        QCOMPARE(fake.unregistered, 1);
        QVERIFY(QToolTip::text().isEmpty());

        fake.hotkey_result = false;
        db->set_setting(s("hotkey"), s("Ctrl+Alt+K"));
        window._apply_hotkey();
        QCOMPARE(QToolTip::text(), s("热键 Ctrl+Alt+K 注册失败，可能被其他程序占用"));
    }

    // ---- the capture ----
    void capture_data()
    {
        QTest::addColumn<QString>("before");      // the user's clipboard (null: empty)
        QTest::addColumn<QString>("selection");   // what Ctrl+C copies (null: nothing)
        QTest::addColumn<QString>("address_bar"); // what Ctrl+C copies after Ctrl+L
        QTest::addColumn<QList<unsigned>>("keys");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<QString>("url"); // "" = the no-address tooltip

        const QList<unsigned> copy_only{VK_C_CODE};
        const QList<unsigned> both{VK_C_CODE, VK_L_CODE, VK_C_CODE};
        QTest::newRow("selection among words wins") << s("mine") << s("看这里 https://example.com/a/b. 好")
                                                    << s("https://bar.example/") << copy_only << QList<int>{90}
                                                    << s("https://example.com/a/b");
        QTest::newRow("bare domain selected") << s("mine") << s("github.com/user/repo") << QString() << copy_only
                                              << QList<int>{90} << s("https://github.com/user/repo");
        QTest::newRow("no selection: address bar")
            << s("mine") << QString() << s("https://bar.example/page?q=1") << both << QList<int>{90, 80, 90}
            << s("https://bar.example/page?q=1");
        QTest::newRow("selection without address") << s("mine") << s("只是文字") << s("HTTP://UPPER.EXAMPLE/")
                                                   << both << QList<int>{90, 80, 90} << s("HTTP://UPPER.EXAMPLE/");
        // Copying the same address the clipboard held is no proof of a selection.
        QTest::newRow("unchanged clipboard") << s("https://old.example/") << s("https://old.example/")
                                             << s("https://bar.example/") << both << QList<int>{90, 80, 90}
                                             << s("https://bar.example/");
        QTest::newRow("empty clipboard before") << QString() << s("https://example.org/") << QString() << copy_only
                                                << QList<int>{90} << s("https://example.org/");
        QTest::newRow("program ignores the keys")
            << s("mine") << QString() << QString() << both << QList<int>{90, 80, 90} << QString();
        QTest::newRow("nothing, empty before")
            << QString() << QString() << QString() << both << QList<int>{90, 80, 90} << QString();
    }

    void capture()
    {
        QFETCH(QString, before);
        QFETCH(QString, selection);
        QFETCH(QString, address_bar);
        QFETCH(QList<unsigned>, keys);
        QFETCH(QList<int>, waits);
        QFETCH(QString, url);

        test::FakePlatform fake;
        ForegroundProgram program{selection, address_bar};
        fake.on_key = [&program](unsigned key) { program.on_key(key); };
        test::TempDatabase db;
        const qint64 category = first_category(*db);
        EdgeWindow window(*db);
        put_on_clipboard(before);

        QString offered;
        bool clipboard_restored_first = false;
        modal::set_dialog_handler([&](QDialog& dialog) {
            auto* add = qobject_cast<AddBookmarkDialog*>(&dialog);
            if (!add)
                return int(QDialog::Rejected);
            offered = add->url_edit()->text();
            clipboard_restored_first = QGuiApplication::clipboard()->text() == before;
            add->title_edit()->setText(s("取到的"));
            return int(QDialog::Accepted);
        });

        QCOMPARE(run_capture(window), waits);
        QCOMPARE(QList<unsigned>(fake.keys_sent.begin(), fake.keys_sent.end()), keys);
        QVERIFY(!window.capture_running());
        QCOMPARE(offered, url);
        const QList<Row> rows = db->list_bookmarks(category);
        if (url.isEmpty()) {
            QCOMPARE(QToolTip::text(), NO_ADDRESS);
            QCOMPARE(rows.size(), 0);
        } else {
            QVERIFY(clipboard_restored_first);
            QVERIFY(window.is_expanded());
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].value(s("url")).toString(), url);
            QCOMPARE(rows[0].value(s("title")).toString(), s("取到的"));
        }
        // The user's clipboard, in every format, or empty again.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (before.isNull()) {
            QVERIFY(!data || data->formats().isEmpty());
        } else {
            QVERIFY(data);
            QCOMPARE(data->text(), before);
            QCOMPARE(data->data(PRIVATE_FORMAT), QByteArray("\x01\x02 private"));
        }
    }

    void duplicates_allowed_and_cancel_adds_nothing()
    {
        test::FakePlatform fake;
        ForegroundProgram program{s("https://dup.example/"), QString()};
        fake.on_key = [&program](unsigned key) { program.on_key(key); };
        test::TempDatabase db;
        const qint64 category = first_category(*db);
        db->add_bookmark(category, s("已有"), s("https://dup.example/"), true);
        EdgeWindow window(*db);

        bool accept = true;
        modal::set_dialog_handler([&](QDialog&) { return int(accept ? QDialog::Accepted : QDialog::Rejected); });
        put_on_clipboard(s("x"));
        run_capture(window);
        QCOMPARE(db->list_bookmarks(category).size(), 2);

        accept = false;
        put_on_clipboard(s("y"));
        run_capture(window);
        QCOMPARE(db->list_bookmarks(category).size(), 2);
        QCOMPARE(QGuiApplication::clipboard()->text(), s("y"));
    }

    void second_press_during_capture_is_ignored()
    {
        test::FakePlatform fake;
        ForegroundProgram program{QString(), s("https://bar.example/")};
        fake.on_key = [&program](unsigned key) { program.on_key(key); };
        test::TempDatabase db;
        EdgeWindow window(*db);
        modal::set_dialog_handler([](QDialog&) { return int(QDialog::Rejected); });
        put_on_clipboard(s("the user's"));

        Q_EMIT window.hotkey_manager()->triggered();
        window._capture_next(); // Ctrl+L sent
        window._capture_next(); // clipboard cleared, Ctrl+C: now the address is on it
        QVERIFY(window.capture_running());
        Q_EMIT window.hotkey_manager()->triggered(); // must not snapshot the address
        QCOMPARE(fake.keys_sent.size(), size_t(3));
        window._capture_next();
        QVERIFY(!window.capture_running());
        QCOMPARE(QGuiApplication::clipboard()->text(), s("the user's"));
    }

    void no_category_adds_nothing()
    {
        test::FakePlatform fake;
        ForegroundProgram program{s("https://example.com/"), QString()};
        fake.on_key = [&program](unsigned key) { program.on_key(key); };
        test::TempDatabase db;
        for (const Row& row : db->list_categories())
            QVERIFY(db->delete_category(row.value(s("id")).toLongLong()));
        EdgeWindow window(*db);
        bool shown = false;
        modal::set_dialog_handler([&](QDialog&) {
            shown = true;
            return int(QDialog::Accepted);
        });
        run_capture(window);
        QVERIFY(shown);
        QVERIFY(db->export_data()["bookmarks"].empty());
    }
};

QTEST_MAIN(TestHotkeyCapture)
#include "test_hotkey_capture.moc"
