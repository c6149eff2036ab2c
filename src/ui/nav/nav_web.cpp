/*
 * Embeds a web page that stays on its home address and hands other web links to the outside. The
 * view builds the profile and the page, and arms a one-time permit before each load it starts
 * itself; the engine then asks the page whether a navigation may go on. A main-frame web address
 * that is neither permitted, a redirect of the permitted load nor a retry must pass checks of
 * recent input and rate before a signal carries it out through the view. Pop-ups share the input
 * time, open count and log budget of the page at the root of their opener chain.
 */
#include "ui/nav/nav_web.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace linkory {

namespace {

constexpr qint64 SECOND_MS = 1000;
constexpr qint64 MINUTE_MS = 60000;
constexpr qsizetype LOGGED_ADDRESS_CHARS = 300;

bool is_web(const QUrl& url)
{
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Page text for one log line: cut, with its line ends written out.
QString one_line(const QString& text, qsizetype limit)
{
    // The limit counts UTF-16 units, so the cut can fall inside a surrogate pair. With a limit of
    // 300 and an emoji starting at unit 300, its lone first half is dropped and 299 units remain.
    QString out = text.left(limit);
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    if (text.size() > limit)
        out += QStringLiteral("…");
    // Escaping comes after the cut, so the result can be longer than the limit: each line end
    // grows from one character to two.
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return out;
}

// Runs inside the page's base-class initialiser, so the language flag is in place before
// defaultProfile() can create the first profile.
QWebEngineProfile* engine_profile(QWebEngineProfile* profile)
{
    prepare_web_engine();
    return profile ? profile : QWebEngineProfile::defaultProfile();
}

// Drops the time stamps that have left the window.
void prune(QList<qint64>& stamps, qint64 now, qint64 window)
{
    // Stamps are appended in rising order, so the oldest is first and the loop can stop at the
    // first one still inside. With a window of 1000 and now at 5000, a stamp of 4000 goes and 4001
    // stays.
    while (!stamps.isEmpty() && now - stamps.first() >= window)
        stamps.removeFirst();
}

} // namespace

void prepare_web_engine()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // The engine's own pages (the offline page, for one) follow this, not the system locale.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // A language already given in the environment wins; otherwise ours is appended after a space,
    // keeping the other flags.
    if (!flags.contains("--lang=")) {
        flags += QByteArray(flags.isEmpty() ? "" : " ") + "--lang=" + NavWebView::LANGUAGE;
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}

void configure_profile(QWebEngineProfile* profile)
{
    profile->setHttpAcceptLanguage(QString::fromLatin1(NavWebView::ACCEPT_LANGUAGE));
    // Otherwise a link with a custom scheme, even inside a frame, goes to the desktop.
    profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

// ---- NavWebPage ----

NavWebPage::NavWebPage(QWebEngineProfile* profile, bool allow_once, QObject* parent)
    : QWebEnginePage(engine_profile(profile), parent), m_allow_once(allow_once)
{
    // The parameter hides the method of the same name and may be null; this->profile() is the
    // profile really in use, the default one included.
    configure_profile(this->profile());
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    m_clock.start();
    connect(this, &QWebEnginePage::loadingChanged, this, &NavWebPage::on_loading_changed);
}

// Arms or withdraws the permit for the next main-frame request. Arming also ends the redirect
// window of the earlier load; begin_load opens it again for the new one.
void NavWebPage::set_allow_once(bool allow)
{
    m_allow_once = allow;
    if (allow)
        m_redirects_allowed = false;
}

void NavWebPage::note_user_input() { root()->m_last_input.start(); }

NavWebPage* NavWebPage::root()
{
    NavWebPage* page = this;
    while (page->m_opener)
        page = page->m_opener;
    return page;
}

// The timer is invalid until the first input, so a page that acts on its own after loading has no
// gesture. The bound is inclusive: 1500 ms after a click still counts, 1501 ms does not.
bool NavWebPage::has_gesture() const { return m_last_input.isValid() && m_last_input.elapsed() <= GESTURE_MS; }

// True keeps the navigation in this page, false cancels it. The order of the cases matters: frames
// are settled first so that they can't use up the permit meant for the main frame.
bool NavWebPage::_navigation_allowed(const QUrl& url, bool main_frame, NavigationType type)
{
    const QString text = url.toString();
    if (!main_frame) {
        // Frames show web pages; anything else (a custom scheme above all) stays out.
        if (is_web(url) || text == QLatin1String("about:blank") || text == QLatin1String("about:srcdoc"))
            return true;
        root()->refuse(text, QStringLiteral("框架只能载入 http/https 地址"));
        return false;
    }
    // The permit is spent by the first main-frame request, whatever its address or type, and is
    // cleared before the load begins so that the next one is judged by the rules below.
    if (m_allow_once) {
        m_allow_once = false;
        begin_load(url);
        return true;
    }
    // A server redirect of the allowed load is the same navigation: it stays in the view.
    if (type == NavigationTypeRedirect && m_redirects_allowed) {
        if (is_web(url)) {
            // Follows the redirect, so that on_loading_changed compares the end of the load with
            // the address it finally reached.
            m_load_url = url;
            return true;
        }
        m_redirects_allowed = false;
        root()->refuse(text, QStringLiteral("重定向只能到 http/https 地址"));
        return false;
    }
    // A reload of the page shown; the error page's button asks for the failed address again
    // (as a link, to the engine).
    if (is_web(url) && ((type == NavigationTypeReload && (url == this->url() || url == requestedUrl())) ||
                        (!m_failed_url.isEmpty() && url == m_failed_url))) {
        begin_load(url);
        return true;
    }
    // Blank and inline documents load here without begin_load, so they leave the redirect window
    // and the refusal count as they were.
    if (text.isEmpty() || text.startsWith(QLatin1String("about:")) || text.startsWith(QLatin1String("data:")))
        return true;
    // Refused or handed out, the answer to the engine is the same: the view keeps the page it
    // shows.
    _open_outside(url);
    return false;
}

// A pop-up passes the request up to the root page, whose signal is the one the view listens to.
// Only a request that passes all the checks takes a place in the rate window: after opens at 0,
// 400 and 800 ms, one at 900 is refused, while one at 1000 passes because the first has expired.
bool NavWebPage::_open_outside(const QUrl& url)
{
    if (m_opener)
        return root()->_open_outside(url);
    const QString text = url.toString();
    if (!is_web(url)) {
        refuse(text, QStringLiteral("只有 http/https 地址可以用外部浏览器打开"));
        return false;
    }
    if (!has_gesture()) {
        refuse(text, QStringLiteral("不是用户点击或按键引起的"));
        return false;
    }
    const qint64 now = m_clock.elapsed();
    prune(m_recent_opens, now, SECOND_MS);
    if (m_recent_opens.size() >= OPENS_PER_SECOND) {
        refuse(text, QStringLiteral("一秒内的打开请求过多"));
        return false;
    }
    m_recent_opens.append(now);
    Q_EMIT external_open(text);
    return true;
}

// A true answer also books a line in the shared budget, so call it last, when the line is certain
// to be written.
bool NavWebPage::may_log()
{
    NavWebPage* first = root();
    const qint64 now = first->m_clock.elapsed();
    prune(first->m_recent_lines, now, MINUTE_MS);
    if (first->m_recent_lines.size() >= LOG_LINES_PER_MINUTE)
        return false;
    first->m_recent_lines.append(now);
    return true;
}

void NavWebPage::refuse(const QString& what, const QString& reason)
{
    // The count rises on every refusal, but the test for zero comes first, so repeats don't use up
    // log lines.
    if (m_refused++ == 0 && may_log())
        qWarning("网址导航页面的请求被拒绝（%s）：%s；本次载入之后的拒绝不再逐条记录", qUtf8Printable(reason),
                 qUtf8Printable(one_line(what, LOGGED_ADDRESS_CHARS)));
}

void NavWebPage::begin_load(const QUrl& url)
{
    // The first refusal had its own line, so a summary is due only from the second on. It has to
    // be written before the counter is reset below.
    if (m_refused > 1 && may_log())
        qInfo("网址导航页面上次载入期间共拒绝了 %d 个请求", m_refused);
    m_refused = 0;
    m_dialogs_logged.clear();
    m_redirects_allowed = true;
    m_load_url = url;
    m_failed_url.clear();
}

void NavWebPage::on_loading_changed(const QWebEngineLoadingInfo& info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    // A load cut short by a newer one can still report its end. Comparing addresses keeps that
    // report from closing the newer load's redirect window or being recorded as its failure.
    const bool ours = info.url() == m_load_url;
    // Once the allowed load has ended, later requests are the page's own, not its redirects.
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus || ours)
        m_redirects_allowed = false;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
        m_failed_url.clear();
    else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && ours)
        m_failed_url = info.url();
}

// The pop-up is a child of its opener and goes with it at the latest. Creating a seventh one
// schedules the oldest for deletion; deleteLater lets a handler of that page still on the stack
// return first.
NavWebPage* NavWebPage::_create_popup()
{
    // Never shown: its first navigation falls under the rule above and opens outside.
    auto* popup = new NavWebPage(profile(), false, this);
    popup->m_opener = this;
    m_popups.append(popup);
    while (m_popups.size() > MAX_POPUPS)
        m_popups.takeFirst()->deleteLater();
    return popup;
}

// Returning nullptr makes the engine open no window. The gesture is checked again in _open_outside
// once the pop-up asks for its address, so the input must still be recent then.
QWebEnginePage* NavWebPage::createWindow(WebWindowType)
{
    NavWebPage* first = root();
    if (!first->has_gesture()) {
        first->refuse(QStringLiteral("（新窗口）"), QStringLiteral("不是用户点击或按键引起的"));
        return nullptr;
    }
    return _create_popup();
}

void NavWebPage::dialog_suppressed(const QString& kind, const QString& message)
{
    NavWebPage* first = root();
    if (first->m_dialogs_logged.contains(kind))
        return;
    // The kind is marked even if the log budget is spent, so a script that loops over alert() gets
    // one attempt per load; begin_load clears the set.
    first->m_dialogs_logged.insert(kind);
    if (may_log())
        qInfo("网址导航页面的 %s 对话框没有显示（本次载入只记录一次）：%s", qUtf8Printable(kind),
          qUtf8Printable(one_line(message, CONSOLE_CHARS)));
}

void NavWebPage::javaScriptAlert(const QUrl&, const QString& message) { dialog_suppressed(QStringLiteral("alert"), message); }

// False answers the script as Cancel would. The leave-page question is recognised by its text,
// looked up in the engine's own translation context so that it also matches when a translation is
// installed.
bool NavWebPage::javaScriptConfirm(const QUrl&, const QString& message)
{
    // The engine asks whether to leave a page with a beforeunload handler this way:
    // the user's own navigation goes on.
    if (message == QCoreApplication::translate("QWebEnginePage", "Are you sure you want to leave this page? Changes "
                                                                 "that you made may not be saved.")) {
        dialog_suppressed(QStringLiteral("beforeunload"), QString());
        return true;
    }
    dialog_suppressed(QStringLiteral("confirm"), message);
    return false;
}

// False means cancelled, so the script receives null and the result string is left untouched.
bool NavWebPage::javaScriptPrompt(const QUrl&, const QString& message, const QString&, QString*)
{
    dialog_suppressed(QStringLiteral("prompt"), message);
    return false;
}

void NavWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                          const QString& source)
{
    if (level < WarningMessageLevel)
        return;
    NavWebPage* first = root();
    const qint64 now = first->m_clock.elapsed();
    prune(first->m_recent_console, now, MINUTE_MS);
    // The console's own limit is tested before the shared one, so a flood of messages stops at
    // five lines and leaves at least seven of the twelve a minute for refusals and dialogs.
    if (first->m_recent_console.size() >= CONSOLE_LINES_PER_MINUTE) {
        ++first->m_console_dropped;
        return;
    }
    if (!may_log()) {
        ++first->m_console_dropped;
        return;
    }
    first->m_recent_console.append(now);
    // The number of messages left out is reported with the next line that gets through, then
    // starts again from zero.
    const QString dropped =
        first->m_console_dropped ? QStringLiteral("（此前略去 %1 条）").arg(first->m_console_dropped) : QString();
    first->m_console_dropped = 0;
    qWarning("网址导航页面控制台%s：%s（%s:%d）%s", level == ErrorMessageLevel ? "错误" : "警告",
             qUtf8Printable(one_line(message, CONSOLE_CHARS)), qUtf8Printable(one_line(source, LOGGED_ADDRESS_CHARS)),
             line, qUtf8Printable(dropped));
}

bool NavWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame)
{
    return _navigation_allowed(url, is_main_frame, type);
}

// ---- NavWebView ----

NavWebView::NavWebView(QWidget* parent, const QString& home_url, const QString& profile_dir,
                       const QString& default_home_url)
    : QWebEngineView(parent), m_default_home(default_home_url)
{
    // The home address must be set before load_home() at the end of the constructor, which falls
    // back on it.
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
        // -1 marks a finish for which no start was seen.
        const double ms = m_load_clock.isValid() ? static_cast<double>(m_load_clock.nsecsElapsed()) / 1e6 : -1.0;
        qInfo("nav load finished: ok=%s %.0f ms", ok ? "True" : "False", ms);
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &NavWebView::on_loading_changed);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    Q_EMIT load_result(false, QStringLiteral("网页进程意外结束（%1）").arg(code));
            });
    // Comes last, so that the connections above already exist when the first load reports.
    load_home();
}

NavWebView::~NavWebView()
{
    // The page must go before the profile it uses, or the engine complains and leaks.
    delete m_page.data();
}

// Returns nullptr when the directories can't be made, and the page then falls back to the default
// profile. An empty directory is tested first, since the paths would otherwise become "/cache" and
// "/storage" at the file system's root.
QWebEngineProfile* NavWebView::build_profile(const QString& profile_dir)
{
    prepare_web_engine();
    const QString cache = profile_dir + QStringLiteral("/cache");
    const QString storage = profile_dir + QStringLiteral("/storage");
    if (profile_dir.isEmpty() || !QDir().mkpath(cache) || !QDir().mkpath(storage)) {
        qCritical("创建持久化 WebEngine Profile 失败，使用默认 Profile\n  cannot create %s",
                  qUtf8Printable(QDir::toNativeSeparators(profile_dir)));
        return nullptr;
    }
    // A named profile can keep its data on disk; one created without a name is off the record. The
    // view owns it, which is why the destructor deletes the page first.
    auto* profile = new QWebEngineProfile(QStringLiteral("linkory-nav"), this);
    profile->setCachePath(cache);
    profile->setPersistentStoragePath(storage);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile->setHttpCacheMaximumSize(static_cast<int>(CACHE_BYTES));
    configure_profile(profile);
    return profile;
}

// An empty result means success. An error status counts as a failure even if the server sent a
// page with it: a 404 gives "HTTP 404" whether the engine reports the load as failed or as
// succeeded.
QString NavWebView::failure_of(const QWebEngineLoadingInfo& info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
            return QStringLiteral("HTTP %1").arg(info.errorCode());
        return info.errorString().isEmpty() ? QStringLiteral("载入失败（%1）").arg(info.errorCode()) : info.errorString();
    }
    // An answer with an error status is shown as a page, but it is not the page.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400)
        return QStringLiteral("HTTP %1").arg(info.errorCode());
    if (info.isErrorPage())
        return QStringLiteral("载入失败");
    return {};
}

void NavWebView::on_loading_changed(const QWebEngineLoadingInfo& info)
{
    // A stopped load is neither shown nor failed, so no result is sent for it.
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus ||
        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus)
        return;
    const QString failure = failure_of(info);
    Q_EMIT load_result(failure.isEmpty(), failure);
}

void NavWebView::set_home_url(const QString& url) { m_home = url.isEmpty() ? m_default_home : url; }

void NavWebView::load_home(const QString& url)
{
    if (!m_page)
        return;
    // The permit must be armed before load(), or the page would treat the home address like any
    // other link and send it outside.
    m_page->set_allow_once(true);
    load(QUrl(url.isEmpty() ? m_home : url));
}

void NavWebView::release_page()
{
    // The deletion waits for the event loop. The guarded pointer turns null once it has happened,
    // so later calls and the destructor find no page.
    if (m_page)
        m_page->deleteLater();
}

// The menu deletes itself on closing. Its actions run after this method has returned, so the
// address and title are captured by value. A link without text takes its address as title.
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
    // Without a request from the engine the link is empty, and the menu has only its home and
    // reload entries.
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    QMenu* menu = build_context_menu(request ? request->linkUrl() : QUrl(), request ? request->linkText() : QString());
    menu->popup(event->globalPos());
}

bool NavWebView::event(QEvent* event)
{
    // The engine's input widget is a child of the view: watch it for the user's gestures.
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child && child->isWidgetType())
            child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool NavWebView::eventFilter(QObject* watched, QEvent* event)
{
    // Only presses, keys and touches count as gestures; moving or scrolling doesn't. The event is
    // noted and passed on, never consumed.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        if (m_page)
            m_page->note_user_input();
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

} // namespace linkory
