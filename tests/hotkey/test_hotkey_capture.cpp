// The hotkey manager and the address capture of the edge window, with a fake
// platform for the hotkey and the keystrokes and Qt's own clipboard.
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/hotkey/address_capture.h"
#include "ui/hotkey/hotkey.h"
#include "ui/hotkey/hotkey_edit.h"
#include "ui/shell/message_box.h"
#include "ui/shell/notes.h"
#include "ui/shell/modal.h"
#include "ui/app/application.h"
#include "ui/dialogs/dialog_opener.h"
#include "ui/window/edge_window.h"

#include "support/address_capture_probe.h"
#include "support/fake_platform.h"
#include "support/hotkey_probe.h"
#include "support/settings_dialog_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <atomic>
#include <mutex>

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

// Drives the capture's steps without waiting for their timers and records the
// step timer's intervals; a clipboard reading on its thread is given the time it takes.
QList<int> drive(AddressCapture& capture)
{
    QList<int> waits;
    while (capture.running() && (capture.step_timer()->isActive() || capture.poll_timer()->isActive())) {
        if (capture.step_timer()->isActive())
            waits << capture.step_timer()->interval();
        else
            QThread::msleep(2);
        AddressCaptureProbe::next(capture);
    }
    return waits;
}

QList<int> run_capture(Application& app)
{
    Q_EMIT app.address_capture()->hotkey_manager()->triggered();
    return drive(*app.address_capture());
}

// Answers the add dialog with Cancel, keeping the address it offered in `offered`.
void cancel_add_dialog_into(QString& offered)
{
    modal::set_dialog_handler([&offered](QDialog& dialog) {
        if (auto* add = qobject_cast<AddBookmarkDialog*>(&dialog))
            offered = add->url_edit()->text();
        return int(QDialog::Rejected);
    });
}

// The category the add dialog selects when given none.
qint64 first_category(Database& db)
{
    const QList<Category> categories = db.list_categories();
    return categories.isEmpty() ? qint64(-1) : categories.first().id;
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
        QVERIFY(!HotkeyManagerProbe::filter(manager, "fake_hotkey", nullptr, &result));
        QCOMPARE(spy.count(), 0);

        QVERIFY(manager.register_(s("Ctrl+Alt+D")));
        QVERIFY(!HotkeyManagerProbe::filter(manager, "xcb_generic_event_t", nullptr, &result));
        QCOMPARE(result, qintptr(7));
        QVERIFY(HotkeyManagerProbe::filter(manager, "fake_hotkey", nullptr, &result));
        QCOMPARE(result, qintptr(0));
        QCOMPARE(spy.count(), 1);
    }

    // ---- the setting ----
    void apply_hotkey_setting()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        db->set_setting(s("hotkey"), s("Ctrl+Alt+D"));
        Application app(*db);
        QVERIFY(app.address_capture()->hotkey_manager()->is_registered());

        // Emptied: released without a word.
        db->set_setting(s("hotkey"), QString());
        app.apply_hotkeys();
        QVERIFY(!app.address_capture()->hotkey_manager()->is_registered());
        QCOMPARE(fake.unregistered, 1);
        QVERIFY(QToolTip::text().isEmpty());

        fake.hotkey_result = false;
        db->set_setting(s("hotkey"), s("Ctrl+Alt+K"));
        app.apply_hotkeys();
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
        Application app(*db);
        EdgeWindow& window = app.window();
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

        QCOMPARE(run_capture(app), waits);
        QCOMPARE(QList<unsigned>(fake.keys_sent.begin(), fake.keys_sent.end()), keys);
        QVERIFY(!app.address_capture()->running());
        QCOMPARE(offered, url);
        const QList<Bookmark> rows = db->list_bookmarks(category);
        if (url.isEmpty()) {
            QCOMPARE(QToolTip::text(), NO_ADDRESS);
            QCOMPARE(rows.size(), 0);
        } else {
            QVERIFY(clipboard_restored_first);
            QVERIFY(window.is_expanded());
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].url, url);
            QCOMPARE(rows[0].title, s("取到的"));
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
        Application app(*db);

        bool accept = true;
        modal::set_dialog_handler([&](QDialog&) { return int(accept ? QDialog::Accepted : QDialog::Rejected); });
        put_on_clipboard(s("x"));
        run_capture(app);
        QCOMPARE(db->list_bookmarks(category).size(), 2);

        accept = false;
        put_on_clipboard(s("y"));
        run_capture(app);
        QCOMPARE(db->list_bookmarks(category).size(), 2);
        QCOMPARE(QGuiApplication::clipboard()->text(), s("y"));
    }

    void second_press_during_capture_is_ignored()
    {
        test::FakePlatform fake;
        ForegroundProgram program{QString(), s("https://bar.example/")};
        fake.on_key = [&program](unsigned key) { program.on_key(key); };
        test::TempDatabase db;
        Application app(*db);
        modal::set_dialog_handler([](QDialog&) { return int(QDialog::Rejected); });
        put_on_clipboard(s("the user's"));

        AddressCapture& capture = *app.address_capture();
        Q_EMIT app.address_capture()->hotkey_manager()->triggered();
        AddressCaptureProbe::next(capture); // Ctrl+L sent
        AddressCaptureProbe::next(capture); // clipboard cleared, Ctrl+C: now the address is on it
        QVERIFY(app.address_capture()->running());
        Q_EMIT app.address_capture()->hotkey_manager()->triggered(); // must not snapshot the address
        QCOMPARE(fake.keys_sent.size(), size_t(3));
        AddressCaptureProbe::next(capture);
        QVERIFY(!app.address_capture()->running());
        QCOMPARE(QGuiApplication::clipboard()->text(), s("the user's"));
    }

    void no_category_adds_nothing()
    {
        test::FakePlatform fake;
        ForegroundProgram program{s("https://example.com/"), QString()};
        fake.on_key = [&program](unsigned key) { program.on_key(key); };
        test::TempDatabase db;
        for (const Category& row : db->list_categories())
            QVERIFY(db->delete_category(row.id));
        Application app(*db);
        bool shown = false;
        modal::set_dialog_handler([&](QDialog&) {
            shown = true;
            return int(QDialog::Accepted);
        });
        run_capture(app);
        QVERIFY(shown);
        QVERIFY(db->export_data()["bookmarks"].empty());
    }

    // ---- the user's keys ----
    // Keys are sent only once every key of the chord is up; the question covers
    // the hotkey's key and every modifier, so the keystrokes carry Ctrl alone.
    void waits_for_the_keys_to_be_released_data()
    {
        QTest::addColumn<int>("held_polls");
        QTest::newRow("already up") << 0;
        QTest::newRow("a quick press") << 3;
        QTest::newRow("held for a while") << 40;
    }
    void waits_for_the_keys_to_be_released()
    {
        QFETCH(int, held_polls);
        test::FakePlatform fake;
        int held = held_polls;
        fake.keys_held = [&held]() { return held-- > 0; };
        bool sent_while_held = false;
        ForegroundProgram program{s("https://example.com/sel"), QString()};
        fake.on_key = [&](unsigned key) {
            sent_while_held |= held > 0;
            program.on_key(key);
        };
        test::TempDatabase db;
        db->set_setting(s("hotkey"), s("Ctrl+Alt+D"));
        Application app(*db);
        QString offered;
        cancel_add_dialog_into(offered);
        put_on_clipboard(s("mine"));
        Q_EMIT app.address_capture()->hotkey_manager()->triggered();
        QCOMPARE(fake.keys_sent.size(), size_t(held_polls == 0 ? 1 : 0));
        if (held_polls > 0)
            QCOMPARE(app.address_capture()->poll_timer()->interval(), AddressCapture::KEY_POLL_MS);
        drive(*app.address_capture());
        QVERIFY(!sent_while_held);
        QCOMPARE(fake.key_questions, held_polls + 1);
        QCOMPARE(fake.keys_asked, std::make_pair(MOD_ALT_BIT | MOD_CONTROL_BIT | MOD_SHIFT_BIT | MOD_WIN_BIT, 68u));
        QCOMPARE(offered, s("https://example.com/sel"));
        QCOMPARE(QGuiApplication::clipboard()->text(), s("mine"));
    }

    void keys_never_released_send_nothing()
    {
        test::FakePlatform fake;
        fake.keys_held = []() { return true; };
        test::TempDatabase db;
        Application app(*db);
        put_on_clipboard(s("mine"));
        QElapsedTimer clock;
        clock.start();
        Q_EMIT app.address_capture()->hotkey_manager()->triggered();
        QTRY_VERIFY_WITH_TIMEOUT(!app.address_capture()->running(), 5000);
        QVERIFY(clock.elapsed() >= AddressCapture::KEY_WAIT_LIMIT_MS);
        QVERIFY(fake.keys_sent.empty());
        QCOMPARE(last_note(), AddressCapture::KEYS_HELD);
        QCOMPARE(QGuiApplication::clipboard()->text(), s("mine"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(PRIVATE_FORMAT), QByteArray("\x01\x02 private"));
    }

    // ---- a clipboard that the platform reads ----
    // The platform's reading (Windows; X11 on a connection of its own) with its
    // own names: restored through the platform in every format it read.
    void platform_clipboard_restored_in_every_format()
    {
        test::FakePlatform fake;
        std::mutex lock;
        const std::vector<platform::ClipboardFormat> before{{"#13", std::string("m\0i\0", 4)},
                                                            {"HTML Format", "<b>mine</b>"},
                                                            {"#8", std::string("\x28\0\0\0BMP", 7)}};
        std::vector<platform::ClipboardFormat> current = before;
        std::optional<std::string> current_text = std::string("mine");
        fake.clipboard_reader = [&](bool text_only) {
            const std::lock_guard<std::mutex> held(lock);
            platform::ClipboardContent content;
            content.complete = true;
            content.text = current_text;
            if (!text_only)
                content.formats = current;
            return content;
        };
        fake.takes_clipboard_writes = true;
        bool address_focused = false;
        fake.on_key = [&](unsigned key) {
            const std::lock_guard<std::mutex> held(lock);
            if (key == VK_L_CODE) {
                address_focused = true;
            } else if (address_focused) {
                current = {{"#13", "address"}};
                current_text = std::string("https://bar.example/");
            }
        };
        test::TempDatabase db;
        Application app(*db);
        QString offered;
        cancel_add_dialog_into(offered);
        put_on_clipboard(s("the toolkit's, untouched"));
        QCOMPARE(run_capture(app), (QList<int>{90, 80, 90}));
        QCOMPARE(offered, s("https://bar.example/"));
        // Emptied before the second copy, then the snapshot as it was read.
        QCOMPARE(fake.clipboard_writes.size(), size_t(2));
        QVERIFY(fake.clipboard_writes[0].empty());
        const auto& restored = fake.clipboard_writes[1];
        QCOMPARE(restored.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            QCOMPARE(restored[i].name, before[i].name);
            QCOMPARE(restored[i].bytes, before[i].bytes);
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), s("the toolkit's, untouched"));
    }

    // A clipboard owner that never answers: the interface goes on, the capture
    // ends with a note, no key is sent and the clipboard is left as it is.
    void unanswered_clipboard_leaves_it_alone_data()
    {
        QTest::addColumn<bool>("hangs"); // else the reading reports itself incomplete
        QTest::newRow("reading hangs") << true;
        QTest::newRow("reading gives up") << false;
    }
    void unanswered_clipboard_leaves_it_alone()
    {
        QFETCH(bool, hangs);
        test::FakePlatform fake;
        std::atomic<bool> release{false};
        std::atomic<int> readings{0};
        fake.clipboard_reader = [&](bool) {
            ++readings;
            while (hangs && !release)
                QThread::msleep(5);
            return platform::ClipboardContent{};
        };
        fake.takes_clipboard_writes = true;
        test::TempDatabase db;
        Application app(*db);
        AddressCapture& capture = *app.address_capture();
        put_on_clipboard(s("mine"));

        QTimer ticker;
        ticker.setInterval(10);
        QElapsedTimer since_tick;
        qint64 longest_gap = 0;
        connect(&ticker, &QTimer::timeout, this, [&]() {
            longest_gap = std::max(longest_gap, since_tick.restart());
        });
        since_tick.start();
        ticker.start();
        Q_EMIT app.address_capture()->hotkey_manager()->triggered();
        QTRY_VERIFY_WITH_TIMEOUT(!capture.running(), 5000);
        ticker.stop();
        QVERIFY2(longest_gap < 200, qPrintable(QString::number(longest_gap)));
        QCOMPARE(last_note(), AddressCapture::CLIPBOARD_BUSY);
        QVERIFY(fake.keys_sent.empty());
        QVERIFY(fake.clipboard_writes.empty());
        QCOMPARE(QGuiApplication::clipboard()->text(), s("mine"));

        if (hangs) {
            // The first reading still hangs: the next press does not start another.
            Q_EMIT app.address_capture()->hotkey_manager()->triggered();
            QVERIFY(!capture.running());
            QCOMPARE(readings.load(), 1);
            release = true;
        }
    }

    // ---- saving a hotkey ----
    void failed_hotkey_told_after_the_settings_dialog()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        db->set_setting(s("hotkey"), s("Ctrl+Alt+D"));
        Application app(*db);
        fake.hotkey_result = false; // another program holds the new one
        bool tooltip_during_dialog = false;
        modal::set_dialog_handler([&](QDialog& dialog) {
            auto* settings = qobject_cast<SettingsDialog*>(&dialog);
            if (!settings)
                return int(QDialog::Rejected);
            settings->hotkey_edit()->setKeySequence(QKeySequence(s("Ctrl+Alt+K")));
            const bool saved = SettingsDialogProbe::save(*settings);
            tooltip_during_dialog = QToolTip::isVisible();
            return saved ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        app.dialogs()->settings();
        QVERIFY(!tooltip_during_dialog);
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().first().title, s("提示"));
        QCOMPARE(message_box::answered().first().text, s("热键 Ctrl+Alt+K 注册失败，可能被其他程序占用"));

        // Saved again without a failure: nothing to tell.
        fake.hotkey_result = true;
        message_box::clear();
        app.dialogs()->settings();
        QVERIFY(message_box::answered().isEmpty());
    }

    // A recording that brings only modifiers (the key went to the program that
    // grabs the combination) keeps the field's value instead of emptying it.
    void hotkey_field_keeps_its_value_without_a_key()
    {
        QWidget host;
        HotkeyEdit edit(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        edit.setKeySequence(QKeySequence(s("Ctrl+Alt+D")));
        QSignalSpy refused(&edit, &HotkeyEdit::refused);

        edit.setFocus();
        QTest::keyPress(&edit, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyPress(&edit, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyRelease(&edit, Qt::Key_Alt, Qt::ControlModifier);
        QTest::keyRelease(&edit, Qt::Key_Control, Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 3000);
        QCOMPARE(edit.keySequence().toString(QKeySequence::PortableText), s("Ctrl+Alt+D"));
        QCOMPARE(last_note(), HotkeyEdit::INCOMPLETE);

        // A whole combination replaces it.
        QSignalSpy finished(&edit, &QKeySequenceEdit::editingFinished);
        edit.setFocus();
        QTest::keyPress(&edit, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyPress(&edit, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyRelease(&edit, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyRelease(&edit, Qt::Key_Control, Qt::NoModifier);
        QTRY_COMPARE(edit.keySequence().toString(QKeySequence::PortableText), s("Ctrl+Shift+K"));
        // The recording has ended: a refusal would have come with it.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1, 5000);
        QCOMPARE(refused.count(), 1);
        // Cleared on purpose: empty, without a word.
        edit.clear();
        QCOMPARE(edit.keySequence(), QKeySequence());
        QCOMPARE(refused.count(), 1);
    }
};

QTEST_MAIN(TestHotkeyCapture)
#include "test_hotkey_capture.moc"
