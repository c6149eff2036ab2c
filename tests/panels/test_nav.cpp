// The navigation page: the web classes' rules, the view on a local page, and
// Panel B's lazy creation through the run-time module.
#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/store/db.h"
#include "ui/nav/nav_home.h"
#include "ui/nav/nav_loader.h"
#include "ui/nav/nav_tiles.h"
#include "ui/nav/nav_web.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"
#include "ui/dialogs/dialogs.h"

#include "support/fake_platform.h"
#include "support/nav_web_probe.h"
#include "support/page_server.h"
#include "support/panel_b_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStackedLayout>
#include <QTcpServer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWebEngineProfile>

#include <memory>
#include <optional>

using namespace linkory;
using test::s;

namespace {

// Separators come out as "-", so one list comparison checks the entries, their order and their
// grouping together. The menu is not shown for this; its actions are read directly.
QStringList action_texts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? s("-") : action->text());
    return texts;
}

// Matches the whole text and returns the first hit, or null when no entry bears it. The tests
// below trigger the result at once, so they pass only texts that a list comparison has already
// found in such a menu, or that the same kind of menu must hold.
QAction* action_named(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The script's result, once the page has answered.
QVariant run_js(QWebEnginePage* page, const QString& script)
{
    // The callback holds its own share of the result, so an answer that arrives after the wait has
    // ended still writes into live memory. The optional tells "no answer yet" apart from an answer
    // that is itself an invalid QVariant, such as undefined.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& value) { *result = value; });
    (void)QTest::qWaitFor([&result]() { return result->has_value(); }, 20000);
    // After a timeout this is an empty QVariant, which the callers see as an empty string, false
    // or an empty list. Their own comparison then fails, not this helper.
    return result->value_or(QVariant());
}

// The centre of the element `selector` finds, in the view's coordinates.
QPoint centre_of(QWebEnginePage* page, const QString& selector)
{
    // The rectangle is relative to the viewport, so it fits the view's coordinates as long as the
    // page is not zoomed. A button at left 0, top 0, 200 wide and 100 high gives (100, 50). If
    // nothing matches the selector, the script throws, no pair of numbers comes back, and the
    // result is (-1, -1), which lies outside the view.
    const QVariantList box = run_js(page, s("(() => { const r = document.querySelector('%1').getBoundingClientRect();"
                                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                                              .arg(selector))
                                 .toList();
    return box.size() == 2 ? QPoint(qRound(box[0].toDouble()), qRound(box[1].toDouble())) : QPoint(-1, -1);
}

// A real click, as the user gives it: what the page may do after a gesture.
void click(QWidget* view, const QPoint& at)
{
    // The web view hands its input to a child widget, its focus proxy, and an event sent to the
    // view itself would not reach the page. The proxy exists only once the engine has made that
    // child, which is why the tests wait for focusProxy() before the first click.
    QWidget* input = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(input, Qt::LeftButton, {}, at);
}

// Records what the desktop would have been asked to open.
class DesktopRecorder : public QObject {
    Q_OBJECT
public:
    // Handlers are registered for the whole process, one per scheme, and Qt calls them by the slot
    // name given here. QDesktopServices::openUrl() for a listed scheme then ends in open() below
    // and starts nothing. Schemes not listed keep their usual handling, so a test must name each
    // one its page uses.
    explicit DesktopRecorder(const QStringList& schemes) : m_schemes(schemes)
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Takes back exactly the schemes the constructor registered, so that a later test does not
    // find its addresses routed to a recorder that is gone.
    ~DesktopRecorder() override
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }

private:
    QStringList m_schemes;
};

// What reaches Qt's message log while it lives (the test's own handler comes back after).
class LogCapture {
public:
    // While a capture lives, messages are stored and not passed on to the previous handler. QtTest
    // therefore does not see them, and neither failOnWarning() nor ignoreMessage() acts on them.
    // Captures must end in the reverse order of their creation, or the wrong handler is put back.
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines()
    {
        // Messages may come from any thread, so the list is copied under the lock and the caller
        // walks its own copy.
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    static qsizetype count(const QString& part)
    {
        // Counts messages, not occurrences: a message that holds the text twice still adds one.
        qsizetype n = 0;
        for (const QString& line : lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }

private:
    // Qt takes a plain function pointer without a context argument. That is why the handler is
    // static and the lines live in static members instead of in the object.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&s_mutex);
        s_lines.append(message);
    }
    QtMessageHandler m_previous;
    static inline QMutex s_mutex;
    // The list is not emptied when a capture starts or ends, so count() covers all captures of
    // this run. A test that expects an exact number needs a text that no earlier capture can have
    // recorded.
    static inline QStringList s_lines;
};

// Title and body go in unescaped, so the body may carry markup and scripts, and the charset line
// makes the Chinese literals readable as UTF-8. The zero margin matters for the clicks: a 200 by
// 100 block link then starts at the very corner of its frame and fills it.
QByteArray page(const char* title, const char* body)
{
    return QByteArray("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + title +
           "</title><style>body { margin: 0 }</style></head><body>" + body + "</body></html>";
}

// Counts occurrences in one text, unlike LogCapture::count(), which counts the messages that
// contain it.
qsizetype count_of(const QString& text, const QString& part) { return text.count(part); }

} // namespace

// QtTest runs each private slot as a test, with init() before and cleanup() after it, and a slot
// ending in _data supplies the rows for the slot of the same name. The first group asks a page
// object for its decisions directly through the probe, the next ones drive a real view against a
// local server, and the last ones go through Panel B. The message box answers, the modal handlers
// and the nav module path are process-wide, so each test sets what it depends on.
class TestNav : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The page goes before its profile, or the engine warns of a profile released too early.
    void init() { QTest::failOnWarning(QRegularExpression(s("Release of profile requested"))); }

    // Runs after a failed test too, since a failing check merely returns from the test function.
    // That matters for the menu handler of saving_a_link(), which captures a local list by
    // reference and must not outlive it.
    void cleanup()
    {
        message_box::clear();
        modal::set_menu_handler({});
        modal::set_dialog_handler({});
    }

    // ---- the page's rules ----
    void navigation_rule_data()
    {
        // A row has three possible outcomes: accepted, refused with the address sent outside, or
        // refused in silence. The last two columns tell them apart; no row has both set. The
        // navigation type travels as an int and is cast back in navigation_rule().
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("main_frame");
        QTest::addColumn<bool>("allow_once");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("gesture");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("outside");
        const int link = QWebEnginePage::NavigationTypeLinkClicked;
        const int redirect = QWebEnginePage::NavigationTypeRedirect;
        const int reload = QWebEnginePage::NavigationTypeReload;
        // Frames: web pages only; a custom scheme must never reach the desktop.
        QTest::newRow("sub-frame http") << s("https://ads.example/frame") << false << false << link << false << true << false;
        QTest::newRow("sub-frame about:blank") << s("about:blank") << false << false << link << false << true << false;
        QTest::newRow("sub-frame custom scheme") << s("ms-settings:privacy") << false << false << link << true << false << false;
        QTest::newRow("sub-frame foo:") << s("foo:bar") << false << false << link << true << false << false;
        QTest::newRow("sub-frame file:") << s("file:///etc/passwd") << false << false << link << true << false << false;
        QTest::newRow("sub-frame javascript:") << s("javascript:alert(1)") << false << false << link << true << false << false;
        // The main frame: the armed load, then everything goes outside after a gesture.
        QTest::newRow("main frame, allowed once") << s("https://nav.example/") << true << true << link << false << true << false;
        QTest::newRow("main frame, link after a click") << s("https://www.example.com/plain") << true << false << link << true << false << true;
        // The same address as the row above, but without a gesture: still refused, and now nothing
        // is sent outside either. The gesture decides about the outside open, not about the
        // navigation.
        QTest::newRow("main frame, link without a gesture") << s("https://www.example.com/plain") << true << false << link << false << false << false;
        QTest::newRow("main frame, custom scheme") << s("foo:bar") << true << false << link << true << false << false;
        QTest::newRow("file:") << s("file:///etc/passwd") << true << false << link << true << false << false;
        // The engine's own kinds of address, about:, data: and an empty one, are accepted without
        // an allowance or a gesture, since they request nothing from the web.
        QTest::newRow("about:") << s("about:blank") << true << false << link << false << true << false;
        QTest::newRow("data:") << s("data:text/html,x") << true << false << link << false << true << false;
        QTest::newRow("empty") << QString() << true << false << link << false << true << false;
        // A redirect or a reload not of a load of ours is one more request of the page.
        QTest::newRow("redirect of nothing of ours") << s("https://www.example.com/r") << true << false << redirect << true << false << true;
        QTest::newRow("reload of another address") << s("https://www.example.com/x") << true << false << reload << false << false << false;
    }

    // Each row gets a new page, so neither an allowance, a gesture nor a redirect chain carries
    // over from the row before.
    void navigation_rule()
    {
        QFETCH(QString, url);
        QFETCH(bool, main_frame);
        QFETCH(bool, allow_once);
        QFETCH(int, type);
        QFETCH(bool, gesture);
        QFETCH(bool, accepted);
        QFETCH(bool, outside);
        NavWebPage page(nullptr, allow_once);
        // No real input happens here, so the gesture is noted by hand, and it must come before the
        // request because the decision reads it at that moment.
        if (gesture)
            page.note_user_input();
        QSignalSpy opened(&page, &NavWebPage::external_open);
        QCOMPARE(NavWebPageProbe::navigation_allowed(page, QUrl(url), main_frame, QWebEnginePage::NavigationType(type)), accepted);
        QCOMPARE(opened.count(), outside ? 1 : 0);
        if (outside)
            QCOMPARE(opened.first().first().toString(), url);
        // The allowance is spent by the first main-frame request only.
        QCOMPARE(page.allow_once(), allow_once && !main_frame);
        // Applies to the "allowed once" row: its first request was accepted and used the allowance
        // up, so a second web address in the main frame is now refused like any link.
        if (allow_once && main_frame)
            QVERIFY(!NavWebPageProbe::navigation_allowed(page, QUrl(s("https://second.example/")), true));
    }

    void redirects_of_the_allowed_load_only()
    {
        // The page is armed and has a gesture as well. The gesture must not divert the armed load
        // or its redirects to the outside, and it is what lets the refused address further down be
        // sent out.
        NavWebPage page(nullptr, true);
        page.note_user_input();
        QSignalSpy opened(&page, &NavWebPage::external_open);
        const auto redirect = QWebEnginePage::NavigationTypeRedirect;
        // This request spends the allowance, yet the two redirects after it are still accepted,
        // even though the second one changes both scheme and host. They belong to the load that
        // was allowed, so they need no allowance of their own.
        QVERIFY(NavWebPageProbe::navigation_allowed(page, QUrl(s("http://nav.example/nav")), true, QWebEnginePage::NavigationTypeTyped));
        QVERIFY(NavWebPageProbe::navigation_allowed(page, QUrl(s("http://nav.example/nav/")), true, redirect));
        QVERIFY(NavWebPageProbe::navigation_allowed(page, QUrl(s("https://www.nav.example/nav/")), true, redirect));
        // Out of the web: refused, and the chain ends there.
        QVERIFY(!NavWebPageProbe::navigation_allowed(page, QUrl(s("foo:bar")), true, redirect));
        // A web redirect like the accepted ones, but foo:bar has ended the chain, so it now counts
        // as a request of the page: refused and, with the gesture, sent outside. The count of one
        // also shows that foo:bar itself was not sent.
        QVERIFY(!NavWebPageProbe::navigation_allowed(page, QUrl(s("https://www.nav.example/again")), true, redirect));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toString(), s("https://www.nav.example/again"));
        // Arming again starts a new chain.
        page.set_allow_once(true);
        // A typed request and its redirect pass again, and the unchanged count of one after them
        // shows that the new chain sent nothing outside.
        QVERIFY(NavWebPageProbe::navigation_allowed(page, QUrl(s("http://nav.example/nav")), true, QWebEnginePage::NavigationTypeTyped));
        QVERIFY(NavWebPageProbe::navigation_allowed(page, QUrl(s("http://nav.example/nav/")), true, redirect));
        QCOMPARE(opened.count(), 1);
    }

    void outside_opens_are_few_and_need_a_gesture()
    {
        NavWebPage page(nullptr, false);
        QSignalSpy opened(&page, &NavWebPage::external_open);
        // Forty attempts before any gesture: each returns false and none emits the signal.
        for (int i = 0; i < 40; ++i)
            QVERIFY(!NavWebPageProbe::open_outside(page, QUrl(s("https://www.example.net/%1").arg(i))));
        QCOMPARE(opened.count(), 0);
        QElapsedTimer clock;
        clock.start();
        page.note_user_input();
        for (int i = 0; i < 40; ++i)
            NavWebPageProbe::open_outside(page, QUrl(s("https://www.example.net/%1").arg(i)));
        // A few a second, however slow this machine is.
        const qint64 seconds = clock.elapsed() / 1000 + 1;
        QVERIFY(opened.count() >= 1);
        // The elapsed time is rounded up to whole seconds, so 5 ms allows one second's worth of
        // opens and 1500 ms allows two. The lower bound of one keeps the test from passing when
        // nothing is opened at all.
        QVERIFY2(opened.count() <= NavWebPage::OPENS_PER_SECOND * seconds, qPrintable(QString::number(opened.count())));
        QCOMPARE(opened.first().first().toString(), s("https://www.example.net/0"));
        // Only web addresses, even with a gesture.
        NavWebPage fresh(nullptr, false);
        // A new page, because the first one may have used up its opens for this second. Refusals
        // there could come from the rate limit and would say nothing about the scheme.
        QSignalSpy fresh_opened(&fresh, &NavWebPage::external_open);
        fresh.note_user_input();
        for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "ms-settings:privacy", "data:text/html,x"})
            QVERIFY(!NavWebPageProbe::open_outside(fresh, QUrl(QString::fromLatin1(address))));
        // The counterpart to the four refusals: with the same gesture an http address does pass,
        // so it was the scheme that stopped the others.
        QVERIFY(NavWebPageProbe::open_outside(fresh, QUrl(s("http://www.example.net/ok"))));
        QCOMPARE(fresh_opened.count(), 1);
    }

    void popups_keep_the_six_newest()
    {
        NavWebPage page(nullptr, true);
        QSignalSpy outside(&page, &NavWebPage::external_open);
        // The page deletes surplus pop-ups by itself, so the test holds them through QPointer,
        // which turns null when the object goes.
        QList<QPointer<NavWebPage>> made;
        for (int i = 0; i < 7; ++i)
            made << NavWebPageProbe::create_popup(page);
        // Seven are made and six kept: made[0] is dropped, made[1] becomes the oldest and made[6]
        // is the newest. The check on made[0] further down is a waiting one, so the deletion may
        // also happen later, in the event loop.
        QCOMPARE(page.popups().size(), NavWebPage::MAX_POPUPS);
        QCOMPARE(page.popups().first(), made[1].data());
        QCOMPARE(page.popups().last(), made[6].data());
        QVERIFY(!made[6]->allow_once());
        QTRY_VERIFY(made[0].isNull());
        // A pop-up's first navigation goes outside, through the parent page, after a click in it.
        page.note_user_input();
        // The gesture was noted on the parent and the spy listens to the parent, so this passes
        // only if the pop-up uses its parent's gesture and its parent's signal. The pop-up was not
        // armed, although the parent was created with an allowance.
        QVERIFY(!NavWebPageProbe::navigation_allowed(*made[6], QUrl(s("https://www.example.org/blank")), true));
        QCOMPARE(outside.count(), 1);
        QCOMPARE(outside.first().first().toString(), s("https://www.example.org/blank"));
    }

    // ---- the view ----
    void context_menu_over_a_link_and_elsewhere()
    {
        QTemporaryDir dir;
        // A blank start address keeps the network out of this test. The menus below are built and
        // triggered without being shown, and each belongs to the caller, hence the unique_ptr.
        NavWebView view(nullptr, s("about:blank"), dir.filePath(s("webengine")), NAV_HOME_URL());
        QSignalSpy outside(&view, &NavWebView::external_open);
        QSignalSpy add(&view, &NavWebView::add_requested);

        // The link text has a space on both sides, and add_requested delivers it trimmed.
        std::unique_ptr<QMenu> link(view.build_context_menu(QUrl(s("https://www.example.com/a")), s(" 例子 ")));
        QCOMPARE(action_texts(*link), (QStringList{s("用外部浏览器打开"), s("添加到分类…"), s("-"), s("回到导航首页"), s("刷新")}));
        action_named(*link, s("用外部浏览器打开"))->trigger();
        QCOMPARE(outside.count(), 1);
        QCOMPARE(outside.first().first().toString(), s("https://www.example.com/a"));
        action_named(*link, s("添加到分类…"))->trigger();
        QCOMPARE(add.first(), (QVariantList{s("https://www.example.com/a"), s("例子")}));

        // Without a link text the address takes its place, so that the later bookmark does not end
        // up with an empty title.
        std::unique_ptr<QMenu> untitled(view.build_context_menu(QUrl(s("https://www.example.com/b")), QString()));
        action_named(*untitled, s("添加到分类…"))->trigger();
        QCOMPARE(add.last(), (QVariantList{s("https://www.example.com/b"), s("https://www.example.com/b")}));

        // An empty URL means that the pointer is not over a link. The two link entries and their
        // separator are then left out.
        std::unique_ptr<QMenu> elsewhere(view.build_context_menu(QUrl(), QString()));
        QCOMPARE(action_texts(*elsewhere), (QStringList{s("回到导航首页"), s("刷新")}));
        // Both arm the page, so that the home page or a reload is not sent outside.
        view.nav_page()->set_allow_once(false);
        action_named(*elsewhere, s("回到导航首页"))->trigger();
        // Either state is right. The page is still armed if the load has not made its request yet;
        // once it has, the allowance is spent and the view's address is already the home page. The
        // allowance was cleared beforehand, so it can only come from the menu entry.
        QVERIFY(view.nav_page()->allow_once() || view.url() == QUrl(view.home_url()));
    }

    void persistent_profile_and_its_fallback()
    {
        QTemporaryDir dir;
        const QString profile_dir = dir.filePath(s("data/webengine"));
        {
            // An empty address makes the view take the default home, its last argument. The block
            // ends this view before the next one is created, so that two views do not hold
            // profiles at the same time.
            NavWebView view(nullptr, QString(), profile_dir, s("about:blank#default-home"));
            QCOMPARE(view.home_url(), s("about:blank#default-home"));
            QWebEngineProfile* profile = view.persistent_profile();
            QVERIFY(profile);
            QCOMPARE(view.nav_page()->profile(), profile);
            QCOMPARE(profile->storageName(), s("linkory-nav"));
            QVERIFY(!profile->isOffTheRecord());
            QCOMPARE(profile->cachePath(), profile_dir + s("/cache"));
            QCOMPARE(profile->persistentStoragePath(), profile_dir + s("/storage"));
            QCOMPARE(profile->httpCacheType(), QWebEngineProfile::DiskHttpCache);
            QCOMPARE(profile->persistentCookiesPolicy(), QWebEngineProfile::ForcePersistentCookies);
            // 134217728 bytes is 128 × 1024 × 1024, that is 128 MiB.
            QCOMPARE(profile->httpCacheMaximumSize(), 134217728);
            // The test did not create "data" or anything under it, so the view must make the whole
            // path, missing parents included.
            QVERIFY(QFileInfo(profile_dir + s("/storage")).isDir());
        }
        // A directory that cannot be made: the default profile, and the error line.
        test::write_file(dir.filePath(s("file")), "not a directory");
        // The expectation has to stand before the view is created, because the message is logged
        // during construction. If it does not come, the test fails. The parent of the wanted
        // directory is a regular file here, so creating it fails whatever rights the user has.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(s("^创建持久化 WebEngine Profile 失败，使用默认 Profile")));
        NavWebView view(nullptr, s("about:blank"), dir.filePath(s("file/webengine")), NAV_HOME_URL());
        QVERIFY(!view.persistent_profile());
        QCOMPARE(view.nav_page()->profile(), QWebEngineProfile::defaultProfile());
    }

    void links_on_a_real_page_open_outside()
    {
        test::PageServer site;
        QTemporaryDir dir;
        const QString home = site.base_url() + s("/nav?len=0.7&width=0.8&source=software");
        NavWebView view(nullptr, home, dir.filePath(s("webengine")), NAV_HOME_URL());
        view.resize(600, 400);
        view.show();
        QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
        QSignalSpy outside(&view, &NavWebView::external_open);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
        QVERIFY(loaded.first().first().toBool());
        QCOMPARE(view.title(), QString::fromUtf8(test::PageServer::TITLE));

        // A script's click is no gesture: nothing goes outside.
        run_js(view.page(), s("document.getElementById('plain').click(); document.getElementById('open').click()"));
        QTRY_VERIFY_WITH_TIMEOUT(view.focusProxy(), 20000);
        // Three clicks in turn, each waiting for its own address before the next. If one of the
        // two script clicks above had got through, it would show up as a wrong first address or in
        // the final count, which must be exactly three.
        click(&view, centre_of(view.page(), s("#plain")));
        QTRY_VERIFY_WITH_TIMEOUT(outside.count() >= 1, 20000);
        QCOMPARE(outside.at(0).first().toString(), s("https://www.example.com/plain"));
        click(&view, centre_of(view.page(), s("#blank")));
        QTRY_VERIFY_WITH_TIMEOUT(outside.count() >= 2, 20000);
        QCOMPARE(outside.at(1).first().toString(), s("https://www.example.org/blank"));
        click(&view, centre_of(view.page(), s("#open")));
        QTRY_VERIFY_WITH_TIMEOUT(outside.count() >= 3, 20000);
        QCOMPARE(outside.at(2).first().toString(), s("https://www.example.net/popup"));
        QCOMPARE(outside.count(), 3);
        // The view stayed on its page; the iframe was let in.
        QCOMPARE(view.url().toString(), home);
        QVERIFY(site.paths().contains(QByteArray("/frame")));
    }

    // ---- hostile pages ----
    void redirected_home_stays_in_the_view()
    {
        test::PageServer site;
        // What a plain static server does with "/nav", and one more hop.
        site.set_redirect("/nav", "301 Moved Permanently", "/nav/?len=0.7&width=0.8&source=software");
        // The home address passes through two redirects, /nav to /nav/ to /home. Only the first
        // request is armed, so the page shows only if the redirects are treated as part of that
        // load; otherwise the view would stay empty.
        site.set_redirect("/nav/", "302 Found", "/home");
        site.set_page("/home", page("重定向后的首页", "首页"));
        site.set_redirect("/bad", "302 Found", "foo:bar");
        DesktopRecorder desktop({s("foo")});
        QTemporaryDir dir;
        NavWebView view(nullptr, site.base_url() + s("/nav?len=0.7&width=0.8&source=software"),
                        dir.filePath(s("webengine")), NAV_HOME_URL());
        QSignalSpy outside(&view, &NavWebView::external_open);
        view.resize(600, 400);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.title(), s("重定向后的首页"), 30000);
        QCOMPARE(view.url().toString(), site.base_url() + s("/home"));
        QVERIFY(outside.isEmpty());
        // The content is told the user reads Chinese, whatever this machine's language.
        QVERIFY2(site.heads().last().toLower().contains("\r\naccept-language: zh-cn,zh;q=0.9"), site.heads().last().constData());
        // The header tells the server the language and this tells the page's scripts. Both are
        // checked, because a site may go by either one.
        QCOMPARE(run_js(view.page(), s("navigator.language")).toString(), s("zh-CN"));

        // A redirect out of the web goes nowhere.
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        // The spy is created after the first page has loaded, so what it records belongs to this
        // load. The check on the server's paths then proves that /bad was really requested;
        // without it, the empty lists could just mean that nothing had been loaded.
        view.load_home(site.base_url() + s("/bad"));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        QVERIFY(site.paths().contains("/bad"));
        QVERIFY(outside.isEmpty());
        QVERIFY(desktop.urls.isEmpty());
    }

    void error_page_in_chinese_and_its_reload_stays()
    {
        test::PageServer site;
        const QString home = site.base_url() + s("/nav?len=0.7");
        // The port is remembered before the server closes. The home address then leads nowhere,
        // and listening on the same port again later makes that very address work, which the
        // reload needs.
        const quint16 port = site.serverPort();
        site.close();
        QTemporaryDir dir;
        NavWebView view(nullptr, home, dir.filePath(s("webengine")), NAV_HOME_URL());
        QSignalSpy outside(&view, &NavWebView::external_open);
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        view.resize(600, 400);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        QVERIFY(!finished.first().first().toBool());
        // The range of the common Chinese characters. One such character is enough, so the test
        // does not depend on the engine's exact wording.
        const QRegularExpression chinese(s("[\\x{4e00}-\\x{9fff}]"));
        QString text;
        // The comma expression reads the page's text anew on each try and then yields the match as
        // its value. Trying again is needed because the error page may fill in its text after
        // loadFinished.
        QTRY_VERIFY_WITH_TIMEOUT((text = run_js(view.page(), s("document.body ? document.body.innerText : ''")).toString(),
                                  chinese.match(text).hasMatch()),
                                 20000);
        // The error page's own button, clicked as the user does, once the site answers again.
        QVERIFY(site.listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY_WITH_TIMEOUT(view.focusProxy(), 20000);
        // The click reaches the page as a reload of its own address. It must stay in the view,
        // although a click is also the gesture that would let another address go outside.
        click(&view, centre_of(view.page(), s("#reload-button")));
        QTRY_COMPARE_WITH_TIMEOUT(view.title(), QString::fromUtf8(test::PageServer::TITLE), 30000);
        QCOMPARE(view.url().toString(), home);
        QVERIFY(outside.isEmpty());
    }

    void custom_schemes_reach_neither_launcher_nor_desktop()
    {
        test::PageServer site;
        site.set_page("/frames", page("框架",
                                      "<iframe src=\"/custom-frame\" style=\"position:absolute;left:0;top:0;width:200px;"
                                      "height:100px;border:0\"></iframe>"
                                      "<iframe src=\"/web-frame\" style=\"position:absolute;left:0;top:150px;width:200px;"
                                      "height:100px;border:0\"></iframe>"
                                      "<a href=\"foo:top\" style=\"position:absolute;left:300px;top:0;width:200px;"
                                      "height:100px;display:block\">顶层</a>"));
        // The link fills its frame of 200 by 100, so a click anywhere inside the frame hits it.
        // With the frames at top 0 and 150 and the outer link at left 300, the centres are (100,
        // 50), (100, 200) and (400, 50), the points clicked below.
        const char* fill = "style=\"display:block;width:200px;height:100px\"";
        site.set_page("/custom-frame",
                      page("", (QByteArray("<a href=\"ms-settings:privacy\" ") + fill + ">设置</a>").constData()));
        site.set_page("/web-frame", page("", (QByteArray("<a target=\"_top\" href=\"https://www.example.com/after\" ") +
                                              fill + ">网页</a>")
                                                 .constData()));
        DesktopRecorder desktop({s("ms-settings"), s("foo")});
        test::FakePlatform fake;
        test::TempDatabase db;
        PanelA launcher(*db);
        QTemporaryDir dir;
        NavWebView view(nullptr, site.base_url() + s("/frames"), dir.filePath(s("webengine")), NAV_HOME_URL());
        // Connects the view to a real launcher, so the test covers the whole path from click to
        // platform call. The fake platform records what the launcher opens or starts, and the
        // empty optional stands for a link without a bookmark.
        connect(&view, &NavWebView::external_open, &launcher,
                [&launcher](const QString& url) { launcher.open_url(url, std::nullopt); });
        view.resize(600, 400);
        view.show();
        // The frames come from the same server as the page, so its script may look into their
        // documents. Waiting for the links themselves matters, since a click on a frame that is
        // still empty would do nothing.
        QTRY_VERIFY_WITH_TIMEOUT(run_js(view.page(), s("[...document.querySelectorAll('iframe')].every(f => "
                                                        "f.contentDocument && f.contentDocument.querySelector('a'))"))
                                     .toBool(),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(view.focusProxy(), 20000);
        // Apart, as a user's clicks are: close together they would make one double click.
        click(&view, QPoint(100, 50)); // ms-settings: inside a frame
        QTest::qWait(700);
        click(&view, QPoint(400, 50)); // foo: in the page itself
        QTest::qWait(700);
        click(&view, QPoint(100, 200)); // a web address, for the top: the one thing that goes out
        // The web link is clicked last on purpose: once its address has arrived, the two earlier
        // clicks have had their time to be handled. The short wait after it lets a late extra open
        // show up before the exact comparison.
        QTRY_VERIFY_WITH_TIMEOUT(!fake.opened.empty(), 20000);
        QTest::qWait(200);
        QCOMPARE(fake.opened, std::vector<std::string>{"https://www.example.com/after"});
        QVERIFY(fake.launched.empty());
        QVERIFY(desktop.urls.isEmpty());
    }

    void floods_need_a_gesture_and_stay_few()
    {
        test::PageServer site;
        // While loading, the page tries 40 pop-ups and then 20 navigations 25 ms apart, about half
        // a second in all, and marks the end through its title. The three address stems, load,
        // loop and popup, tell which source an opened address came from.
        site.set_page("/flood",
                      page("洪水", "<button id=\"many\" style=\"position:absolute;left:0;top:0;width:200px;height:100px\" "
                                   "onclick=\"for (let i = 0; i < 40; i++) window.open('https://www.example.net/popup' + i)\">"
                                   "很多</button><script>"
                                   "for (let i = 0; i < 40; i++) window.open('https://www.example.net/load' + i);"
                                   "let n = 0;"
                                   "const loop = setInterval(() => { location = 'https://www.example.com/loop' + n;"
                                   "  if (++n == 20) { clearInterval(loop); document.title = '循环结束'; } }, 25);"
                                   "</script>"));
        test::FakePlatform fake;
        test::TempDatabase db;
        PanelA launcher(*db);
        QTemporaryDir dir;
        NavWebView view(nullptr, site.base_url() + s("/flood"), dir.filePath(s("webengine")), NAV_HOME_URL());
        connect(&view, &NavWebView::external_open, &launcher,
                [&launcher](const QString& url) { launcher.open_url(url, std::nullopt); });
        view.resize(600, 400);
        view.show();
        LogCapture log;
        QTRY_COMPARE_WITH_TIMEOUT(view.title(), s("循环结束"), 30000);
        QVERIFY(fake.opened.empty());
        QVERIFY(fake.launched.empty());
        QCOMPARE(LogCapture::count(s("请求被拒绝")), 1); // once, not per request

        QTRY_VERIFY_WITH_TIMEOUT(view.focusProxy(), 20000);
        QElapsedTimer clock;
        clock.start();
        click(&view, centre_of(view.page(), s("#many")));
        QTRY_VERIFY_WITH_TIMEOUT(!fake.opened.empty(), 20000);
        QTest::qWait(300);
        const qint64 seconds = clock.elapsed() / 1000 + 1;
        QVERIFY2(qint64(fake.opened.size()) <= NavWebPage::OPENS_PER_SECOND * seconds,
                 qPrintable(QString::number(fake.opened.size())));
        // rfind() with start position 0 tests for a prefix. Only the button's handler uses this
        // one, so an address from the loading script or the loop would fail here even after the
        // gesture.
        for (const std::string& url : fake.opened)
            QVERIFY2(url.rfind("https://www.example.net/popup", 0) == 0, url.c_str());
        QVERIFY(fake.launched.empty());
    }

    void dialogs_and_console_stay_out_of_the_way()
    {
        test::PageServer site;
        // The answers are turned into strings before join(), since join() writes null as nothing.
        // A refused confirm gives false and a dismissed prompt gives null, hence the title
        // "完成:false:null". Had a dialog really been shown, it would have blocked the script and
        // the title would not come.
        site.set_page("/noisy",
                      page("吵闹", "<div id=\"area\" style=\"position:absolute;left:0;top:0;width:200px;height:100px\">"
                                   "区域</div><script>"
                                   "window.addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = '确定？'; });"
                                   "for (let i = 0; i < 200; i++) alert('提醒' + i);"
                                   "const answers = [confirm('确认？'), prompt('输入：', '默认')];"
                                   "for (let i = 0; i < 30; i++)"
                                   "  console.error('E'.repeat(100000) + '\\n2026-01-01 00:00:00,000 ERROR FORGED');"
                                   "for (let i = 0; i < 30; i++) console.log('info ' + i);"
                                   "document.title = '完成:' + answers.map(String).join(':');"
                                   "</script>"));
        QTemporaryDir dir;
        LogCapture log;
        NavWebView view(nullptr, site.base_url() + s("/noisy"), dir.filePath(s("webengine")), NAV_HOME_URL());
        view.resize(600, 400);
        view.show();
        // Never shown, answered "no": the script ran on to its end.
        QTRY_COMPARE_WITH_TIMEOUT(view.title(), s("完成:false:null"), 30000);
        QCOMPARE(LogCapture::count(s("alert 对话框没有显示")), 1);
        QCOMPARE(LogCapture::count(s("confirm 对话框没有显示")), 1);
        QCOMPARE(LogCapture::count(s("prompt 对话框没有显示")), 1);
        // The page writes 30 errors within moments. At least one must be logged, so that a broken
        // page can be noticed, and no more than the limit for a minute.
        const qsizetype console = LogCapture::count(s("网址导航页面控制台"));
        QVERIFY(console >= 1);
        QVERIFY(console <= NavWebPage::CONSOLE_LINES_PER_MINUTE);
        for (const QString& line : LogCapture::lines()) {
            if (!line.contains(s("网址导航页面")))
                continue;
            // The page's message holds a real line break followed by text in the form of a log
            // entry. Written as it is, it would look like an entry of the program, so a logged
            // line may contain no line break, and its length must stay near the cut instead of the
            // page's 100000 characters.
            QVERIFY2(!line.contains(QLatin1Char('\n')) && line.size() < NavWebPage::CONSOLE_CHARS * 2 + 200,
                     qPrintable(line.left(200)));
            // Plain console.log() output is left out altogether; only the errors may appear.
            QVERIFY(!line.contains(s("info ")));
        }
        // After a click the page may ask before it is left: the view leaves all the same.
        QTRY_VERIFY_WITH_TIMEOUT(view.focusProxy(), 20000);
        // The engine ignores a beforeunload handler until the user has interacted with the page,
        // so this click is what brings the handler into play. The load after it must go through
        // without an answer from anyone.
        click(&view, centre_of(view.page(), s("#area")));
        view.load_home(site.base_url() + s("/after"));
        QTRY_COMPARE_WITH_TIMEOUT(view.title(), QString::fromUtf8(test::PageServer::TITLE), 30000);
    }

    // ---- Panel B ----
    void lazy_creation_through_the_module()
    {
        test::TempDatabase db;
        test::PageServer site;
        db->set_setting(s("nav_url"), site.base_url() + s("/nav"));
        PanelB panel(*db);
        QCOMPARE(panel.nav_address(), site.base_url() + s("/nav"));
        // Missing module: the built-in page with its note; the log names every file looked
        // for; the next call tries again.
        const QString missing = db.dir.filePath(s("missing/linkory_nav"));
        const QString second = db.dir.filePath(s("lib/linkory/linkory_nav"));
        // Two candidates, neither of which exists, so that the log can be checked for naming both
        // and not just the first or the last one tried.
        set_nav_module_files({missing, second});
        // Without the second argument the call does nothing for a hidden panel, and this is not
        // counted as a failure. The calls with true make the attempt although the panel has not
        // been shown.
        QVERIFY(!PanelBProbe::ensure_nav_view(panel)); // hidden: nothing happens
        QVERIFY(!panel.nav_home && !panel.nav_failed());
        QString logged;
        {
            // Setting up the log replaces the process's message handler. The capture's destructor
            // puts QtTest's handler back at the end of the block, after the log has been shut down
            // and read.
            LogCapture keep_the_test_handler;
            const QString log_file = db.dir.filePath(s("linkory.log"));
            log::setup(log_file);
            QVERIFY(!PanelBProbe::ensure_nav_view(panel, true));
            log::shutdown();
            logged = QString::fromUtf8(test::read_file(log_file));
        }
        QVERIFY(!panel.nav_view);
        QVERIFY(panel.nav_failed());
        // Takes what follows the marker up to the end of that line, which is the reason alone. It
        // may not contain "；", and each file is then expected on a line of its own, indented by
        // two spaces, with the same reason after its path.
        const QString reason = logged.section(s(" ERROR NavWebView 创建失败："), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!reason.isEmpty() && !reason.contains(s("；")), qPrintable(logged));
        QVERIFY2(logged.contains(s("\n  ") + QDir::toNativeSeparators(missing) + s("：") + reason), qPrintable(logged));
        QVERIFY2(logged.contains(s("\n  ") + QDir::toNativeSeparators(second) + s("：") + reason), qPrintable(logged));
        QVERIFY(PanelBProbe::nav_home_url(panel).endsWith(s("&source=software")));
        QCOMPARE(PanelBProbe::nav_home_url(panel), panel.home_url() + s("&source=software"));

        // The earlier failure is not final: with a usable module the next call creates the view in
        // the same panel.
        set_nav_module_file(s(LINKORY_NAV_MODULE));
        QVERIFY(PanelBProbe::ensure_nav_view(panel, true));
        QVERIFY(panel.nav_view);
        // The view becomes a child of the navigation page and not a page of the stack. The stack
        // therefore keeps its two pages, and their indexes stay the same whether or not a view
        // exists.
        QCOMPARE(panel.stack()->widget(0), panel.nav_page());
        QCOMPARE(panel.nav_view->parentWidget(), panel.nav_page());
        QCOMPARE(panel.stack()->count(), 2);
        QWidget* first = panel.nav_view;
        // A second call must keep the existing view; a new one would throw away the page the user
        // is on.
        PanelBProbe::ensure_nav_view(panel, true);
        QCOMPARE(panel.nav_view, first);

        // A new address while the home page shows: loaded at once. (The module has its
        // own copy of the class: reach the view through its meta-object.)
        QCOMPARE(QByteArray(panel.nav_view->metaObject()->className()), QByteArray("linkory::NavWebView"));
        db->set_setting(s("nav_url"), site.base_url() + s("/other"));
        panel.refresh_nav_home();
        // The property changes within the call, while the address shown follows only when the
        // engine has loaded it, so the next check waits.
        QCOMPARE(panel.nav_view->property("home_url").toString(), site.base_url() + s("/other"));
        QTRY_COMPARE_WITH_TIMEOUT(panel.nav_url(), site.base_url() + s("/other"), 30000);

        // Without an address (and without the site variable) no engine is asked for at all.
        test::TempDatabase plain;
        PanelB builtin(*plain);
        // Having no address is a normal state: ensure_nav_view() returns false as it did for the
        // missing module, but nav_failed() stays unset.
        QVERIFY(builtin.nav_address().isEmpty());
        QVERIFY(!PanelBProbe::ensure_nav_view(builtin, true));
        QVERIFY(!builtin.nav_view && !builtin.nav_failed());
    }

    // Whenever the web view cannot show the set address, the built-in page stands in,
    // with its note; the next show of the panel tries again.
    void fallback_to_the_built_in_page_data()
    {
        // The cause chooses how the test breaks things. The second column separates failures
        // before a view exists from failed loads, where the view was made; the log lines expected
        // differ accordingly.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("view"); // a web view was made (and failed to load)
        QTest::newRow("no module") << s("module") << false;
        QTest::newRow("engine start refused") << s("engine") << false;
        QTest::newRow("load error") << s("unreachable") << true;
        QTest::newRow("HTTP 404") << s("404") << true;
        QTest::newRow("root without the variable") << s("root") << false;
    }

    void fallback_to_the_built_in_page()
    {
        QFETCH(QString, cause);
        QFETCH(bool, view);
        test::FakePlatform fake;
        test::TempDatabase db;
        test::PageServer site;
        QString address = site.base_url() + s("/home");
        set_nav_module_file(s(LINKORY_NAV_MODULE));
        // A null array means that the variable was not set. It has to be removed again in that
        // case, because setting it to an empty value would be a different state.
        const QByteArray process = qgetenv("QTWEBENGINEPROCESS_PATH");
        // The module path and the environment outlive this test, and a failed check returns from
        // the middle of it. The guard restores both on each way out.
        const auto restore = qScopeGuard([&process]() {
            set_nav_module_file(s(LINKORY_NAV_MODULE));
            if (process.isNull())
                qunsetenv("QTWEBENGINEPROCESS_PATH");
            else
                qputenv("QTWEBENGINEPROCESS_PATH", process);
        });
        if (cause == s("module"))
            set_nav_module_files({db.dir.filePath(s("missing/linkory_nav"))});
        else if (cause == s("engine"))
            qputenv("QTWEBENGINEPROCESS_PATH", db.dir.filePath(s("no/QtWebEngineProcess")).toLocal8Bit());
        else if (cause == s("root"))
            fake.root = true;
        else if (cause == s("404"))
            site.set_reply("/home", {"404 Not Found", {}, page("没有", "<p>404</p>")});
        // The system picks a free port, and the server is destroyed at the end of this block, so
        // connections to that port are refused at once instead of timing out. The test server
        // keeps running for the second half.
        if (cause == s("unreachable")) {
            // A port that was just free: nothing answers there.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            address = s("http://127.0.0.1:%1/home").arg(closed.serverPort());
        }
        db->set_setting(s("nav_url"), address);

        QString logged;
        PanelB panel(*db);
        panel.resize(720, 500);
        {
            LogCapture keep_the_test_handler;
            const QString log_file = db.dir.filePath(s("linkory.log"));
            log::setup(log_file);
            panel.show();
            panel.show_category(-1);
            QTRY_VERIFY_WITH_TIMEOUT(panel.nav_failed(), 30000);
            // Another plain attempt and a forced one, both refused. They are made while the log is
            // still open, so the count of one further down also covers them.
            if (cause == s("root")) {
                // Never the engine, logged once however often it is tried.
                QVERIFY(!PanelBProbe::ensure_nav_view(panel));
                QVERIFY(!PanelBProbe::ensure_nav_view(panel, true));
            }
            log::shutdown();
            logged = QString::fromUtf8(test::read_file(log_file));
        }
        // After a failed load the view still exists, hidden behind the built-in page in the same
        // stacked layout. After a failed creation there is none.
        QCOMPARE(bool(panel.nav_view), view);
        QVERIFY(panel.nav_home);
        const auto* layout = panel.nav_page()->findChild<QStackedLayout*>();
        QCOMPARE(layout->currentWidget(), panel.nav_home);
        QVERIFY(panel.nav_home->fallback_note_shown());
        QCOMPARE(panel.nav_home->note_label()->text(), s("网址导航页无法打开，已显示内置导航"));
        QVERIFY(!panel.nav_home->tiles()->sections().isEmpty());
        // This case ends here, as the fake platform keeps reporting root and there is nothing to
        // mend. The absence of "NavWebView" in the log shows that creating a view was not even
        // tried.
        if (cause == s("root")) {
            QCOMPARE(count_of(logged, s("不载入网页引擎")), 1);
            QVERIFY(!logged.contains(s("NavWebView")));
            return;
        }
        if (view) {
            QVERIFY2(logged.contains(s("网址导航页无法打开（")), qPrintable(logged));
            if (cause == s("404"))
                QVERIFY2(logged.contains(s("HTTP 404")), qPrintable(logged));
        } else {
            QVERIFY2(logged.contains(s("NavWebView 创建失败")), qPrintable(logged));
        }

        // Mended, the page shows on the next show of the panel (the next maximize).
        set_nav_module_file(s(LINKORY_NAV_MODULE));
        // Undoes the broken state whatever the cause was; steps that do not apply change nothing.
        // Giving /home a page also replaces the 404 reply, and the unreachable case gets the
        // server's address and has the panel read it again.
        if (process.isNull())
            qunsetenv("QTWEBENGINEPROCESS_PATH");
        else
            qputenv("QTWEBENGINEPROCESS_PATH", process);
        if (cause == s("unreachable"))
            db->set_setting(s("nav_url"), site.base_url() + s("/home"));
        site.set_page("/home", page("好了", "<p>ok</p>"));
        if (cause == s("unreachable"))
            panel.refresh_nav_home();
        // Hiding and showing is what triggers the new attempt. The three waits after it follow its
        // course: the failure is cleared and a view exists, the layout changes over to it, and the
        // title proves that the mended page was loaded.
        panel.hide();
        panel.show();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.nav_failed() && panel.nav_view, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(layout->currentWidget(), panel.nav_view, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(panel.nav_title(), s("好了"), 30000);
    }

    void link_opens_in_the_chosen_browser()
    {
        test::TempDatabase db;
        test::PageServer site;
        db->set_setting(s("nav_url"), site.base_url() + s("/nav"));
        PanelB panel(*db);
        set_nav_module_file(s(LINKORY_NAV_MODULE));
        PanelBProbe::ensure_nav_view(panel, true);
        QVERIFY(panel.nav_view);
        QList<std::pair<QString, std::optional<qint64>>> opened;
        connect(&panel, &PanelB::open_url_requested, this,
                [&opened](const QString& url, std::optional<qint64> id) { opened.append({url, id}); });
        // The view comes from the module, which has its own copy of the class, so the signal is
        // emitted by name through the meta-object. The panel must pass the address on with an
        // empty id, since a link on a page belongs to no bookmark.
        QVERIFY(QMetaObject::invokeMethod(panel.nav_view, "external_open", Q_ARG(QString, s("https://www.example.com/plain"))));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first, s("https://www.example.com/plain"));
        QVERIFY(!opened.first().second.has_value());
    }

    void saving_a_link()
    {
        test::TempDatabase db;
        PanelB panel(*db);
        const qint64 category = db->list_categories().first().id;
        // Asks the database anew each time, so the checks see what was stored and not what the
        // panel believes.
        const auto count = [&db](qint64 id) { return db->list_bookmarks(id).size(); };

        // New address: added without a question, and said so in a note that outlives the menu.
        PanelBProbe::save_nav_bookmark(panel, category, s("例子"), s("https://www.example.com/"));
        QCOMPARE(count(category), 1);
        QVERIFY(message_box::answered().isEmpty());
        QCOMPARE(last_note(), s("已添加到分类"));

        // Known address: asked first; No adds nothing, Yes adds another.
        message_box::set_next_answer(QMessageBox::No);
        PanelBProbe::save_nav_bookmark(panel, category, s("again"), s("https://www.example.com/"));
        QCOMPARE(count(category), 1);
        QCOMPARE(message_box::answered().last().title, s("网址已存在"));
        QCOMPARE(message_box::answered().last().text, s("「https://www.example.com/」已经在收藏里了，仍要再添加一条吗？"));
        message_box::set_next_answer(QMessageBox::Yes);
        PanelBProbe::save_nav_bookmark(panel, category, s("again"), s("https://www.example.com/"));
        QCOMPARE(count(category), 2);

        // The menu: every category, then "新建分类…".
        QStringList offered;
        // Stands in for the user at the menu: it notes the entries and then triggers and returns
        // the last one. This handler and the dialog handler stay installed for the later calls,
        // which therefore choose the same entry and type the same name.
        modal::set_menu_handler([&offered](QMenu& menu) -> QAction* {
            offered = action_texts(menu);
            QAction* chosen = menu.actions().last();
            chosen->trigger();
            return chosen;
        });
        modal::set_dialog_handler([](QDialog& dialog) {
            auto* create = qobject_cast<CategoryDialog*>(&dialog);
            create->name_edit()->setText(s("导航收藏"));
            return int(QDialog::Accepted);
        });
        PanelBProbe::add_from_nav(panel, s("https://new.example/"), s("新站"));
        QCOMPARE(offered.last(), s("新建分类…"));
        QCOMPARE(offered.at(offered.size() - 2), s("-"));
        const std::optional<Category> created = db->category_by_name(s("导航收藏"));
        // Checked before created is dereferenced, here and at the end of the test.
        QVERIFY(created);
        const QList<Bookmark> saved = db->list_bookmarks(created->id);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().title, s("新站"));

        // A name that exists: the warning, nothing added.
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        // The handlers again ask for a new category named "导航收藏", which now exists. The list of
        // answers was cleared before, so its size of one means exactly this warning.
        PanelBProbe::add_from_nav(panel, s("https://other.example/"), s("其他"));
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().first().title, s("提示"));
        QVERIFY(!db->url_exists(s("https://other.example/")));

        // A link with a script address is refused before any menu, with the reason.
        for (const char* url : {"javascript:fetch('https://x/')", " JavaScript:alert(1)", "java\tscript:alert(1)",
                                "vbscript:msgbox(1)", "data:text/html,<script>1</script>"}) {
            message_box::clear();
            message_box::set_next_answer(QMessageBox::Ok);
            // The menu handler fills this list whenever a menu opens, so if it is still empty
            // afterwards, no menu came up. The addresses include a leading space, mixed case and a
            // tab inside the scheme, so comparing the beginning of the raw text would not be
            // enough.
            offered.clear();
            PanelBProbe::add_from_nav(panel, s(url), s("脚本"));
            QVERIFY2(offered.isEmpty(), url);
            QCOMPARE(message_box::answered().size(), 1);
            QCOMPARE(message_box::answered().first().text, SCRIPT_ADDRESS_REFUSED);
        }
        // Still the one bookmark from the first link: neither the warning case nor the script
        // addresses added anything to this category.
        QCOMPARE(db->list_bookmarks(created->id).size(), 1);
    }
};

// The exit code is the result of qExec(), the number of failed tests, so zero means success.
int main(int argc, char** argv)
{
    // This attribute works only if it is set before the application object exists. Qt WebEngine
    // relies on shared OpenGL contexts, and Panel B loads its module long after that point.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    test::allow_web_engine_as_root();
    QApplication app(argc, argv);
    TestNav test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_nav.moc"
