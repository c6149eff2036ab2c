// The navigation page: the web classes' rules, the view on a local page, and
// Panel B's lazy creation through the run-time module.
#include "core/shell/config.h"
#include "core/store/db.h"
#include "ui/nav/nav_loader.h"
#include "ui/nav/nav_web.h"
#include "ui/panels/panel_b.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"
#include "ui/dialogs/dialogs.h"

#include "support/page_server.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWebEngineProfile>

using namespace linkory;
using test::s;

namespace {

QStringList action_texts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? s("-") : action->text());
    return texts;
}

QAction* action_named(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QString placeholder_text(const PanelB& panel)
{
    const auto* label = panel.nav_placeholder->findChild<QLabel*>(s("navPlaceholderLabel"));
    return label ? label->text() : QString();
}

} // namespace

class TestNav : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The page goes before its profile, or the engine warns of a profile released too early.
    void init() { QTest::failOnWarning(QRegularExpression(s("Release of profile requested"))); }

    void cleanup()
    {
        message_box::clear();
        modal::set_menu_handler({});
        modal::set_dialog_handler({});
    }

    // ---- the page's rules ----
    void navigation_rule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("main_frame");
        QTest::addColumn<bool>("allow_once");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("sub-frame") << s("https://ads.example/frame") << false << false << true;
        QTest::newRow("main frame, allowed once") << s("https://nav.example/") << true << true << true;
        QTest::newRow("main frame, link") << s("https://www.example.com/plain") << true << false << false;
        QTest::newRow("about:") << s("about:blank") << true << false << true;
        QTest::newRow("data:") << s("data:text/html,x") << true << false << true;
        QTest::newRow("empty") << QString() << true << false << true;
        QTest::newRow("file:") << s("file:///etc/passwd") << true << false << false;
    }

    void navigation_rule()
    {
        QFETCH(QString, url);
        QFETCH(bool, main_frame);
        QFETCH(bool, allow_once);
        QFETCH(bool, accepted);
        NavWebPage page(nullptr, allow_once);
        QSignalSpy outside(&page, &NavWebPage::external_open);
        QCOMPARE(page._navigation_allowed(QUrl(url), main_frame), accepted);
        QCOMPARE(outside.count(), accepted ? 0 : 1);
        if (!accepted)
            QCOMPARE(outside.first().first().toString(), url);
        // The allowance is spent by the first main-frame request only.
        QCOMPARE(page.allow_once(), allow_once && !main_frame);
        if (allow_once && main_frame)
            QVERIFY(!page._navigation_allowed(QUrl(s("https://second.example/")), true));
    }

    void popups_keep_the_six_newest()
    {
        NavWebPage page(nullptr, true);
        QSignalSpy outside(&page, &NavWebPage::external_open);
        QList<QPointer<NavWebPage>> made;
        for (int i = 0; i < 7; ++i)
            made << page._create_popup();
        QCOMPARE(page.popups().size(), NavWebPage::MAX_POPUPS);
        QCOMPARE(page.popups().first(), made[1].data());
        QCOMPARE(page.popups().last(), made[6].data());
        QVERIFY(!made[6]->allow_once());
        QTRY_VERIFY(made[0].isNull());
        // A pop-up's first navigation goes outside, through the parent page.
        QVERIFY(!made[6]->_navigation_allowed(QUrl(s("https://www.example.org/blank")), true));
        QCOMPARE(outside.count(), 1);
        QCOMPARE(outside.first().first().toString(), s("https://www.example.org/blank"));
    }

    // ---- the view ----
    void context_menu_over_a_link_and_elsewhere()
    {
        QTemporaryDir dir;
        NavWebView view(nullptr, s("about:blank"), dir.filePath(s("webengine")), NAV_HOME_URL());
        QSignalSpy outside(&view, &NavWebView::external_open);
        QSignalSpy add(&view, &NavWebView::add_requested);

        std::unique_ptr<QMenu> link(view.build_context_menu(QUrl(s("https://www.example.com/a")), s(" 例子 ")));
        QCOMPARE(action_texts(*link), (QStringList{s("用外部浏览器打开"), s("添加到分类…"), s("-"), s("回到导航首页"), s("刷新")}));
        action_named(*link, s("用外部浏览器打开"))->trigger();
        QCOMPARE(outside.count(), 1);
        QCOMPARE(outside.first().first().toString(), s("https://www.example.com/a"));
        action_named(*link, s("添加到分类…"))->trigger();
        QCOMPARE(add.first(), (QVariantList{s("https://www.example.com/a"), s("例子")}));

        std::unique_ptr<QMenu> untitled(view.build_context_menu(QUrl(s("https://www.example.com/b")), QString()));
        action_named(*untitled, s("添加到分类…"))->trigger();
        QCOMPARE(add.last(), (QVariantList{s("https://www.example.com/b"), s("https://www.example.com/b")}));

        std::unique_ptr<QMenu> elsewhere(view.build_context_menu(QUrl(), QString()));
        QCOMPARE(action_texts(*elsewhere), (QStringList{s("回到导航首页"), s("刷新")}));
        // Both arm the page, so that the home page or a reload is not sent outside.
        view.nav_page()->set_allow_once(false);
        action_named(*elsewhere, s("回到导航首页"))->trigger();
        QVERIFY(view.nav_page()->allow_once() || view.url() == QUrl(view.home_url()));
    }

    void persistent_profile_and_its_fallback()
    {
        QTemporaryDir dir;
        const QString profile_dir = dir.filePath(s("data/webengine"));
        {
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
            QCOMPARE(profile->httpCacheMaximumSize(), 134217728);
            QVERIFY(QFileInfo(profile_dir + s("/storage")).isDir());
        }
        // A directory that cannot be made: the default profile, and the error line.
        test::write_file(dir.filePath(s("file")), "not a directory");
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

        const auto run = [&view](const char* script) { view.page()->runJavaScript(QString::fromUtf8(script)); };
        run("document.getElementById('plain').click()");
        QTRY_VERIFY_WITH_TIMEOUT(outside.count() >= 1, 20000);
        QCOMPARE(outside.at(0).first().toString(), s("https://www.example.com/plain"));
        run("document.getElementById('blank').click()");
        QTRY_VERIFY_WITH_TIMEOUT(outside.count() >= 2, 20000);
        QCOMPARE(outside.at(1).first().toString(), s("https://www.example.org/blank"));
        run("document.getElementById('open').click()");
        QTRY_VERIFY_WITH_TIMEOUT(outside.count() >= 3, 20000);
        QCOMPARE(outside.at(2).first().toString(), s("https://www.example.net/popup"));
        // The view stayed on its page; the iframe was let in.
        QCOMPARE(view.url().toString(), home);
        QVERIFY(site.paths().contains(QByteArray("/frame")));
    }

    // ---- Panel B ----
    void lazy_creation_through_the_module()
    {
        test::TempDatabase db;
        PanelB panel(*db);
        // Missing module: the placeholder says why, and the next call tries again.
        set_nav_module_file(db.dir.filePath(s("missing/linkory_nav")));
        panel._ensure_nav_view(); // hidden: nothing happens
        QCOMPARE(placeholder_text(panel), s("正在加载网址导航…"));
        panel._ensure_nav_view(true);
        QVERIFY(!panel.nav_view);
        const QString text = placeholder_text(panel);
        QVERIFY2(text.startsWith(s("内嵌浏览器不可用：")), qPrintable(text));
        QVERIFY2(text.endsWith(s("\n默认首页 ") + panel._nav_home_url()), qPrintable(text));
        QVERIFY(panel._nav_home_url().endsWith(s("&source=software")));
        QCOMPARE(panel._nav_home_url(), panel.home_url() + s("&source=software"));

        set_nav_module_file(s(LINKORY_NAV_MODULE));
        panel._ensure_nav_view(true);
        QVERIFY(panel.nav_view);
        QCOMPARE(panel.nav_placeholder, panel.nav_view);
        QCOMPARE(panel.stack()->widget(0), panel.nav_view);
        QCOMPARE(panel.stack()->count(), 2);
        QWidget* first = panel.nav_view;
        panel._ensure_nav_view(true);
        QCOMPARE(panel.nav_view, first);

        // New size settings while the home page shows: the new home at once. (The
        // module has its own copy of the class: reach the view through its meta-object.)
        QCOMPARE(QByteArray(panel.nav_view->metaObject()->className()), QByteArray("linkory::NavWebView"));
        db->set_setting(s("nav_len"), s("1.2"));
        panel.refresh_nav_home();
        QCOMPARE(panel.nav_view->property("home_url").toString(), panel._nav_home_url());
        QVERIFY(panel._nav_home_url().contains(s("len=1.2")));
        QTRY_COMPARE(panel.nav_url(), panel._nav_home_url());
    }

    void link_opens_in_the_chosen_browser()
    {
        test::TempDatabase db;
        PanelB panel(*db);
        set_nav_module_file(s(LINKORY_NAV_MODULE));
        panel._ensure_nav_view(true);
        QVERIFY(panel.nav_view);
        QList<std::pair<QString, std::optional<qint64>>> opened;
        connect(&panel, &PanelB::open_url_requested, this,
                [&opened](const QString& url, std::optional<qint64> id) { opened.append({url, id}); });
        QVERIFY(QMetaObject::invokeMethod(panel.nav_view, "external_open", Q_ARG(QString, s("https://www.example.com/plain"))));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first, s("https://www.example.com/plain"));
        QVERIFY(!opened.first().second.has_value());
    }

    void saving_a_link()
    {
        test::TempDatabase db;
        PanelB panel(*db);
        const qint64 category = db->list_categories().first().value(s("id")).toLongLong();
        const auto count = [&db](qint64 id) { return db->list_bookmarks(id).size(); };

        // New address: added without a question.
        panel._save_nav_bookmark(category, s("例子"), s("https://www.example.com/"));
        QCOMPARE(count(category), 1);
        QVERIFY(message_box::answered().isEmpty());

        // Known address: asked first; No adds nothing, Yes adds another.
        message_box::set_next_answer(QMessageBox::No);
        panel._save_nav_bookmark(category, s("again"), s("https://www.example.com/"));
        QCOMPARE(count(category), 1);
        QCOMPARE(message_box::answered().last().title, s("网址已存在"));
        QCOMPARE(message_box::answered().last().text, s("「https://www.example.com/」已经在收藏里了，仍要再添加一条吗？"));
        message_box::set_next_answer(QMessageBox::Yes);
        panel._save_nav_bookmark(category, s("again"), s("https://www.example.com/"));
        QCOMPARE(count(category), 2);

        // The menu: every category, then "新建分类…".
        QStringList offered;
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
        panel._add_from_nav(s("https://new.example/"), s("新站"));
        QCOMPARE(offered.last(), s("新建分类…"));
        QCOMPARE(offered.at(offered.size() - 2), s("-"));
        const std::optional<Row> created = db->category_by_name(s("导航收藏"));
        QVERIFY(created);
        const QList<Row> saved = db->list_bookmarks(created->value(s("id")).toLongLong());
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().value(s("title")).toString(), s("新站"));

        // A name that exists: the warning, nothing added.
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        panel._add_from_nav(s("https://other.example/"), s("其他"));
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().first().title, s("提示"));
        QVERIFY(!db->url_exists(s("https://other.example/")));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    test::allow_web_engine_as_root();
    QApplication app(argc, argv);
    TestNav test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_nav.moc"
