#include "ui/nav/nav_web.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineProfile>

namespace linkory {

// ---- NavWebPage ----

NavWebPage::NavWebPage(QWebEngineProfile* profile, bool allow_once, QObject* parent)
    : QWebEnginePage(profile ? profile : QWebEngineProfile::defaultProfile(), parent), m_allow_once(allow_once)
{
}

bool NavWebPage::_navigation_allowed(const QUrl& url, bool main_frame)
{
    if (!main_frame)
        return true;
    if (m_allow_once) {
        m_allow_once = false;
        return true;
    }
    const QString text = url.toString();
    if (text.isEmpty() || text.startsWith(QLatin1String("about:")) || text.startsWith(QLatin1String("data:")))
        return true;
    Q_EMIT external_open(text);
    return false;
}

bool NavWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame)
{
    return _navigation_allowed(url, is_main_frame);
}

NavWebPage* NavWebPage::_create_popup()
{
    // Never shown: its first navigation falls under the rule above and opens outside.
    auto* popup = new NavWebPage(profile(), false, this);
    connect(popup, &NavWebPage::external_open, this, &NavWebPage::external_open);
    m_popups.append(popup);
    while (m_popups.size() > MAX_POPUPS)
        m_popups.takeFirst()->deleteLater();
    return popup;
}

QWebEnginePage* NavWebPage::createWindow(WebWindowType) { return _create_popup(); }

// ---- NavWebView ----

NavWebView::NavWebView(QWidget* parent, const QString& home_url, const QString& profile_dir,
                       const QString& default_home_url)
    : QWebEngineView(parent), m_default_home(default_home_url)
{
    set_home_url(home_url);
    m_profile = build_profile(profile_dir);
    m_page = new NavWebPage(m_profile, true, this);
    connect(m_page, &NavWebPage::external_open, this, &NavWebView::external_open);
    setPage(m_page);
    connect(this, &QWebEngineView::loadStarted, this, [this]() {
        m_load_clock.start();
        qInfo("nav load start: %s", qUtf8Printable(url().toString()));
    });
    connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
        const double ms = m_load_clock.isValid() ? static_cast<double>(m_load_clock.nsecsElapsed()) / 1e6 : -1.0;
        qInfo("nav load finished: ok=%s %.0f ms", ok ? "True" : "False", ms);
    });
    load_home();
}

NavWebView::~NavWebView()
{
    // The page must go before the profile it uses, or the engine complains and leaks.
    delete m_page.data();
}

QWebEngineProfile* NavWebView::build_profile(const QString& profile_dir)
{
    const QString cache = profile_dir + QStringLiteral("/cache");
    const QString storage = profile_dir + QStringLiteral("/storage");
    if (profile_dir.isEmpty() || !QDir().mkpath(cache) || !QDir().mkpath(storage)) {
        qCritical("创建持久化 WebEngine Profile 失败，使用默认 Profile\n  cannot create %s",
                  qUtf8Printable(QDir::toNativeSeparators(profile_dir)));
        return nullptr;
    }
    auto* profile = new QWebEngineProfile(QStringLiteral("linkory-nav"), this);
    profile->setCachePath(cache);
    profile->setPersistentStoragePath(storage);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile->setHttpCacheMaximumSize(static_cast<int>(CACHE_BYTES));
    return profile;
}

void NavWebView::set_home_url(const QString& url) { m_home = url.isEmpty() ? m_default_home : url; }

void NavWebView::load_home(const QString& url)
{
    if (!m_page)
        return;
    m_page->set_allow_once(true);
    load(QUrl(url.isEmpty() ? m_home : url));
}

void NavWebView::release_page()
{
    if (m_page)
        m_page->deleteLater();
}

QMenu* NavWebView::build_context_menu(const QUrl& link, const QString& link_text)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (link.isValid() && !link.isEmpty()) {
        const QString address = link.toString();
        const QString title = link_text.trimmed().isEmpty() ? address : link_text.trimmed();
        connect(menu->addAction(QStringLiteral("用外部浏览器打开")), &QAction::triggered, this,
                [this, address]() { Q_EMIT external_open(address); });
        connect(menu->addAction(QStringLiteral("添加到分类…")), &QAction::triggered, this,
                [this, address, title]() { Q_EMIT add_requested(address, title); });
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("回到导航首页")), &QAction::triggered, this, [this]() { load_home(); });
    connect(menu->addAction(QStringLiteral("刷新")), &QAction::triggered, this, [this]() {
        // A reload is a main-frame request too: let it through instead of sending the page outside.
        if (m_page)
            m_page->set_allow_once(true);
        reload();
    });
    return menu;
}

void NavWebView::contextMenuEvent(QContextMenuEvent* event)
{
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    QMenu* menu = build_context_menu(request ? request->linkUrl() : QUrl(), request ? request->linkText() : QString());
    menu->popup(event->globalPos());
}

} // namespace linkory
