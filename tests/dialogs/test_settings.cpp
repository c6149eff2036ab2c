// The settings dialog, its cloud group against a local service, and the edge
// window taking saved settings in.
#include "core/backup/backup_string.h"
#include "core/backup/cloud.h"
#include "core/shell/secrets.h"
#include "core/store/db.h"
#include "ui/dialogs/cloud_backup.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/hotkey/hotkey.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/panels/slot_tile.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"
#include "ui/app/application.h"
#include "ui/hotkey/address_capture.h"
#include "core/imports/sync_scheduler.h"
#include "ui/dialogs/dialog_opener.h"
#include "ui/window/edge_window.h"

#include "support/cloud_backup_probe.h"
#include "support/cloud_server.h"
#include "support/fake_platform.h"
#include "support/settings_dialog_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QFormLayout>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

// The tests compare both warnings with the whole text of the box, so a change of wording in the
// dialog has to be made here as well.
const QString RELOCK_WARNING = s("隐藏分类自动恢复时间要填不小于 5 的整数（秒）。");
const QString INTERVAL_WARNING = s("自动备份间隔要填数字（分钟）。");

// The texts of the message boxes shown so far, oldest first. Comparing the result with a list of
// one entry also proves that no second box came up.
QStringList shown_texts()
{
    QStringList texts;
    for (const message_box::Shown& shown : message_box::answered())
        texts << shown.text;
    return texts;
}

// A home with two Chromium-family profiles, so that detection finds them.
struct BrowserHome {
    QTemporaryDir dir;
    // Read while the members are initialised, which happens before the constructor's body changes
    // HOME.
    QByteArray old_home = qgetenv("HOME");
    explicit BrowserHome(bool with_profiles = true)
    {
        for (const char* profile : {".config/google-chrome/Default", ".config/chromium/Default"}) {
            // Without profiles HOME still moves to the empty folder, so browsers installed for the
            // person running the tests aren't found either.
            if (!with_profiles)
                break;
            // The profile folders are nested, and mkpath() creates the missing parents too;
            // writing the file needs them in place.
            QDir(dir.path()).mkpath(QString::fromLatin1(profile));
            test::write_file(dir.path() + QLatin1Char('/') + QString::fromLatin1(profile) + s("/Bookmarks"),
                             R"({"roots": {}})");
        }
        qputenv("HOME", dir.path().toUtf8());
    }
    // The environment belongs to the whole process, so HOME is put back before later tests look at
    // it.
    ~BrowserHome() { qputenv("HOME", old_home); }
};

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Message boxes and the dialog handler are shared by all tests, so both are reset even after a
    // failed one.
    void cleanup()
    {
        message_box::clear();
        modal::set_dialog_handler({});
    }

    // ---- loading ----
    void load_rules_data()
    {
        // Each row gives a setting, the raw text in the store and the text its field must then
        // show.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // Numbers outside the range move to the nearest limit, and text that is no number becomes
        // the default. So 5 shows as 10, 99999 as 1440 and "soon" as 60.
        QTest::newRow("interval below range") << s("sync_interval_min") << s("5") << s("10");
        QTest::newRow("interval unparsable") << s("sync_interval_min") << s("soon") << s("60");
        QTest::newRow("interval above range") << s("sync_interval_min") << s("99999") << s("1440");
        // The two page ratios follow the same rule with their own figures: 3 comes down to 1.5,
        // "tall" becomes 0.7, and a width of 0.1 goes up to 0.5.
        QTest::newRow("height ratio above range") << s("nav_len") << s("3") << s("1.5");
        QTest::newRow("height ratio unparsable") << s("nav_len") << s("tall") << s("0.7");
        QTest::newRow("width ratio below range") << s("nav_width") << s("0.1") << s("0.5");
        // This field is plain text and shows the stored value with its blanks. They are cut off
        // only on saving, as the "relock trimmed" row of save_checks_data() shows.
        QTest::newRow("relock as stored") << s("hidden_timeout_sec") << s(" 30 ") << s(" 30 ");
        QTest::newRow("backup interval empty") << s("webdav_interval_min") << QString() << s("0");
    }

    void load_rules()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        test::FakePlatform fake;
        test::TempDatabase db;
        // Has to come before the dialog is built, since the dialog fills its fields from the store
        // at that point.
        db->set_setting(key, stored);
        SettingsDialog dialog(*db);
        QString text;
        // Picks the field that belongs to the key. The last branch takes whatever is left for the
        // backup interval, so a row with a new key needs a branch of its own.
        if (key == s("sync_interval_min"))
            text = QString::number(dialog.sync_interval_box()->value());
        else if (key == s("nav_len"))
            text = QString::number(dialog.nav_len_box()->value());
        else if (key == s("nav_width"))
            text = QString::number(dialog.nav_width_box()->value());
        else if (key == s("hidden_timeout_sec"))
            text = dialog.relock_edit()->text();
        else
            text = dialog.webdav_interval_edit()->text();
        QCOMPARE(text, shown);
    }

    void load_shows_the_real_start_entry_and_the_hotkey()
    {
        test::FakePlatform fake;
        // The system has a start entry while the stored setting says 0. The box must follow the
        // system, because the entry can be changed outside the program.
        fake.autostart = true;
        test::TempDatabase db;
        db->set_setting(s("autostart"), s("0"));
        db->set_setting(s("hotkey"), s("Ctrl+Alt+D"));
        db->set_setting(s("columns"), s("3"));
        db->set_setting(s("start_maximized"), s("1"));
        SettingsDialog dialog(*db);
        QVERIFY(dialog.autostart_box()->isChecked());
        QCOMPARE(dialog.hotkey_edit()->keySequence().toString(QKeySequence::PortableText), s("Ctrl+Alt+D"));
        // The entry names tiles as well as columns: 3 columns of 7 make 21.
        QCOMPARE(dialog.columns_box()->currentText(), s("21 个（3 列）"));
        QCOMPARE(dialog.columns_box()->count(), 4);
        QVERIFY(dialog.maximized_box()->isChecked());
        QVERIFY(!dialog.preload_box()->isChecked());
        // A number shown in a field keeps its unit beside it.
        const auto unit_beside = [](QWidget* field) {
            // Looks at the direct children of the field's parent only, so a label elsewhere in the
            // dialog can't be mistaken for the unit. Without a label the result is an empty string
            // and the comparison fails.
            const QLabel* unit = field->parentWidget()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
            return unit ? unit->text() : QString();
        };
        QCOMPARE(unit_beside(dialog.relock_edit()), s("秒"));
        QCOMPARE(unit_beside(dialog.webdav_interval_edit()), s("分钟"));
    }

    // ---- saving ----
    void save_checks_data()
    {
        QTest::addColumn<QString>("relock");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("warning"); // "" = saved
        QTest::addColumn<QString>("stored_relock");
        QTest::addColumn<QString>("stored_interval");
        // An empty relock field is no error: it is saved as 180.
        QTest::newRow("empty relock") << QString() << s("15") << QString() << s("180") << s("15");
        // One below the smallest allowed value of 5. The last two columns stay empty in refused
        // rows, because the test doesn't read them there.
        QTest::newRow("relock 4") << s("4") << s("0") << RELOCK_WARNING << QString() << QString();
        QTest::newRow("relock negative") << s("-1") << s("0") << RELOCK_WARNING << QString() << QString();
        QTest::newRow("relock with letters") << s("1a") << s("0") << RELOCK_WARNING << QString() << QString();
        QTest::newRow("relock trimmed") << s(" 30 ") << s("0") << QString() << s("30") << s("0");
        // These count as digits in Unicode, yet the save must refuse them like letters.
        QTest::newRow("relock full-width digits") << s("３０") << s("0") << RELOCK_WARNING << QString() << QString();
        // An empty backup interval is accepted and stored as 0, unlike the empty relock time,
        // which gets a default above zero.
        QTest::newRow("interval empty") << s("60") << QString() << QString() << s("60") << s("0");
        QTest::newRow("interval with letters") << s("60") << s("x") << INTERVAL_WARNING << QString() << QString();
    }

    void save_checks()
    {
        QFETCH(QString, relock);
        QFETCH(QString, interval);
        QFETCH(QString, warning);
        QFETCH(QString, stored_relock);
        QFETCH(QString, stored_interval);
        test::FakePlatform fake;
        test::TempDatabase db;
        // The old values differ from both the entered ones and the defaults, so a refused save
        // that wrote something anyway would show.
        db->set_setting(s("hidden_timeout_sec"), s("999"));
        db->set_setting(s("webdav_interval_min"), s("77"));
        db->set_setting(s("columns"), s("2"));
        SettingsDialog dialog(*db);
        QSignalSpy saved(&dialog, &SettingsDialog::settings_saved);
        dialog.relock_edit()->setText(relock);
        dialog.webdav_interval_edit()->setText(interval);
        // The list starts at one column, so index 3 is the fourth choice and must be stored as
        // "4".
        dialog.columns_box()->setCurrentIndex(3);
        // An answer is queued only when a warning is due.
        if (!warning.isEmpty())
            message_box::set_next_answer(QMessageBox::Ok);
        // save() returns true just when the row expects no warning.
        QCOMPARE(SettingsDialogProbe::save(dialog), warning.isEmpty());
        if (warning.isEmpty()) {
            // A successful save does three things: it tells listeners once, accepts the dialog and
            // writes the cleaned-up values.
            QCOMPARE(saved.count(), 1);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(db->get_setting(s("hidden_timeout_sec")), stored_relock);
            QCOMPARE(db->get_setting(s("webdav_interval_min")), stored_interval);
            QCOMPARE(db->get_setting(s("columns")), s("4"));
        } else {
            // A refused save stores nothing at all, not even the values checked before.
            QCOMPARE(shown_texts(), QStringList{warning});
            QCOMPARE(saved.count(), 0);
            QCOMPARE(db->get_setting(s("hidden_timeout_sec")), s("999"));
            QCOMPARE(db->get_setting(s("webdav_interval_min")), s("77"));
            QCOMPARE(db->get_setting(s("columns")), s("2"));
        }
    }

    // The navigation address: empty (the built-in page) or a web address; beside the page size fields.
    void nav_address_checks_data()
    {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("stored"); // null = refused
        // Null and empty mean different things in the second column: null stands for a refusal,
        // while an empty string is a valid result that selects the built-in page. s("") must
        // therefore not be null.
        QTest::newRow("empty") << s("") << s("");
        QTest::newRow("blanks") << s("   ") << s("");
        // The blanks round the address are cut off, while its path and query are kept as typed.
        QTest::newRow("https") << s(" https://nav.example.cn/home?a=1 ") << s("https://nav.example.cn/home?a=1");
        QTest::newRow("http, local") << s("http://127.0.0.1:8080/") << s("http://127.0.0.1:8080/");
        QTest::newRow("no scheme") << s("nav.example.cn") << QString();
        QTest::newRow("script") << s("javascript:alert(1)") << QString();
        QTest::newRow("file") << s("file:///etc/passwd") << QString();
        // It begins as required but names no host, so a check of the first characters alone would
        // let it through.
        QTest::newRow("no host") << s("https://") << QString();
    }

    void nav_address_checks()
    {
        QFETCH(QString, entered);
        QFETCH(QString, stored);
        test::FakePlatform fake;
        test::TempDatabase db;
        db->set_setting(s("nav_url"), s("https://before.example/"));
        SettingsDialog dialog(*db);
        QCOMPARE(dialog.nav_url_edit()->text(), s("https://before.example/"));
        // Both fields must belong to the same form layout, because their rows are compared below.
        auto* form = qobject_cast<QFormLayout*>(dialog.nav_width_box()->parentWidget()->layout());
        QVERIFY(form);
        // Both rows start at -1, and a field that isn't in the form keeps that value. If the
        // address field were missing, -1 could not be greater than the row of the width field, and
        // the check would fail.
        int width_row = -1, url_row = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(dialog.nav_width_box(), &width_row, &role);
        form->getWidgetPosition(dialog.nav_url_edit(), &url_row, &role);
        // Allows one row between the two fields: with the width in row 4, the address may be in
        // row 5 or 6.
        QVERIFY2(url_row > width_row && url_row <= width_row + 2, qPrintable(s("%1 %2").arg(width_row).arg(url_row)));
        dialog.nav_url_edit()->setText(entered);
        // A null expectation means that the save is refused with a warning, which needs an answer.
        if (stored.isNull())
            message_box::set_next_answer(QMessageBox::Ok);
        QCOMPARE(SettingsDialogProbe::save(dialog), !stored.isNull());
        if (stored.isNull()) {
            QCOMPARE(shown_texts(), QStringList{s("网址导航页地址要以 http:// 或 https:// 开头，或者留空使用内置导航页。")});
            // After a refusal the store still has the address from before, not an empty one.
            QCOMPARE(db->get_setting(s("nav_url")), s("https://before.example/"));
        } else {
            QCOMPARE(db->get_setting(s("nav_url")), stored);
        }
    }

    void save_number_forms_and_flags()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        // Above the limit, and the field isn't touched below. It is brought down to 1.5 on
        // loading, and saving then writes that corrected number back.
        db->set_setting(s("nav_len"), s("9"));
        SettingsDialog dialog(*db);
        // Stored as "1", without a trailing ".0".
        dialog.nav_width_box()->setValue(1.0);
        dialog.maximized_box()->setChecked(true);
        dialog.sync_box()->setChecked(true);
        dialog.sync_interval_box()->setValue(25);
        dialog.hotkey_edit()->setKeySequence(QKeySequence(s("Ctrl+Shift+F5")));
        dialog.search_hotkey_edit()->setKeySequence(QKeySequence(s("Ctrl+Alt+F")));
        QVERIFY(SettingsDialogProbe::save(dialog));
        QCOMPARE(db->get_setting(s("search_hotkey")), s("Ctrl+Alt+F"));
        QCOMPARE(db->get_setting(s("nav_len")), s("1.5"));
        QCOMPARE(db->get_setting(s("nav_width")), s("1"));
        QCOMPARE(db->get_setting(s("start_maximized")), s("1"));
        // A box left unticked is written as "0" and not left out of the store.
        QCOMPARE(db->get_setting(s("preload_nav")), s("0"));
        QCOMPARE(db->get_setting(s("sync_enabled")), s("1"));
        QCOMPARE(db->get_setting(s("sync_interval_min")), s("25"));
        QCOMPARE(db->get_setting(s("hotkey")), s("Ctrl+Shift+F5"));
        // No category was picked for syncing, so the first one in the store is saved.
        const QString first_category = QString::number(db->list_categories().first().id);
        QCOMPARE(db->get_setting(s("sync_category_id")), first_category);
    }

    void hotkey_editor_keeps_one_combination()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        SettingsDialog dialog(*db);
        // Qt can hold several combinations in one sequence, but a global hotkey is a single one,
        // so the editor drops the part after the comma.
        dialog.hotkey_edit()->setKeySequence(QKeySequence(s("Ctrl+Alt+D, Ctrl+K")));
        QCOMPARE(dialog.hotkey_edit()->keySequence().toString(QKeySequence::PortableText), s("Ctrl+Alt+D"));
    }

    // Scrolling the page over drop-downs and number fields changes none of them.
    void wheel_on_a_field_without_focus_scrolls_the_page()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        // Together with the category a new store already has, these give the drop-down at least
        // three entries, which leaves room to move by one at the end of the test.
        db->add_category(s("工作"));
        db->add_category(s("学习"));
        SettingsDialog dialog(*db);
        // Low enough that the page doesn't fit and has to scroll; the check on the scroll bar's
        // maximum below confirms it.
        dialog.resize(560, 400);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* page = dialog.findChild<QScrollArea*>();
        QVERIFY(page);
        QScrollBar* scroll = page->verticalScrollBar();
        QVERIFY(scroll->maximum() > 0);
        QComboBox* category = dialog.sync_category_box();
        QVERIFY(category->count() >= 3);
        // Sends one notch of the wheel, turned towards the user, straight to a widget. If the
        // widget ignores the event, Qt passes it on to the parents, which is how it can reach the
        // scroll area.
        const auto wheel = [](QWidget* widget) {
            const QPointF at(widget->rect().center());
            QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(widget, &event);
        };
        QList<QWidget*> fields;
        for (QComboBox* box : dialog.findChildren<QComboBox*>())
            fields << box;
        // Covers whole-number and decimal fields alike, since both derive from this class.
        for (QAbstractSpinBox* box : dialog.findChildren<QAbstractSpinBox*>())
            fields << box;
        for (QWidget* field : fields) {
            QCOMPARE(field->focusPolicy(), Qt::StrongFocus); // the wheel gives no focus
            // The value is read through Qt properties, so one loop serves drop-downs, which have
            // "currentIndex", and number fields, which have "value".
            const QVariant before = field->property(qobject_cast<QComboBox*>(field) ? "currentIndex" : "value");
            const int position = scroll->value();
            wheel(field);
            QCOMPARE(field->property(qobject_cast<QComboBox*>(field) ? "currentIndex" : "value"), before);
            // A page already at its end can't move further, so standing at the maximum passes too.
            QVERIFY2(scroll->value() > position || scroll->value() == scroll->maximum(),
                     qPrintable(field->objectName() + s(" ") + QString::fromLatin1(field->metaObject()->className())));
            // Back to the top, so that the next field again has room to scroll the page.
            scroll->setValue(0);
        }
        // With the focus, the wheel is the field's own.
        dialog.activateWindow();
        // A widget gets the keyboard focus only in an active window, so the test waits for that
        // before it calls setFocus().
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        category->setFocus();
        QVERIFY(category->hasFocus());
        const int index = category->currentIndex();
        wheel(category);
        // The same notch that scrolled the page before now moves the focused drop-down on by one
        // entry.
        QCOMPARE(category->currentIndex(), index + 1);
        SettingsDialogProbe::save(dialog);
        // The entry's data holds the category's id, and that is what gets stored, not its position
        // or name.
        QCOMPARE(db->get_setting(s("sync_category_id")), category->currentData().toString());
    }

    // A dialog taller than the screen at its smallest (a small screen, a large
    // scale): its content scrolls inside a window that fits; its fields stay usable.
    void dialog_taller_than_the_screen_scrolls()
    {
        // Sizes are taken from the real screen, so the dialog comes out too tall on whatever
        // display runs the test.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        QList<QLineEdit*> fields;
        for (int i = 0; i < 40; ++i) {
            fields.append(new QLineEdit(&dialog));
            // Forty fields of a twentieth of the height each need about twice the screen. With
            // 1000 pixels available, that is 40 times 50, or 2000, before spacing.
            fields.last()->setMinimumHeight(area.height() / 20);
            layout->addWidget(fields.last());
        }
        // Makes sure the dialog really can't fit; otherwise the checks below would prove nothing.
        QVERIFY(layout->minimumSize().height() > area.height());
        modal::fit_to_screen(dialog);
        QVERIFY2(dialog.height() < area.height() && dialog.width() <= area.width(),
                 qPrintable(s("%1×%2").arg(dialog.width()).arg(dialog.height())));
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll);
        // The fields must be the same widgets, moved into the scroll area and not rebuilt, so
        // pointers that a dialog keeps to them stay valid.
        for (QLineEdit* field : fields)
            QVERIFY(scroll->widget()->isAncestorOf(field));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The last field lies below the visible part, so showing it has to move the scroll bar
        // away from 0.
        scroll->ensureWidgetVisible(fields.last());
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        // Fitting again keeps the one scroll area.
        modal::fit_to_screen(dialog);
        QCOMPARE(dialog.findChildren<QScrollArea*>().size(), 1);

        // A dialog that fits is left as it is.
        QDialog small;
        auto* one = new QVBoxLayout(&small);
        one->addWidget(new QLineEdit(&small));
        // Nothing needs to scroll here, so no scroll area may be put around the content.
        modal::fit_to_screen(small);
        QVERIFY(!small.findChild<QScrollArea*>());
    }

    void vanished_sync_browser_leaves_the_first()
    {
        test::FakePlatform fake;
        BrowserHome home;
        test::TempDatabase db;
        // A browser that isn't among the two detected profiles, as if it had been removed since
        // the setting was saved.
        db->set_setting(s("sync_browser"), s("opera"));
        SettingsDialog dialog(*db);
        QCOMPARE(dialog.sync_browser_box()->count(), 2);
        QCOMPARE(dialog.sync_browser_box()->currentIndex(), 0);
        // The entry's data is the browser's key as stored in the setting. Saving replaces the
        // vanished key with this one.
        const QString first = dialog.sync_browser_box()->itemData(0).toString();
        QVERIFY(SettingsDialogProbe::save(dialog));
        QCOMPARE(db->get_setting(s("sync_browser")), first);

        // The counterpart: a stored browser that is still detected must be selected again when the
        // dialog opens.
        db->set_setting(s("sync_browser"), s("chromium"));
        SettingsDialog again(*db);
        QCOMPARE(again.sync_browser_box()->currentData().toString(), s("chromium"));
    }

    void no_browser_found_says_so_and_keeps_the_choice()
    {
        test::FakePlatform fake;
        // An empty home, so detection finds no browser at all.
        BrowserHome home(false);
        test::TempDatabase db;
        db->set_setting(s("sync_browser"), s("chrome"));
        SettingsDialog dialog(*db);
        QCOMPARE(dialog.sync_browser_box()->count(), 0);
        QVERIFY(!dialog.sync_browser_box()->isEnabled());
        QCOMPARE(dialog.sync_browser_box()->placeholderText(), s("未检测到已安装的浏览器"));
        QVERIFY(SettingsDialogProbe::save(dialog));
        // With an empty list there is nothing to choose from, so saving must leave the stored
        // browser alone. This differs from the test above, where other browsers exist and the
        // first one takes over.
        QCOMPARE(db->get_setting(s("sync_browser")), s("chrome"));
    }

    void start_entry_failure_warns_and_still_saves()
    {
        test::FakePlatform fake;
        fake.autostart = false;
        // Makes the attempt to write the start entry fail.
        fake.autostart_result = false;
        test::TempDatabase db;
        SettingsDialog dialog(*db);
        dialog.autostart_box()->setChecked(true);
        message_box::set_next_answer(QMessageBox::Ok);
        // The failed entry brings up a warning but doesn't stop the save, and the setting still
        // records what was asked for.
        QVERIFY(SettingsDialogProbe::save(dialog));
        QCOMPARE(shown_texts(), QStringList{s("写入开机自启注册表失败，可能被安全软件拦截。")});
        QCOMPARE(db->get_setting(s("autostart")), s("1"));

        fake.autostart_result = true;
        SettingsDialog second(*db);
        // The new dialog reads the real entry, which is still missing after the failure, so the
        // box has to be ticked again.
        second.autostart_box()->setChecked(true);
        QVERIFY(SettingsDialogProbe::save(second));
        QVERIFY(fake.autostart);
    }

    void webdav_password_is_never_stored_in_clear()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        {
            // The dialog is closed at the end of this block, so what follows can come only from
            // the store.
            SettingsDialog dialog(*db);
            dialog.webdav_password_edit()->setText(s("秘密 dav-pass"));
            QVERIFY(SettingsDialogProbe::save(dialog));
        }
        const QString stored = db->get_setting(s("webdav_password"));
        QVERIFY(!stored.isEmpty());
        // The fake protection marks its values with "fake:" and may leave the text readable behind
        // it, so the clear text is ruled out only for values without that mark.
        QVERIFY(!stored.contains(s("dav-pass")) || stored.startsWith(s("fake:")));
        // Unsealing can fail and then gives no value; the empty string used instead makes the
        // comparison fail.
        QCOMPARE(unprotect_secret(stored).value_or(QString()), s("秘密 dav-pass"));
        SettingsDialog shown(*db);
        QCOMPARE(shown.webdav_password_edit()->text(), s("秘密 dav-pass"));

        // Another user's or machine's value: empty, never garbage.
        db->set_setting(s("webdav_password"), s("sealed-elsewhere"));
        SettingsDialog foreign(*db);
        QCOMPARE(foreign.webdav_password_edit()->text(), QString());
    }

    void webdav_password_real_protection()
    {
        // The system's own protection: the clear text appears nowhere in the store.
        test::TempDatabase db;
        // No FakePlatform here, so the real protection runs. Its configuration folder is moved
        // into the test's own directory before the first dialog is built, so files it may write on
        // Linux stay out of the user's home.
        qputenv("XDG_CONFIG_HOME", QByteArray(db.dir.path().toUtf8() + "/config"));
        {
            SettingsDialog dialog(*db);
            dialog.webdav_password_edit()->setText(s("dav-pass-123"));
            QVERIFY(SettingsDialogProbe::save(dialog));
        }
        const QString stored = db->get_setting(s("webdav_password"));
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(s("dav-pass-123")));
        SettingsDialog shown(*db);
        QCOMPARE(shown.webdav_password_edit()->text(), s("dav-pass-123"));
        // A damaged stored value opens the settings with the field empty, to be typed again.
        for (const char* damaged : {"v1:====", "v1:A===", "v1:@@@@"}) {
            // Each value keeps the "v1:" start but has a tail that can't be opened, so the failure
            // comes after the prefix has been recognised.
            db->set_setting(s("webdav_password"), s(damaged));
            SettingsDialog repaired(*db);
            QCOMPARE(repaired.webdav_password_edit()->text(), QString());
        }
    }

    void dedupe_and_quit()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        const qint64 category = db->list_categories().first().id;
        SettingsDialog dialog(*db);
        QSignalSpy saved(&dialog, &SettingsDialog::settings_saved);
        QSignalSpy quit(&dialog, &SettingsDialog::quit_requested);

        message_box::set_next_answer(QMessageBox::Ok);
        // With no duplicates there is a message but no signal, since nothing changed that the
        // window would have to show again.
        SettingsDialogProbe::dedupe(dialog);
        QCOMPARE(shown_texts(), QStringList{s("没有发现重复网址。")});
        QCOMPARE(saved.count(), 0);

        db->add_bookmark(category, s("a"), s("https://dup.example/"), true);
        db->add_bookmark(category, s("b"), s("https://dup.example/"), true);
        // Drops the first message, so the list below holds only the second.
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        SettingsDialogProbe::dedupe(dialog);
        // Two rows share the address; one is kept and one deleted, so the count is 1.
        QCOMPARE(shown_texts(), QStringList{s("已删除 1 条重复网址。")});
        QCOMPARE(saved.count(), 1);

        message_box::set_next_answer(QMessageBox::No);
        SettingsDialogProbe::quit(dialog);
        QCOMPARE(quit.count(), 0);
        // A dialog that hasn't been closed also reports Rejected, its initial result, so answering
        // No leaves it as it was.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        message_box::set_next_answer(QMessageBox::Yes);
        // After Yes the signal is sent and the dialog accepts. Whoever listens to the signal ends
        // the program, not the dialog.
        SettingsDialogProbe::quit(dialog);
        QCOMPARE(quit.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // ---- the edge window takes the settings in ----
    void edge_window_applies_saved_settings()
    {
        test::FakePlatform fake;
        BrowserHome home; // a source browser for the sync timer
        test::TempDatabase db;
        // Stored before the application is built, which registers the hotkey as it starts.
        db->set_setting(s("hotkey"), s("Ctrl+Alt+D"));
        Application app(*db);
        EdgeWindow& window = app.window();
        QVERIFY(app.address_capture()->hotkey_manager()->is_registered());
        QVERIFY(!window.is_maximized());
        // Counts the tiles afresh at each call, since a change of columns changes which tiles the
        // panel has.
        const auto tiles = [&window]() { return window.panel_a()->findChildren<SlotTile*>().size(); };
        const qsizetype tiles_before = tiles();

        // Runs in place of the dialog's own event loop and does what a user would. It returns the
        // result of the save, so the opener sees an accepted dialog only if the settings were
        // stored. A dialog of another type is turned away.
        modal::set_dialog_handler([](QDialog& dialog) {
            auto* settings = qobject_cast<SettingsDialog*>(&dialog);
            if (!settings)
                return int(QDialog::Rejected);
            // An empty field means no hotkey: the stored value becomes empty and the registered
            // combination must be given up.
            settings->hotkey_edit()->clear();
            settings->maximized_box()->setChecked(true);
            settings->sync_box()->setChecked(true);
            settings->sync_interval_box()->setValue(15);
            settings->columns_box()->setCurrentIndex(3);
            return SettingsDialogProbe::save(*settings) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        app.dialogs()->settings();
        QCOMPARE(db->get_setting(s("hotkey")), QString());
        QVERIFY(!app.address_capture()->hotkey_manager()->is_registered());
        // Exactly one release, for the combination registered at the start.
        QCOMPARE(fake.unregistered, 1);
        QVERIFY(window.is_maximized());
        QVERIFY(app.sync_scheduler()->timer()->isActive());
        // The setting is in minutes and the timer in milliseconds: 15 times 60 times 1000 makes
        // 900000.
        QCOMPARE(app.sync_scheduler()->timer()->interval(), 15 * 60 * 1000);
        QCOMPARE(tiles(), tiles_before * 2); // four columns instead of two
    }

    // ---- cloud ----
    void upload_checks_inputs_and_sends()
    {
        test::FakePlatform fake;
        test::CloudServer server;
        test::TempDatabase db;
        // The group is pointed at a server inside the test, so requests can be counted and
        // accounts looked into.
        CloudGroup group(*db, server.base_url());
        group.phone_edit()->setText(s(" 13800000000 "));
        group.password_edit()->setText(s("pass word"));
        // Differs from the password only by a blank at the end. The number is trimmed, but
        // passwords must not be: a blank is part of them, so this counts as a mismatch.
        group.confirm_edit()->setText(s("pass word "));
        CloudGroupProbe::upload(group);
        QCOMPARE(group.status_label()->text(), s("两次输入的密码不一致"));
        // The check comes before any network call, and the number isn't remembered either.
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(db->get_setting(s("cloud_phone")), QString());

        group.confirm_edit()->setText(s("pass word"));
        CloudGroupProbe::upload(group);
        QCOMPARE(server.requests().size(), 1);
        // The number is stored without the blanks round it, and the server knows the account under
        // the same form.
        QCOMPARE(db->get_setting(s("cloud_phone")), s("13800000000"));
        // What reached the server carries the backup prefix, so it went out as an encrypted backup
        // string and not as plain data.
        const QString stored = server.accounts.value(s("13800000000")).info_content;
        QVERIFY(stored.startsWith(BACKUP_PREFIX));
        // The number in the message is the length of the very string the server received.
        QCOMPARE(group.status_label()->text(),
                 s("上传成功（备份 %1 字符）。请牢记密码，忘记后备份无法解密。").arg(stored.size()));
        QVERIFY(group.status_label()->styleSheet().contains(s("#16A34A")));

        // Empty fields, in order.
        group.phone_edit()->clear();
        // The password fields are still filled, so only the missing number is reported here.
        CloudGroupProbe::upload(group);
        QCOMPARE(group.status_label()->text(), s("请填写手机号"));
        QVERIFY(group.status_label()->styleSheet().contains(s("#E5484D")));
        group.phone_edit()->setText(s("1"));
        group.password_edit()->clear();
        // The download makes the same check for a password. The request count below stays at 1,
        // the single upload from before.
        CloudGroupProbe::download(group);
        QCOMPARE(group.status_label()->text(), s("请填写密码"));
        QCOMPARE(server.requests().size(), 1);
    }

    void upload_failure_shows_the_message()
    {
        test::FakePlatform fake;
        test::CloudServer server;
        test::TempDatabase db;
        // An account is given as the hash of its password and then its backup. This one belongs to
        // another password, so the server has to refuse the upload.
        server.accounts.insert(s("139"), {sha256_hex(s("other")), QString()});
        CloudGroup group(*db, server.base_url());
        group.phone_edit()->setText(s("139"));
        group.password_edit()->setText(s("mine"));
        group.confirm_edit()->setText(s("mine"));
        CloudGroupProbe::upload(group);
        QVERIFY(group.status_label()->text().startsWith(s("上传失败：")));
        // The fixed start is 5 characters long, so more than 5 means that a reason follows it.
        QVERIFY(group.status_label()->text().size() > 5);
    }

    // While a call waits on a slow server, its inputs are off and say so; a click
    // meanwhile is not carried out afterwards, and a time-out reads as one.
    void busy_group_takes_no_input_during_a_call()
    {
        test::FakePlatform fake;
        test::CloudServer server;
        test::TempDatabase db;
        // The group sits in a larger window beside a button that isn't its own, because the inputs
        // round the group have to be switched off during a call as well.
        QWidget dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* save = new QPushButton(s("保存"), &dialog);
        layout->addWidget(save);
        auto* group = new CloudGroup(*db, server.base_url(), &dialog);
        layout->addWidget(group);
        // Long enough for the check at 300 ms to fall in the middle of the call, short enough to
        // keep the test quick.
        group->set_timeout_ms(1500);
        group->phone_edit()->setText(s("13800000000"));
        group->password_edit()->setText(s("pw"));
        group->confirm_edit()->setText(s("pw"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton* upload = nullptr;
        QPushButton* download = nullptr;
        // The two buttons are found by their labels, so renaming one makes the check after the
        // loop fail.
        for (QPushButton* button : group->findChildren<QPushButton*>()) {
            if (button->text() == s("上传备份"))
                upload = button;
            if (button->text() == s("下载恢复"))
                download = button;
        }
        QVERIFY(upload && download);
        // The next request is received but not answered, which keeps the call waiting until its
        // time-out.
        server.queue_silence();

        bool checked = false;
        // Fires while upload->click() below is still waiting, because that call keeps handling
        // events. The captured references stay valid, since the test function hasn't moved on by
        // then.
        QTimer::singleShot(300, &dialog, [&]() {
            checked = true;
            QCOMPARE(group->status_label()->text(), s("正在上传备份…"));
            for (QWidget* input : QList<QWidget*>{upload, download, save, group->phone_edit(), group->password_edit()})
                QVERIFY(!input->isEnabled());
            // Clicks and keys on switched-off inputs must be dropped, not saved up and carried out
            // once the call ends.
            QTest::mouseClick(upload, Qt::LeftButton);
            QTest::mouseClick(download, Qt::LeftButton);
            QTest::keyClicks(group->phone_edit(), s("9"));
            CloudGroupProbe::upload(*group); // called again while one runs: nothing
            CloudGroupProbe::download(*group);
            // Delivers what is still queued while the call runs, so a stray second request would
            // come up now.
            QApplication::processEvents();
        });
        // Returns only after the call has ended, here by its time-out.
        upload->click();
        // A check that fails in the timer's function ends only that function, and one that never
        // ran would go unnoticed; the flag proves that it ran.
        QVERIFY(checked);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(group->status_label()->text(), s("上传失败：连接超时，请检查网络后重试"));
        // The 9 typed during the call hasn't been added.
        QCOMPARE(group->phone_edit()->text(), s("13800000000"));
        for (QWidget* input : QList<QWidget*>{upload, download, save, group->phone_edit(), group->password_edit()})
            QVERIFY(input->isEnabled());
        // One more round of events, now that the inputs are on again: a click that had been held
        // back would start a second request here.
        QApplication::processEvents();
        QCOMPARE(server.requests().size(), 1);
    }

    void busy_password_change_runs_once()
    {
        test::FakePlatform fake;
        test::CloudServer server;
        server.accounts.insert(s("5"), {sha256_hex(s("old-pass")), QString()});
        // The dialog takes the account's number, the server, no parent and a time-out of 1500 ms,
        // which again leaves room for a check at 300 ms.
        ChangePasswordDialog dialog(s("5"), server.base_url(), nullptr, 1500);
        dialog.old_edit()->setText(s("old-pass"));
        dialog.new_edit()->setText(s("new-pass"));
        dialog.confirm_edit()->setText(s("new-pass"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        server.queue_silence();
        bool checked = false;
        QTimer::singleShot(300, &dialog, [&]() {
            checked = true;
            QVERIFY(!dialog.old_edit()->isEnabled());
            for (QPushButton* button : dialog.findChildren<QPushButton*>())
                QVERIFY(!button->isEnabled());
            ChangePasswordDialogProbe::submit(dialog); // a second "确定修改": nothing
            // Escape normally closes a dialog. During the call it must not, because the password
            // change would then be left without its window.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(dialog.isVisible());
        });
        ChangePasswordDialogProbe::submit(dialog);
        QVERIFY(checked);
        QCOMPARE(server.requests().size(), 1);
        // The first step of a change is fetching the backup. A time-out there comes before
        // anything is altered, which is what the second line tells the user.
        QCOMPARE(dialog.status_label()->text(), s("下载备份失败：连接超时，请检查网络后重试\n已中止，未做任何修改。"));
        QVERIFY(dialog.old_edit()->isEnabled());
        // This failure is shown in the dialog's own line and doesn't open a box.
        QVERIFY(message_box::answered().isEmpty());
    }

    void download_paths()
    {
        test::FakePlatform fake;
        test::CloudServer server;
        test::TempDatabase source;
        const qint64 category = source->add_category(s("云端分类"));
        source->add_bookmark(category, s("云"), s("https://cloud.example/"), true);
        // Three accounts with the same password: 137 has a good backup, 136 has none, and 135 has
        // one encrypted with another password.
        server.accounts.insert(s("137"), {sha256_hex(s("right")), encrypt_payload(source->export_data(), s("right"))});
        server.accounts.insert(s("136"), {sha256_hex(s("right")), QString()});
        server.accounts.insert(s("135"), {sha256_hex(s("right")), encrypt_payload(source->export_data(), s("other"))});

        test::TempDatabase db;
        CloudGroup group(*db, server.base_url());
        QSignalSpy restored(&group, &CloudGroup::restored);
        group.password_edit()->setText(s("right"));
        // Differs from the password on purpose. Only an upload compares the two fields, since a
        // wrong password there would lock the user out of the new backup.
        group.confirm_edit()->setText(s("ignored for downloads"));

        group.phone_edit()->setText(s("136"));
        CloudGroupProbe::download(group);
        QCOMPARE(group.status_label()->text(), s("服务器没有返回备份内容（可能还没上传过）"));

        // A number without an account, not an HTTP status. The server refuses the query, so its
        // message is shown.
        group.phone_edit()->setText(s("404"));
        CloudGroupProbe::download(group);
        QVERIFY(group.status_label()->text().startsWith(s("查询失败：")));

        group.phone_edit()->setText(s("135"));
        CloudGroupProbe::download(group);
        // The password opens the account but not the backup in it, so the query succeeds and the
        // decryption fails.
        QVERIFY(group.status_label()->text().startsWith(s("解密失败：")));
        QVERIFY(group.status_label()->text().size() > 5);

        // No to the question: nothing merged, the line unchanged.
        group.phone_edit()->setText(s("137"));
        const QString before = group.status_label()->text();
        message_box::set_next_answer(QMessageBox::No);
        CloudGroupProbe::download(group);
        QCOMPARE(group.status_label()->text(), before);
        QVERIFY(!db->category_by_name(s("云端分类")));
        // The signal stands for a finished restore, so a declined one must not send it.
        QCOMPARE(restored.count(), 0);

        message_box::set_next_answer(QMessageBox::Yes);
        CloudGroupProbe::download(group);
        QCOMPARE(restored.count(), 1);
        QVERIFY(db->category_by_name(s("云端分类")));
        const QString first = group.status_label()->text();
        // Only the start is compared, which leaves the number of addresses open.
        QVERIFY2(first.startsWith(s("恢复完成：新增分类 1 个，网址 ")), qPrintable(first));

        message_box::set_next_answer(QMessageBox::Yes);
        CloudGroupProbe::download(group);
        // On the second run the store already has everything, so the number skipped equals all the
        // bookmarks in the backup, including those the source store may have started with.
        const int bookmarks = int(source->export_data()["bookmarks"].size());
        QCOMPARE(group.status_label()->text(),
                 s("恢复完成：新增分类 0 个，网址 0 个，跳过重复 %1 条。").arg(bookmarks));
        // The signal comes after each completed restore, even one that added nothing.
        QCOMPARE(restored.count(), 2);
    }

    void change_password_checks_before_any_call_data()
    {
        QTest::addColumn<QString>("old_password");
        QTest::addColumn<QString>("new_password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        QTest::newRow("old empty") << QString() << s("abcdef") << s("abcdef") << s("请填写旧密码");
        // One character short of the minimum of 6. The confirmation matches, so the length is the
        // only thing wrong.
        QTest::newRow("new 5 characters") << s("old") << s("abcde") << s("abcde") << s("新密码至少 6 位");
        QTest::newRow("confirmation differs") << s("old") << s("abcdef") << s("abcdeg") << s("两次输入的新密码不一致");
        // Passes the checks for empty fields, length and confirmation, so only the comparison with
        // the old password can catch it.
        QTest::newRow("same as old") << s("abcdef") << s("abcdef") << s("abcdef") << s("新密码不能与旧密码相同");
    }

    void change_password_checks_before_any_call()
    {
        QFETCH(QString, old_password);
        QFETCH(QString, new_password);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        test::CloudServer server;
        ChangePasswordDialog dialog(s("137"), server.base_url());
        QCOMPARE(dialog.windowTitle(), s("修改密码 - 137"));
        dialog.old_edit()->setText(old_password);
        dialog.new_edit()->setText(new_password);
        dialog.confirm_edit()->setText(confirmation);
        ChangePasswordDialogProbe::submit(dialog);
        QCOMPARE(dialog.status_label()->text(), message);
        QVERIFY(server.requests().isEmpty());
        // The dialog stays open after a refused entry, and its result keeps the initial Rejected.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void change_password_flows()
    {
        test::FakePlatform fake;
        test::CloudServer server;
        test::TempDatabase source;
        source->add_category(s("只在云端"));
        // A category that exists only in this payload. The dialog is given no store, so the
        // content it uploads again has to come from the cloud.
        const Payload cloud_payload = source->export_data();
        const QString old_backup = encrypt_payload(cloud_payload, s("old-pass"));

        // Runs one change with fixed passwords against the given account and hands back the dialog
        // for inspection. Answers to boxes must be queued before it is called, because submit()
        // opens them.
        const auto run = [&](const QString& phone) {
            auto dialog = std::make_unique<ChangePasswordDialog>(phone, server.base_url());
            dialog->old_edit()->setText(s("old-pass"));
            dialog->new_edit()->setText(s("new-pass"));
            dialog->confirm_edit()->setText(s("new-pass"));
            ChangePasswordDialogProbe::submit(*dialog);
            return dialog;
        };

        // A failing query changes nothing.
        server.accounts.insert(s("1"), {sha256_hex(s("old-pass")), old_backup});
        // Replaces the server's own answer to the next request, which is the query for the backup.
        server.queue_reply(500, "{\"code\": 500, \"message\": \"down\"}");
        auto failed = run(s("1"));
        QVERIFY(failed->status_label()->text().startsWith(s("下载备份失败：")));
        QVERIFY(failed->status_label()->text().endsWith(s("\n已中止，未做任何修改。")));
        QCOMPARE(failed->result(), int(QDialog::Rejected));
        // The stored hash is still that of the old password, so the change was not even asked for.
        QCOMPARE(server.accounts.value(s("1")).password_hash, sha256_hex(s("old-pass")));

        // No backup: changed, nothing to upload again.
        server.accounts.insert(s("2"), {sha256_hex(s("old-pass")), QString()});
        message_box::set_next_answer(QMessageBox::Ok);
        auto empty = run(s("2"));
        QCOMPARE(shown_texts(), QStringList{s("密码已修改（云端本来没有备份，无需重传）。")});
        QCOMPARE(empty->result(), int(QDialog::Accepted));
        QCOMPARE(server.accounts.value(s("2")).password_hash, sha256_hex(s("new-pass")));

        // With a backup: the cloud's own content, encrypted again with the new password.
        message_box::clear();
        server.accounts.insert(s("3"), {sha256_hex(s("old-pass")), old_backup});
        message_box::set_next_answer(QMessageBox::Ok);
        auto full = run(s("3"));
        QCOMPARE(shown_texts(), QStringList{s("密码已修改，云端备份也已用新密码重新加密上传。")});
        QCOMPARE(full->status_label()->text(), s("完成：密码已修改，备份已用新密码重新上传。"));
        // Reading the stored backup with the new password proves that it was encrypted again; the
        // comparison below proves that its content is unchanged.
        const Payload carried = decrypt_payload(server.accounts.value(s("3")).info_content, s("new-pass"));
        QCOMPARE_JSON(carried, cloud_payload);

        // The re-upload fails: partly done, closed accepted.
        message_box::clear();
        server.accounts.insert(s("4"), {sha256_hex(s("old-pass")), old_backup});
        {
            // Three prepared answers, used in the order of the requests: the query returns the
            // backup, the password change succeeds and the upload fails. The first must contain a
            // real backup, or the dialog would have nothing to upload again.
            const auto query = QByteArray("{\"code\": 0, \"message\": \"ok\", \"data\": {\"info_content\": \"") +
                               old_backup.toUtf8() + "\"}}";
            server.queue_reply(200, query);
            server.queue_reply(200, "{\"code\": 0, \"message\": \"changed\"}");
            server.queue_reply(500, "{\"code\": 500, \"message\": \"disk full\"}");
        }
        message_box::set_next_answer(QMessageBox::Ok);
        auto partial = run(s("4"));
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().first().title, s("部分完成"));
        QVERIFY(partial->status_label()->text().startsWith(s("密码已修改，但备份重传失败：")));
        // Accepted although the upload failed, because the password has changed and the caller
        // must go on with the new one.
        QCOMPARE(partial->result(), int(QDialog::Accepted));
    }

    void change_password_from_the_group()
    {
        test::FakePlatform fake;
        test::CloudServer server;
        test::TempDatabase db;
        server.accounts.insert(s("5"), {sha256_hex(s("old-pass")), QString()});
        CloudGroup group(*db, server.base_url());
        // Without a number the group refuses before it opens the dialog, so no handler is needed
        // yet.
        CloudGroupProbe::change_password(group);
        QCOMPARE(group.status_label()->text(), s("请先填写手机号"));

        group.phone_edit()->setText(s("5"));
        group.password_edit()->setText(s("old-pass"));
        // Fills in the dialog as a user would and queues the answer to its closing box just before
        // submitting. Returning the dialog's own result lets the group see whether the change went
        // through.
        modal::set_dialog_handler([](QDialog& dialog) {
            auto* change = qobject_cast<ChangePasswordDialog*>(&dialog);
            change->old_edit()->setText(s("old-pass"));
            change->new_edit()->setText(s("new-pass"));
            change->confirm_edit()->setText(s("new-pass"));
            message_box::set_next_answer(QMessageBox::Ok);
            ChangePasswordDialogProbe::submit(*change);
            return change->result();
        });
        CloudGroupProbe::change_password(group);
        // After a change the group puts the new password into both of its fields, so the next
        // upload passes the comparison and uses the password the server now expects.
        QCOMPARE(group.password_edit()->text(), s("new-pass"));
        QCOMPARE(group.confirm_edit()->text(), s("new-pass"));
        QCOMPARE(group.status_label()->text(), s("密码已修改，请用新密码重新上传一次备份（旧备份解不开）。"));
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
