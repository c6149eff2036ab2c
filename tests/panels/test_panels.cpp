// The favourites panel, its tiles, the ad bar and the shared dialogs.
#include "core/browsers/launcher.h"
#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "ui/dialogs/bookmark_picker.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/import_wizard.h"
#include "ui/panels/ad_bar.h"
#include "ui/panels/category_bar.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/panels/slot_tile.h"
#include "ui/shell/literal_text.h"
#include "ui/shell/message_box.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"

#include "support/fake_platform.h"
#include "support/import_wizard_probe.h"
#include "support/panel_a_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QContextMenuEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

using namespace linkory;
using test::s;

namespace {

// A database with favourites F0… in slots 0…, and other bookmarks X0….
struct PanelFixture {
    // Database the tests reach as `*db` or `db->`. The panels work on this same object, so a test
    // declares the fixture before its panel; locals are destroyed in reverse order and the panel
    // then goes first.
    test::TempDatabase db;
    qint64 category = 0;
    // Ids in the order they were added: `favorites.at(n)` is the bookmark titled F<n>. The grid
    // shows it at slot n + PINNED_COUNT, so F0 sits at slot 2.
    QList<qint64> favorites;
    // These bookmarks share the category but are not favourites, so a drop of one onto the grid
    // adds a favourite instead of moving one.
    QList<qint64> others;

    // `favorite_count` may be larger than the number of slots the grid can show; several tests
    // rely on that to get a full list.
    explicit PanelFixture(int favorite_count, int other_count = 2)
    {
        category = db->add_category(s("常用"));
        for (int i = 0; i < favorite_count; ++i) {
            // The returned id is dereferenced without a check, so the add must succeed. The
            // running number keeps the addresses apart: f0.example, f1.example and so on.
            const qint64 id = *db->add_bookmark(category, s("F%1").arg(i), s("https://f%1.example/").arg(i));
            db->add_favorite(id);
            favorites << id;
        }
        for (int i = 0; i < other_count; ++i)
            others << *db->add_bookmark(category, s("X%1").arg(i), s("https://x%1.example/").arg(i));
    }
};

// Builds a payload by writing it to its transfer form and parsing it back, so the tests hand over
// what a real drop would deliver. A `from_slot` of -1 means that the drag did not start on the
// favourites grid.
DragPayload payload(qint64 id, int from_slot)
{
    return *parse_drag_payload(bookmark_payload(id, from_slot));
}

// An empty slot becomes "-", so that the position in the list stays equal to the slot number.
QStringList titles(const PanelA& panel)
{
    QStringList out;
    for (const auto& entry : panel.slots())
        out << (entry ? entry->title : s("-"));
    return out;
}

// Flattens a menu to one string for each entry with "|" for a separator, so one comparison checks
// texts, order and grouping together.
QStringList menu_texts(QMenu& menu)
{
    QStringList out;
    for (QAction* action : menu.actions())
        out << (action->isSeparator() ? s("|") : action->text());
    return out;
}

// `local` is in the widget's own coordinates. `held` is the state of the buttons after the event,
// which is why releases pass `Qt::NoButton` while presses and moves keep the left button.
// `sendEvent` delivers directly, so the widget has handled the event when this returns.
void send_mouse(QWidget* widget, QEvent::Type type, const QPoint& local, Qt::MouseButtons held = Qt::LeftButton)
{
    QMouseEvent event(type, QPointF(local), widget->mapToGlobal(QPointF(local)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in `_data` fills the table for
// the test of the same name, which then runs once for each row and reads its values with QFETCH.
class TestPanels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test and every data row, also when a check failed and the test returned
    // early. The handlers capture locals of a test by reference, so none may stay installed once
    // that test is over.
    void cleanup()
    {
        modal::set_dialog_handler({});
        modal::set_menu_handler({});
        modal::set_drag_handler({});
    }

    // ---- dialogs ----
    void category_dialog_rules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("focus"); // the field that gets the focus when it stays open
        // Three spaces must count as no name at all, although the field is not empty.
        QTest::newRow("blank name") << s("   ") << KIND_NORMAL << QString() << false << s("name");
        QTest::newRow("locked without password") << s("私密") << KIND_LOCKED << QString() << false << s("password");
        // Only the locked kind insists on a password: a hidden category is accepted with a blank
        // one.
        QTest::newRow("hidden with blank password") << s("私密") << KIND_HIDDEN << s(" ") << true << QString();
        QTest::newRow("normal without password") << s("工作") << KIND_NORMAL << QString() << true << QString();
    }

    // Calls `accept()` as the confirm button would and checks whether the dialog let itself be
    // closed. One that refuses must stay visible and put the focus on the field to correct.
    void category_dialog_rules()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, password);
        QFETCH(bool, closes);
        QFETCH(QString, focus);
        CategoryDialog dialog(nullptr, name, kind);
        dialog.show();
        // The focus check below needs a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.password_edit()->setText(password);
        dialog.accept();
        QCOMPARE(dialog.result() == QDialog::Accepted, closes);
        if (!closes) {
            // The focus may change only after the event loop has run, so this polls for a while
            // instead of comparing once.
            QTRY_COMPARE(QApplication::focusWidget(),
                         focus == QLatin1String("name") ? dialog.name_edit() : dialog.password_edit());
            QVERIFY(dialog.isVisible());
        }
    }

    // Checks what `values()` hands back. The name is trimmed, but the password keeps its spaces,
    // because they can be part of it.
    void category_dialog_values()
    {
        CategoryDialog dialog(nullptr, s("  私密  "), KIND_LOCKED);
        QVERIFY(dialog.password_edit()->isEnabled());
        QCOMPARE(dialog.password_edit()->placeholderText(), s("必填"));
        dialog.password_edit()->setText(s(" pw "));
        // Entry 0 is the normal kind. Switching to it disables the password field without clearing
        // it, so `values()` still returns " pw " next to KIND_NORMAL.
        dialog.kind_box()->setCurrentIndex(0);
        QVERIFY(!dialog.password_edit()->isEnabled());
        QCOMPARE(dialog.password_edit()->placeholderText(), s("普通分类无需密码"));
        QCOMPARE(dialog.values(), std::make_tuple(s("私密"), KIND_NORMAL, s(" pw ")));
        // Kind 9 has no entry in the box, so the dialog falls back to the first one instead of
        // leaving nothing selected.
        CategoryDialog unknown(nullptr, QString(), 9);
        QCOMPARE(unknown.kind_box()->currentIndex(), 0);

        // The last argument turns the dialog into a rename form without a kind box. Its `values()`
        // then reports KIND_NORMAL and an empty password even though KIND_HIDDEN went in, so only
        // the name in the result carries meaning.
        CategoryDialog rename(nullptr, s(" 旧名 "), KIND_HIDDEN, true);
        QVERIFY(rename.kind_box() == nullptr);
        QCOMPARE(rename.values(), std::make_tuple(s("旧名"), KIND_NORMAL, QString()));
    }

    void add_bookmark_dialog_values_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("want_url");
        QTest::addColumn<QString>("want_title");
        QTest::newRow("bare host and path") << s(" www.example.com/a/b ") << QString() << s("https://www.example.com/a/b")
                                            << s("www.example.com");
        QTest::newRow("port kept") << s("http://host:8080/x") << s("  ") << s("http://host:8080/x") << s("host:8080");
        QTest::newRow("ftp unchanged") << s("ftp://files.example") << s(" 文件 ") << s("ftp://files.example") << s("文件");
        QTest::newRow("file unchanged") << s("file:C:/a.html") << QString() << s("file:C:/a.html") << s("file:C:");
    }

    void add_bookmark_dialog_values()
    {
        QFETCH(QString, url);
        QFETCH(QString, title);
        QFETCH(QString, want_url);
        QFETCH(QString, want_title);
        // With neither a database nor a category given, the dialog still works and reports no
        // category.
        AddBookmarkDialog dialog(nullptr, nullptr, std::nullopt, false, title, url);
        const auto [got_url, got_title, category] = dialog.values();
        QCOMPARE(got_url, want_url);
        QCOMPARE(got_title, want_title);
        QVERIFY(!category.has_value());
    }

    void add_bookmark_dialog_categories()
    {
        test::TempDatabase db;
        const qint64 work = db->add_category(s("工作"), KIND_LOCKED, s("pw"));
        for (int i = 0; i < 3; ++i)
            db->add_bookmark(work, QString(), s("https://w%1.example/").arg(i));
        // The address is two spaces, which must count as missing when the dialog is accepted
        // below. Both flags are set, which gives the editing title and a category box that cannot
        // be changed.
        AddBookmarkDialog dialog(nullptr, &*db, work, true, QString(), s("  "), true);
        QCOMPARE(dialog.windowTitle(), s("编辑网址"));
        QCOMPARE(dialog.category_box()->count(), 2);
        // The label carries the number of bookmarks in the category, here the three added above. A
        // locked category is counted and listed like any other.
        QCOMPARE(dialog.category_box()->currentText(), s("工作（3）"));
        QVERIFY(!dialog.category_box()->isEnabled());
        dialog.show();
        dialog.accept(); // a blank address keeps it open
        QVERIFY(dialog.result() != QDialog::Accepted);
        // The category is still reported while its box is disabled, so an edit does not lose it.
        QCOMPARE(std::get<2>(dialog.values()), std::optional<qint64>(work));

        // No category has the id 4242; the dialog falls back to the first entry.
        AddBookmarkDialog missing(nullptr, &*db, 4242);
        QCOMPARE(missing.category_box()->currentIndex(), 0);
        QCOMPARE(missing.windowTitle(), s("添加网址"));
    }

    // The add and edit dialogs keep a script address out, and say why.
    void add_bookmark_dialog_refuses_script_addresses()
    {
        // Each address contains "://" somewhere, so a test for those characters alone would take
        // it for a complete web address. The rows also vary the case, put a space in front and
        // place a tab inside the scheme, none of which may hide it.
        for (const char* url : {"javascript:alert('https://x/')", " JavaScript:void('://')", "vbscript:msgbox(\"://\")",
                                "data:text/html;base64,PHNjcmlwdD4=//://", "java\tscript:alert('://')"}) {
            message_box::clear();
            // The answer has to be waiting before `accept()`, because the message box opens inside
            // that call. The list is cleared on each pass so that the count below is 1 every time.
            message_box::set_next_answer(QMessageBox::Ok);
            AddBookmarkDialog dialog(nullptr, nullptr, std::nullopt, false, QString(), s(url));
            dialog.show();
            dialog.accept();
            QVERIFY2(dialog.result() != QDialog::Accepted, url);
            QCOMPARE(message_box::answered().size(), 1);
            QCOMPARE(message_box::answered().last().text, SCRIPT_ADDRESS_REFUSED);
        }
        // A word that only looks like a scheme becomes a web address, as before.
        AddBookmarkDialog plain(nullptr, nullptr, std::nullopt, false, QString(), s("javascript.info/intro"));
        plain.show();
        plain.accept();
        QCOMPARE(plain.result(), int(QDialog::Accepted));
    }

    // The typed text comes back with its outer spaces: trimming it would make a password that
    // contains them impossible to enter.
    void password_dialog()
    {
        PasswordDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), s("输入密码"));
        dialog.edit()->setText(s(" 有空格 "));
        QCOMPARE(dialog.password(), s(" 有空格 "));
        QCOMPARE(dialog.edit()->echoMode(), QLineEdit::Password);
    }

    // ---- launching ----
    void open_url_arguments_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("launched"); // program then arguments; "default:" for the default handler
        QTest::addColumn<QString>("kind");
        // The first start of a browser asks for a new window, with a switch that depends on the
        // kind: one dash for Firefox, two for Chromium browsers. A browser that is already running
        // gets the address alone.
        QTest::newRow("firefox not running") << s("/usr/lib/firefox/firefox") << false << s("https://a.example/")
                                             << test::strings({"/usr/lib/firefox/firefox", "-new-window", "https://a.example/"}) << s("firefox");
        QTest::newRow("firefox running") << s("C:/Program Files/Mozilla Firefox/firefox.exe") << true
                                         << s("https://a.example/")
                                         << test::strings({"C:/Program Files/Mozilla Firefox/firefox.exe", "https://a.example/"}) << s("firefox");
        QTest::newRow("chrome not running") << s("/opt/google/chrome/chrome") << false << s("https://a.example/")
                                            << test::strings({"/opt/google/chrome/chrome", "--new-window", "https://a.example/"}) << s("chromium");
        // The kind decides the switch, not a name in the path.
        QTest::newRow("firefox in a chromium browser's path")
            << s("/opt/firefox-like/chrome") << false << s("https://a.example/")
            << test::strings({"/opt/firefox-like/chrome", "--new-window", "https://a.example/"}) << s("chromium");
        QTest::newRow("chrome running") << s("/opt/google/chrome/chrome") << true << s("https://a.example/")
                                        << test::strings({"/opt/google/chrome/chrome", "https://a.example/"}) << s("chromium");
        // A browser is selected here but its program path is empty, so the address goes to the
        // system's default handler.
        QTest::newRow("no program") << QString() << false << s("https://a.example/")
                                    << test::strings({"default:https://a.example/"}) << s("chromium");
        QTest::newRow("system default") << s("<none>") << false << s("https://a.example/")
                                        << test::strings({"default:https://a.example/"}) << s("chromium");
        // An empty list means that the address is refused and nothing starts. Passed on, this text
        // would reach the browser as a command-line switch instead of an address.
        QTest::newRow("switch-like address") << s("/opt/google/chrome/chrome") << false << s("--remote-debugging-port=9")
                                             << QStringList() << s("chromium");
        QTest::newRow("no scheme") << s("/opt/google/chrome/chrome") << false << s("www.example.com") << QStringList() << s("chromium");
        // Only web addresses reach the system's default handler: anything else goes
        // to the default browser's program, so a file: link can never run a program.
        QTest::newRow("file address, system default")
            << s("<none>") << false << s("file:///C:/Windows/System32/calc.exe")
            << test::strings({"/usr/bin/default-browser", "file:///C:/Windows/System32/calc.exe"}) << s("chromium");
        QTest::newRow("custom scheme, system default") << s("<none>") << false << s("tencent://message/?uin=1")
                                                       << test::strings({"/usr/bin/default-browser", "tencent://message/?uin=1"}) << s("chromium");
        // The scheme is recognised whatever its case and comes out in lower case, while the host
        // keeps its capital A.
        QTest::newRow("upper-case web address, system default") << s("<none>") << false << s("HTTPS://A.example/")
                                                                << test::strings({"default:https://A.example/"}) << s("chromium");
        QTest::newRow("file address, chosen browser")
            << s("/opt/google/chrome/chrome") << true << s("file:///home/u/a.html")
            << test::strings({"/opt/google/chrome/chrome", "file:///home/u/a.html"}) << s("chromium");
        // A scheme needs more than one letter; otherwise the "C:" of a Windows path would pass for
        // one.
        QTest::newRow("drive letter is no scheme") << s("<none>") << false << s("C:\\Windows\\calc.exe") << QStringList() << s("chromium");
        QTest::newRow("one-letter scheme") << s("<none>") << false << s("c:x") << QStringList() << s("chromium");
        // Unicode counts this character as a digit, but a scheme may hold ASCII digits only, so
        // the check must not use a general digit test. The full-width digit in the next row is the
        // same case.
        QTest::newRow("Arabic-Indic digit in scheme") << s("<none>") << false << s("a\u0663:x") << QStringList() << s("chromium");
        QTest::newRow("full-width digit in scheme") << s("<none>") << false << s("a\uFF11:x") << QStringList() << s("chromium");
    }

    // Opens one address through the panel and compares everything the fake platform recorded. The
    // opening time must be written exactly when something was launched.
    void open_url_arguments()
    {
        QFETCH(QString, exe);
        QFETCH(bool, running);
        QFETCH(QString, url);
        QFETCH(QStringList, launched);
        QFETCH(QString, kind);
        // While this object is in place, launches end up in its `launched` and `opened` lists
        // instead of starting programs.
        test::FakePlatform fake;
        PanelFixture fx(1);
        PanelA panel(*fx.db);
        if (exe != QLatin1String("<none>")) {
            panel.set_browsers({Browser{s("b"), s("Browser"), kind, exe, QString()}});
            panel.browser_box()->setCurrentIndex(1);
        }
        // A process counts as running by its file name in lower case: for C:/Program Files/Mozilla
        // Firefox/firefox.exe that is "firefox.exe".
        if (running)
            fake.process_names.insert(QFileInfo(exe).fileName().toLower().toStdString());
        panel.open_url(url, fx.favorites.at(0));
        QStringList got;
        for (const auto& [program, arguments] : fake.launched) {
            got << QString::fromStdString(program);
            for (const std::string& argument : arguments)
                got << QString::fromStdString(argument);
        }
        // Appended to the same list, so a call that used both a program and the default handler
        // would show up as an extra entry and fail the comparison.
        for (const std::string& target : fake.opened)
            got << s("default:") + QString::fromStdString(target);
        QCOMPARE(got, launched);
        const bool recorded = !fx.db->get_bookmark(fx.favorites.at(0))->last_open_at.isNull();
        QCOMPARE(recorded, !launched.isEmpty());
        if (launched.isEmpty())
            QCOMPARE(last_note(), s("网址无效，无法打开"));
    }

    void failed_launch_says_why_and_changes_nothing_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        // An empty `exe` selects no browser here. A web address then goes to the default handler,
        // whereas the ftp address of the next row needs the default browser's program, so the two
        // fail with different messages.
        QTest::newRow("no default handler") << QString() << s("https://a.example/")
                                            << s("无法打开：系统没有能打开网址的默认浏览器，或它未能启动");
        QTest::newRow("no default browser") << QString() << s("ftp://a.example/") << s("无法打开：没有找到默认浏览器");
        QTest::newRow("browser program gone") << s("/nonexistent/linkory-test/chrome") << s("https://a.example/")
                                              << s("无法打开：找不到浏览器程序 /nonexistent/linkory-test/chrome");
        // The test's own executable is used because it surely exists. The check for a missing
        // program passes, and the failure comes from the launch itself.
        QTest::newRow("browser program fails") << QCoreApplication::applicationFilePath() << s("https://a.example/")
                                               << s("无法打开：浏览器程序 %1 未能启动")
                                                      .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    }

    // Each way a launch can fail must give exactly one warning that names the cause, and the
    // stored bookmark must stay as it was.
    void failed_launch_says_why_and_changes_nothing()
    {
        QFETCH(QString, exe);
        QFETCH(QString, url);
        QFETCH(QString, message);
        test::FakePlatform fake;
        // Every launch now reports failure, and clearing the default browser leaves no program to
        // fall back on.
        fake.launch_result = false;
        fake.default_browser.clear();
        PanelFixture fx(1);
        PanelA panel(*fx.db);
        if (!exe.isEmpty()) {
            panel.set_browsers({Browser{s("b"), s("Browser"), s("chromium"), exe, QString()}});
            panel.browser_box()->setCurrentIndex(1);
        }
        // A copy of the whole bookmark, so the comparison at the end would notice a change in
        // other fields besides the opening time.
        const std::optional<Bookmark> before = fx.db->get_bookmark(fx.favorites.at(0));
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        panel.open_url(url, fx.favorites.at(0));
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().last().text, message);
        QCOMPARE(message_box::answered().last().icon, QMessageBox::Warning);
        // The opening time stays unset: the bookmark does not move up in search.
        QCOMPARE(fx.db->get_bookmark(fx.favorites.at(0)), before);
        QVERIFY(fx.db->get_bookmark(fx.favorites.at(0))->last_open_at.isNull());
    }

    // A script address an older database still holds is never handed to anything.
    void open_script_address_is_refused_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("url");
        // Every address is tried with a chosen browser and with the system default, since these
        // take different routes through the launcher. The tab and the line break inside the scheme
        // must not disguise it.
        for (const char* exe : {"/opt/google/chrome/chrome", "<none>"}) {
            for (const char* url : {"javascript:alert(1)", "JavaScript:fetch('http://x/')", "vbscript:msgbox(1)",
                                    "data:text/html,<script>alert(1)</script>", "java\tscript:alert('http://x')",
                                    "java\nscript:alert(1)"})
                QTest::newRow(qPrintable(s("%1 %2").arg(s(exe), s(url)))) << s(exe) << s(url);
        }
    }

    // The refusal is checked at two levels: through the panel, which also tells the user why, and
    // directly at the launch functions.
    void open_script_address_is_refused()
    {
        QFETCH(QString, exe);
        QFETCH(QString, url);
        test::FakePlatform fake;
        PanelFixture fx(1);
        PanelA panel(*fx.db);
        if (exe != QLatin1String("<none>")) {
            panel.set_browsers({Browser{s("b"), s("Browser"), s("chromium"), exe, QString()}});
            panel.browser_box()->setCurrentIndex(1);
        }
        panel.open_url(url, fx.favorites.at(0));
        QVERIFY(fake.launched.empty());
        QVERIFY(fake.opened.empty());
        QCOMPARE(last_note(), s("这是脚本地址，为安全起见不会打开"));
        // Bypasses the panel: even a plan made for this address must not launch it, so callers
        // other than the panel are covered as well.
        QVERIFY(!launch_url(plan_launch(std::nullopt, url, false), url));
        QVERIFY(fake.launched.empty() && fake.opened.empty());
    }

    // Follows the browser box through its states: no list yet, the saved default selected, a
    // default that is refused, the system default saved, and a saved key that no longer matches a
    // browser.
    void browsers_and_default()
    {
        test::FakePlatform fake;
        PanelFixture fx(0);
        // Saved before the panel gets its list, because the selection is made from this key when
        // `set_browsers` runs.
        fx.db->set_setting(s("default_browser"), s("firefox"));
        PanelA panel(*fx.db);
        QCOMPARE(panel.browser_box()->count(), 0); // empty before the first list
        QVERIFY(!panel.selected_browser());
        // Chrome has no program path here. It is still listed, with a remark in its label, but
        // cannot become the default.
        const QList<Browser> browsers = {Browser{s("chrome"), s("Google Chrome"), s("chromium"), QString(), s("/b")},
                                         Browser{s("firefox"), s("Mozilla Firefox"), s("firefox"), s("/usr/bin/firefox"), {}}};
        panel.set_browsers(browsers);
        QCOMPARE(panel.browser_box()->itemText(0), s("系统默认浏览器"));
        QCOMPARE(panel.browser_box()->itemText(1), s("Google Chrome（未找到程序）"));
        QCOMPARE(panel.selected_browser()->key, s("firefox"));
        QCOMPARE(panel.default_button()->toolTip(), s("当前已是默认浏览器"));
        // Choosing an entry changes the current browser without saving it; the tool tip shows that
        // it is not the default.
        panel.browser_box()->setCurrentIndex(1);
        QCOMPARE(panel.default_button()->toolTip(), s("把当前选中的浏览器设为默认浏览器"));
        PanelAProbe::set_default_browser(panel); // no program: refused
        QCOMPARE(last_note(), s("未找到 Google Chrome 的程序，无法设为默认"));
        QCOMPARE(fx.db->get_setting(s("default_browser")), s("firefox"));
        // Setting the list again selects the saved key and drops the unsaved choice of Chrome.
        panel.set_browsers(browsers); // the saved default comes back
        QCOMPARE(panel.selected_browser()->key, s("firefox"));
        // The system default is stored as an empty key, not as a name.
        panel.browser_box()->setCurrentIndex(0);
        PanelAProbe::set_default_browser(panel);
        QCOMPARE(fx.db->get_setting(s("default_browser")), QString());
        QCOMPARE(last_note(), s("已设为默认浏览器：系统默认浏览器"));
        // A key that matches no browser in the list leaves the system default selected.
        fx.db->set_setting(s("default_browser"), s("gone"));
        panel.set_browsers(browsers);
        QCOMPARE(panel.browser_box()->currentIndex(), 0);
    }

    // ---- the grid ----
    void grid_layout_and_pinned_tiles()
    {
        test::FakePlatform fake;
        PanelFixture fx(13);
        PanelA panel(*fx.db);
        // Two pinned tiles and twelve stored favourites fill the fourteen slots. Slot 2 therefore
        // shows F0, slot 13 shows F11, and F12 is stored without being shown.
        QCOMPARE(panel.slots().size(), 14);
        QCOMPARE(titles(panel).mid(0, 3), test::strings({"网址导航", "澜栖官网", "F0"}));
        QCOMPARE(titles(panel).last(), s("F11")); // two stored favourites out of sight
        QCOMPARE(panel.slots().at(0)->url, NAV_BASE_URL);
        QCOMPARE(panel.tiles().size(), 14);

        // Pinned: no "设为不常用", and opening records nothing.
        QStringList texts;
        // Returns no action, so the menu is read without anything being chosen from it.
        modal::set_menu_handler([&](QMenu& menu) {
            texts = menu_texts(menu);
            return nullptr;
        });
        PanelAProbe::on_tile_context(panel, 0, QPoint(10, 10));
        QCOMPARE(texts, test::strings({"打开", "|", "复制网址"}));
        PanelAProbe::on_tile_context(panel, 2, QPoint(10, 10));
        QCOMPARE(texts, test::strings({"打开", "设为不常用", "|", "复制网址"}));
        PanelAProbe::on_tile_clicked(panel, 0);
        // No browser list was set, so the address goes to the default handler and is recorded in
        // `opened`.
        QCOMPARE(fake.opened.size(), size_t(1));
        QCOMPARE(fake.opened.at(0), NAV_BASE_URL.toStdString());

        PanelAProbe::copy(panel, s("https://copied.example/"));
        QCOMPARE(QApplication::clipboard()->text(), s("https://copied.example/"));
        QCOMPARE(last_note(), s("已复制"));
    }

    // Lower than its tiles (a large display scale on a small screen): the tiles
    // keep their size and scroll, one row below the other.
    void low_panel_scrolls_its_tiles()
    {
        PanelFixture fx(13);
        PanelA panel(*fx.db);
        // Room for the toolbar and two rows only, while fourteen tiles need more rows than that.
        // The grid has to scroll instead of squeezing them.
        panel.resize(panel_width(fx.db->columns()), TOOLBAR_H + 2 * TILE_H);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QList<SlotTile*> tiles = panel.tiles();
        const int columns = fx.db->columns();
        // Compares each tile with the one directly below it, `columns` places further on. The loop
        // stops where there is no tile below.
        for (int i = 0; i + columns < tiles.size(); ++i) {
            QCOMPARE(tiles.at(i)->size(), QSize(TILE_W, TILE_H));
            QVERIFY(tiles.at(i + columns)->geometry().top() > tiles.at(i)->geometry().bottom());
        }
        auto* area = panel.findChild<QScrollArea*>(s("panelAGridArea"));
        QVERIFY(area);
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        // Scrolling to the last tile must actually move the view, which shows that the lowest row
        // can be reached.
        area->ensureWidgetVisible(tiles.last());
        QVERIFY(area->verticalScrollBar()->value() > 0);
    }

    // The position among the stored favourites is the tile number minus the two pinned tiles. A
    // position beyond the end of the list means the end, so no gaps can arise.
    void drops_data()
    {
        QTest::addColumn<int>("shown");     // favourites stored
        QTest::addColumn<QString>("source"); // "X0" (a category tile) or "F<n>" (a favourites tile)
        QTest::addColumn<int>("tile");
        QTest::addColumn<QString>("order"); // stored favourites afterwards
        QTest::addColumn<QString>("note");
        // Tile 5 is position 5 - 2 = 3: X0 goes in before F3, and F3 to F5 move up by one.
        QTest::newRow("category tile on tile 5") << 6 << s("X0") << 5 << s("F0 F1 F2 X0 F3 F4 F5") << QString();
        // Tile 11 would be position 9, but only three favourites are stored, so X0 is added at the
        // end.
        QTest::newRow("category tile on empty tile") << 3 << s("X0") << 11 << s("F0 F1 F2 X0") << QString();
        // A favourite dragged within the grid is moved, not copied: F0 leaves the front and
        // becomes the last.
        QTest::newRow("favourite on empty tile") << 4 << s("F0") << 12 << s("F1 F2 F3 F0") << QString();
        // Tile 2 is position 0, so F4 moves to the front and the others shift back by one.
        QTest::newRow("favourite on filled tile") << 5 << s("F4") << 2 << s("F4 F0 F1 F2 F3") << QString();
        QTest::newRow("favourite on itself") << 4 << s("F1") << 3 << s("F0 F1 F2 F3") << QString();
        QTest::newRow("pinned tile refuses") << 2 << s("X0") << 1 << s("F0 F1") << s("前两个是固定网址，不能替换");
        // With 14 favourites stored the drop is turned down: X0 is not added, no favourite is
        // pushed out, and the note says that there is no room.
        QTest::newRow("full") << 14 << s("X0") << 4 << s("F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 F13")
                              << s("已没有空间");
    }

    void drops()
    {
        QFETCH(int, shown);
        QFETCH(QString, source);
        QFETCH(int, tile);
        QFETCH(QString, order);
        QFETCH(QString, note);
        PanelFixture fx(shown);
        PanelA panel(*fx.db);
        QSignalSpy added(&panel, &PanelA::bookmark_added);
        const bool from_grid = source.startsWith(QLatin1Char('F'));
        const int n = source.mid(1).toInt();
        const qint64 id = from_grid ? fx.favorites.at(n) : fx.others.at(n);
        // The last note outlives a panel and a data row, so it is emptied first. Otherwise a drop
        // that shows no note would find an old one.
        show_note(nullptr, QString());
        // A favourite must name the slot it came from, counted with the pinned tiles in front: F4
        // comes from slot 6. A category tile passes -1.
        PanelAProbe::on_tile_dropped(panel, tile, payload(id, from_grid ? n + PINNED_COUNT : -1));
        QStringList got;
        for (qint64 favorite : fx.db->favorite_ids())
            got << fx.db->get_bookmark(favorite)->title;
        QCOMPARE(got.join(QLatin1Char(' ')), order);
        QCOMPARE(last_note(), note);
        // The signal comes once for every drop that is not on a pinned tile, also when the list is
        // full or when a favourite lands on itself.
        QCOMPARE(added.count(), tile < PINNED_COUNT ? 0 : 1);
    }

    // Typing an address for a tile saves a bookmark and then makes it a favourite. Failing at the
    // second step must not undo the first.
    void filling_an_empty_tile()
    {
        PanelFixture fx(14, 0);
        PanelA panel(*fx.db);
        QSignalSpy added(&panel, &PanelA::bookmark_added);
        // "输入网址" with no room left: the bookmark stays in its category.
        modal::set_dialog_handler([](QDialog& dialog) {
            auto* add = qobject_cast<AddBookmarkDialog*>(&dialog);
            add->url_edit()->setText(s("new.example/page"));
            return int(QDialog::Accepted);
        });
        show_note(nullptr, QString());
        PanelAProbe::input_new_bookmark(panel, 13);
        QVERIFY(fx.db->url_exists(s("https://new.example/page")));
        QCOMPARE(last_note(), s("已没有空间"));
        QCOMPARE(fx.db->favorite_ids().size(), 14);
        QCOMPARE(added.count(), 1);

        // With room: it lands at the tile's slot.
        fx.db->remove_favorite(fx.favorites.at(12));
        // Twelve favourites remain, which already fill all the slots behind the pinned tiles. The
        // next one is still accepted, so room depends on the number stored and not on an empty
        // tile being visible.
        fx.db->remove_favorite(fx.favorites.at(11));
        // The handler supplies the same address again, which is in the database since the first
        // call. It must still become a favourite, at position 3 - 2 = 1.
        PanelAProbe::input_new_bookmark(panel, 3);
        QCOMPARE(fx.db->get_bookmark(fx.db->favorite_ids().at(1))->url,
                 s("https://new.example/page"));
        QCOMPARE(fx.db->get_bookmark(fx.db->favorite_ids().at(1))->title, s("new.example"));
    }

    // A locked category asks for its password before the picker opens. A hidden one opens without
    // asking but lists only the bookmarks flagged to be seen.
    void picking_from_a_locked_category()
    {
        PanelFixture fx(0, 0);
        const qint64 locked = fx.db->add_category(s("锁"), KIND_LOCKED, s("123"));
        const qint64 hidden = fx.db->add_category(s("藏"), KIND_HIDDEN, s("456"));
        const qint64 secret = *fx.db->add_bookmark(locked, s("秘密"), s("https://secret.example/"));
        const qint64 shown = *fx.db->add_bookmark(hidden, s("可见"), s("https://shown.example/"));
        fx.db->add_bookmark(hidden, s("不可见"), s("https://unseen.example/"));
        // In spite of the setter's name, a bookmark with this flag is the one that is listed while
        // its hidden category is closed. The bookmark added just before has no flag and stays out
        // of the list.
        fx.db->set_hidden_flag(shown, true);
        PanelA panel(*fx.db);

        QString password = s("wrong");
        int pickers = 0;
        int picker_count = -1;
        // Password prompt and picker both arrive here and are told apart by type. `password` is
        // captured by reference, so changing it later changes the next answer. The picker is
        // accepted untouched, which takes the entry it has already selected.
        modal::set_dialog_handler([&](QDialog& dialog) {
            if (auto* ask = qobject_cast<PasswordDialog*>(&dialog)) {
                ask->edit()->setText(password);
                return int(QDialog::Accepted);
            }
            auto* picker = qobject_cast<BookmarkPickerDialog*>(&dialog);
            ++pickers;
            picker_count = picker->list()->count();
            return int(QDialog::Accepted);
        });
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        // A wrong password must stop before the picker: neither a picker nor a favourite may
        // result.
        PanelAProbe::choose_from_category(panel, 4, locked);
        QCOMPARE(pickers, 0); // refused
        QVERIFY(fx.db->favorite_ids().isEmpty());
        QTRY_COMPARE(message_box::answered().size(), 1); // shown a moment later
        QCOMPARE(message_box::answered().at(0).title, s("密码错误"));
        QCOMPARE(message_box::answered().at(0).text, s("密码错误\n\n只能联系管理员找回"));
        password = s("123");
        // Tile 4 would be position 2, but the list is empty, so the bookmark becomes the first
        // favourite.
        PanelAProbe::choose_from_category(panel, 4, locked);
        QCOMPARE(pickers, 1);
        QCOMPARE(fx.db->favorite_ids(), QList<qint64>{secret});
        // `password` is still "123", which is not this category's password, so the picker could
        // not have opened if one had been asked for. Tile 2 is position 0, which puts this
        // bookmark in front of the earlier one.
        PanelAProbe::choose_from_category(panel, 2, hidden); // lists only the visible one
        QCOMPARE(picker_count, 1);
        QCOMPARE(fx.db->favorite_ids(), (QList<qint64>{shown, secret}));

        // The fixture's category has no bookmarks. The picker must cope with an empty list, report
        // no selection and show a count of 0.
        BookmarkPickerDialog empty(*fx.db, fx.category);
        QVERIFY(!empty.selected_bookmark_id());
        QCOMPARE(empty.findChild<QLabel*>()->text(), s("分类：常用    共 0 个网址"));
    }

    // The picker asks the category panel's unlocks: what is open there is open
    // here (no password asked, a hidden category's every bookmark listed).
    void picking_follows_the_shared_unlocks()
    {
        PanelFixture fx(0, 0);
        const qint64 locked = fx.db->add_category(s("锁"), KIND_LOCKED, s("123"));
        const qint64 hidden = fx.db->add_category(s("藏"), KIND_HIDDEN, s("456"));
        fx.db->add_bookmark(locked, s("秘密"), s("https://secret.example/"));
        fx.db->set_hidden_flag(*fx.db->add_bookmark(hidden, s("可见"), s("https://shown.example/")), true);
        fx.db->add_bookmark(hidden, s("不可见"), s("https://unseen.example/"));
        CategoryUnlocks unlocks(*fx.db);
        PanelA panel(*fx.db);
        // From here on the panel and this test share one set of unlocks, so `unlock` below takes
        // effect without telling the panel.
        panel.set_access(unlocks);

        QStringList seen;
        int password_dialogs = 0;
        // Both kinds of dialog are cancelled, so nothing becomes a favourite and every call starts
        // from the same state. Only the number of prompts and the length of each list are kept.
        modal::set_dialog_handler([&](QDialog& dialog) {
            if (qobject_cast<PasswordDialog*>(&dialog)) {
                ++password_dialogs;
                return int(QDialog::Rejected);
            }
            seen << QString::number(qobject_cast<BookmarkPickerDialog*>(&dialog)->list()->count());
            return int(QDialog::Rejected);
        });
        PanelAProbe::choose_from_category(panel, 2, locked); // closed: its password first (refused here)
        PanelAProbe::choose_from_category(panel, 2, hidden); // closed: only what it shows while locked
        unlocks.unlock(locked);
        unlocks.unlock(hidden);
        PanelAProbe::choose_from_category(panel, 2, locked);
        PanelAProbe::choose_from_category(panel, 2, hidden);
        modal::set_dialog_handler({});
        QCOMPARE(password_dialogs, 1);
        // The first entry is the hidden category while closed, with its one flagged bookmark.
        // After unlocking come the locked category with 1 and the hidden one with both of its 2.
        // The refused prompt opened no picker and so adds no entry.
        QCOMPARE(seen, (QStringList{s("1"), s("1"), s("2")}));
    }

    // A store that fails under a slot connected with the signal's arguments is a
    // message, never an exception through the event loop.
    void store_failures_under_slots_are_reported()
    {
        test::FakePlatform fake;
        PanelFixture fx(2);
        // `count` is the total since the list was cleared, which grows by one with each failure. A
        // failing check in here leaves only this lambda, and the test itself goes on.
        const auto reported = [](int count) {
            QCOMPARE(message_box::answered().size(), count);
            QVERIFY(message_box::answered().last().text.startsWith(s("操作失败：")));
        };
        message_box::clear();

        PanelA favourites(*fx.db);
        PanelB categories(*fx.db);
        const QString page = fx.db.dir.filePath(s("page.html"));
        // A minimal bookmark file with one link, enough to give the wizard something to import.
        test::write_file(page, "<DL><p><DT><A HREF=\"https://w.example/\">W</A></DL><p>");
        ImportWizard wizard(*fx.db, QList<Browser>());
        // Answers the wizard's file dialog with the page written above. `cleanup()` does not reset
        // this handler, so that is done right after its use.
        modal::set_file_handler([page](const QString&) { return page; });
        ImportWizardProbe::choose_file(wizard);
        modal::set_file_handler({});
        QVERIFY(ImportWizardProbe::start(wizard));
        QVERIFY(wizard.select_category(fx.category));
        // Found by its visible text among the wizard's children, so a changed caption makes the
        // check below fail before the button is used.
        QPushButton* import = nullptr;
        for (QPushButton* button : wizard.findChildren<QPushButton*>()) {
            if (button->text() == s("导入到此分类"))
                import = button;
        }
        QVERIFY(import);

        // Panels, wizard and button must be ready by now, since setting them up reads the
        // database.
        fx.db->close(); // every later database call fails
        message_box::set_next_answer(QMessageBox::Ok);
        // Sends the tile's own signal, so the failure happens in the connected slot, as it would
        // in real use. The message is checked straight after each of the three triggers.
        Q_EMIT favourites.tiles().at(3)->dropped(3, payload(fx.others.at(0), -1));
        reported(1);
        message_box::set_next_answer(QMessageBox::Ok);
        Q_EMIT categories.category_bar()->category_context(fx.category, QPoint(10, 10));
        reported(2);
        message_box::set_next_answer(QMessageBox::Ok);
        import->click();
        reported(3);
    }

    void failures_in_handlers_are_reported()
    {
        test::FakePlatform fake;
        PanelFixture fx(2);
        PanelA panel(*fx.db);
        // Tile 2 is the first one behind the pinned tiles and holds F0, whose opening time would
        // be stored.
        SlotTile* tile = panel.tiles().at(2);
        fx.db->close(); // every later database call fails
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        Q_EMIT tile->clicked(2); // opening records the time: that write fails
        QCOMPARE(message_box::answered().size(), 1);
        QVERIFY(message_box::answered().at(0).text.startsWith(s("操作失败：")));
        // The address is launched before the time is written, so a broken store does not keep the
        // user from opening the page.
        QCOMPARE(fake.opened.size(), size_t(1)); // the address still went out
    }

    // ---- tiles ----
    void tile_drag_threshold()
    {
        PanelFixture fx(1);
        SlotTile tile(2, SlotEntry{s("F0"), s("https://f0.example/"), fx.favorites.at(0), fx.category, 0, false});
        tile.show();
        QByteArray dragged;
        // Takes the place of the real drag, which would wait for the user. The data is copied out
        // here because the mime data belongs to the drag.
        modal::set_drag_handler([&](QDrag& drag) {
            dragged = drag.mimeData()->data(MIME_BOOKMARK);
            return Qt::MoveAction;
        });
        QSignalSpy clicked(&tile, &SlotTile::clicked);
        send_mouse(&tile, QEvent::MouseButtonPress, QPoint(20, 20));
        send_mouse(&tile, QEvent::MouseMove, QPoint(26, 25)); // 11 px
        QVERIFY(dragged.isEmpty());
        send_mouse(&tile, QEvent::MouseMove, QPoint(26, 26)); // 12 px
        const QJsonObject sent = QJsonDocument::fromJson(dragged).object();
        QCOMPARE(sent.keys(), test::strings({"bookmark_id", "from_slot"}));
        QCOMPARE(sent.value(s("bookmark_id")).toInteger(), fx.favorites.at(0));
        QCOMPARE(sent.value(s("from_slot")).toInteger(), 2);
        send_mouse(&tile, QEvent::MouseButtonRelease, QPoint(26, 26), Qt::NoButton);
        QCOMPARE(clicked.count(), 0); // a drag is no click

        // Moving a little and releasing outside emits no click either.
        send_mouse(&tile, QEvent::MouseButtonPress, QPoint(100, 50));
        // The tile is 112 pixels wide, so x = 130 lies outside it. No move is sent in between, so
        // it is the place of the release that prevents the click.
        send_mouse(&tile, QEvent::MouseButtonRelease, QPoint(130, 50), Qt::NoButton);
        QCOMPARE(clicked.count(), 0);
        send_mouse(&tile, QEvent::MouseButtonPress, QPoint(20, 20));
        // Moved by 2 + 1 = 3, well under the threshold, and released inside the tile: this is a
        // click.
        send_mouse(&tile, QEvent::MouseButtonRelease, QPoint(22, 21), Qt::NoButton);
        QCOMPARE(clicked.count(), 1);
    }

    void pinned_and_empty_tiles()
    {
        SlotTile pinned(0, PINNED_FAVORITES().at(0));
        QVERIFY(!pinned.acceptDrops());
        QCOMPARE(pinned.toolTip(), s("网址导航\n") + NAV_BASE_URL + s("\n（固定网址，不能设为不常用）"));
        SlotTile empty(5, std::nullopt);
        QVERIFY(empty.acceptDrops());
        QCOMPARE(empty.toolTip(), s("点击添加网址"));
        QCOMPARE(empty.size(), QSize(112, 63));
        bool dragged = false;
        modal::set_drag_handler([&](QDrag&) {
            dragged = true;
            return Qt::IgnoreAction;
        });
        // The pointer moves 30 + 30 = 60, far beyond the drag threshold, so a tile that could be
        // dragged would certainly start here.
        for (SlotTile* tile : {&pinned, &empty}) {
            tile->show();
            send_mouse(tile, QEvent::MouseButtonPress, QPoint(10, 10));
            send_mouse(tile, QEvent::MouseMove, QPoint(40, 40));
            send_mouse(tile, QEvent::MouseButtonRelease, QPoint(40, 40), Qt::NoButton);
        }
        QVERIFY(!dragged);
    }

    void tile_receives_only_json_objects_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("object") << bookmark_payload(7, -1) << true;
        QTest::newRow("array") << QByteArray("[7, -1]") << false;
        QTest::newRow("not json") << QByteArray("bookmark 7") << false;
        // Another program can drop anything under our type; deep nesting is refused unparsed.
        QTest::newRow("deeply nested") << (QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray("}").repeated(100000))
                                       << false;
        // A few levels of nesting and an unknown key do no harm. `from_slot` may be missing as
        // well, and the payload is still accepted.
        QTest::newRow("nested but sane") << QByteArray(R"({"bookmark_id": 7, "x": [[{"y": 1}]]})") << true;
    }

    void tile_receives_only_json_objects()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, accepted);
        // Makes the protected `dropEvent` callable, so the test can hand over an event without a
        // real drag.
        struct ReceivingTile : SlotTile {
            using SlotTile::SlotTile;
            using SlotTile::dropEvent;
        } tile(4, std::nullopt);
        QSignalSpy dropped(&tile, &SlotTile::dropped);
        QMimeData mime;
        mime.setData(MIME_BOOKMARK, data);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Starts as refused, so an accepted event afterwards can only be the tile's doing.
        event.setAccepted(false);
        // Runs the drop on a stack of 256 KiB. For 100000 levels that is less than 3 bytes each,
        // so any code that recursed once per level would overflow it.
        test::run_with_stack(256 * 1024, [&]() { tile.dropEvent(&event); });
        QCOMPARE(dropped.count(), accepted ? 1 : 0);
        QCOMPARE(event.isAccepted(), accepted);
        if (accepted)
            QCOMPARE(dropped.at(0).at(1).value<DragPayload>().bookmark_id, 7);
    }

    // ---- the ad bar ----
    // Standard buttons read in Chinese even where Qt's translation is missing.
    void message_box_buttons_are_chinese()
    {
        // All four buttons are created first, since `name_buttons` sets the texts of buttons the
        // box already has.
        QMessageBox box(QMessageBox::Question, s("t"), s("x"),
                        QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
        message_box::name_buttons(box);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), s("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), s("取消"));
        QCOMPARE(box.button(QMessageBox::Yes)->text(), s("是"));
        QCOMPARE(box.button(QMessageBox::No)->text(), s("否"));
    }

    // Titles, names and addresses that look like markup are shown as typed, in
    // tool tips and in the labels of prompts and notes.
    void user_text_is_never_markup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("bold") << s("<b>粗体</b>标题");
        QTest::newRow("comparisons") << s("a < b && c > d");
        QTest::newRow("two lines") << s("第一行\n<i>第二行</i>");
        // The text already contains entities. They must appear as typed: escaping too little would
        // turn &lt; into a bracket.
        QTest::newRow("an entity") << s("&lt;已转义&gt; <br>");
        QTest::newRow("plain") << s("普通标题");
    }

    void user_text_is_never_markup()
    {
        QFETCH(QString, text);
        // Renders a tip the way Qt chooses to: as HTML if the text looks like rich text, otherwise
        // as plain text. The result is what the user would read, so the check holds whether the
        // tip was escaped or left alone.
        const auto shown_as = [](const QString& tip) {
            QTextDocument document;
            if (Qt::mightBeRichText(tip))
                document.setHtml(tip);
            else
                document.setPlainText(tip);
            return document.toPlainText();
        };
        QCOMPARE(shown_as(plain_tooltip(text)), text);
        const SlotTile tile(2, SlotEntry{text, s("https://a.example/?q=<x>"), 5, 1, 2, false});
        QCOMPARE(shown_as(tile.toolTip()), text + s("\nhttps://a.example/?q=<x>"));
        // The label has no parent to delete it, so the test takes ownership.
        const std::unique_ptr<QLabel> note(muted_label(text, nullptr));
        QCOMPARE(note->textFormat(), Qt::PlainText);
        // The third argument is the prompt's label text. The dialog has exactly one label, so the
        // format check below covers the text that came from the user.
        const PasswordDialog prompt(nullptr, s("输入密码"), text);
        const QList<QLabel*> labels = prompt.findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.at(0)->textFormat(), Qt::PlainText);
    }

    // A context menu takes the pointer away without a leave event: no tile stays lit.
    void tile_hover_ends_with_its_menu()
    {
        // Makes the protected event handlers callable, so that entering and opening the menu can
        // be driven step by step.
        struct MenuTile : SlotTile {
            using SlotTile::SlotTile;
            using SlotTile::contextMenuEvent;
            using SlotTile::enterEvent;
        } tile(3, SlotEntry{s("T"), s("https://t.example/"), 5, 1, 1, false});
        tile.show();
        // The real pointer is placed too, because the tile's state after the menu depends on where
        // the pointer then is.
        QCursor::setPos(tile.mapToGlobal(QPoint(10, 10)));
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(tile.mapToGlobal(QPoint(10, 10))));
        tile.enterEvent(&enter);
        QVERIFY(tile.hovered());
        // Stands in for the menu. The slot runs while `contextMenuEvent` is still busy, so the
        // pointer is already elsewhere when the tile looks at its hover state.
        connect(&tile, &SlotTile::context_requested, &tile, []() { QCursor::setPos(2000, 2000); }); // the menu took it
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), tile.mapToGlobal(QPoint(10, 10)));
        tile.contextMenuEvent(&menu);
        QVERIFY(!tile.hovered());
        tile.enterEvent(&enter);
        // Hiding the tile while it is lit must end the hover as well, again without a leave event.
        tile.hide();
        QVERIFY(!tile.hovered());
    }

    void ad_bar()
    {
        test::FakePlatform fake;
        AdBar bar;
        bar.resize(256, 44);
        // Neither an image nor a link, since a link of spaces counts as none: the bar hides
        // itself.
        bar.configure(QString(), s("  "));
        QVERIFY(bar.isHidden());

        QTemporaryDir dir;
        QImage image(300, 100, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = dir.filePath(s("ad.png"));
        QVERIFY(image.save(path));
        // Watches from before the first load, so that the signal cannot be missed.
        QSignalSpy loaded(&bar, &AdBar::loaded);
        bar.configure(QUrl::fromLocalFile(path).toString(), s("https://ads.example/"));
        QVERIFY(loaded.wait(5000));
        QVERIFY(!bar.isHidden());
        // The picture is scaled to a height of 36 with its proportions kept: 300 x 100 becomes 108
        // x 36.
        QCOMPARE(bar.label()->pixmap().size(), QSize(108, 36));

        bar.configure(QUrl::fromLocalFile(dir.filePath(s("missing.png"))).toString(), QString());
        // The signal also comes when loading fails. The bar then shows its placeholder text
        // instead of a picture.
        QVERIFY(loaded.wait(5000));
        QCOMPARE(bar.label()->text(), s("广告位"));
        send_mouse(&bar, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);
        QVERIFY(fake.opened.empty()); // no link, nothing opens

        // 20 + 80 = 100 characters, too long for a bar 256 pixels wide. Without an image the link
        // itself is the text of the bar.
        const QString long_link = s("https://ads.example/") + QString(80, QLatin1Char('a'));
        bar.configure(QString(), long_link);
        // Elided to the panel's width: the bar never makes its panel wider.
        QVERIFY(bar.label()->text().endsWith(QChar(0x2026)));
        // 12 pixels of the width are kept free, which leaves 244 for the text.
        QVERIFY(bar.label()->fontMetrics().horizontalAdvance(bar.label()->text()) <= 256 - 12);
        // The tool tip is cut to the first 60 characters, but the click below must open all 100.
        QCOMPARE(bar.label()->toolTip(), long_link.left(60));
        QVERIFY(bar.minimumSizeHint().width() < 256);
        send_mouse(&bar, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);
        // One entry in total: the earlier click without a link added none.
        QCOMPARE(fake.opened.size(), size_t(1));
        QCOMPARE(QString::fromStdString(fake.opened.at(0)), long_link);
    }
};

// Provides `main()` with the QApplication that the widgets need and runs the tests. The moc output
// is included below it because the class with Q_OBJECT is declared in this source file and not in
// a header.
QTEST_MAIN(TestPanels)
#include "test_panels.moc"
