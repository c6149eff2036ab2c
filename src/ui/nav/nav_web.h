#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWebEnginePage>
#include <QWebEngineView>

class QMenu;
class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace linkory {

// A page that lets only its own home load: every other main-frame navigation,
// and every pop-up, is handed out as `external_open` — only http and https, only
// shortly after the user's own input in the view, and only a few a second. The
// page's dialogs are never shown and its console reaches the log sparingly.
class NavWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    static constexpr int MAX_POPUPS = 6;
    // Input in the view this recent counts as the user's gesture.
    static constexpr qint64 GESTURE_MS = 1500;
    // At most this many outside opens in any second.
    static constexpr int OPENS_PER_SECOND = 3;
    // Page console: warnings and errors only, this many a minute, this long each.
    static constexpr int CONSOLE_LINES_PER_MINUTE = 5;
    static constexpr qsizetype CONSOLE_CHARS = 300;
    // Everything the page causes to be logged, together.
    static constexpr int LOG_LINES_PER_MINUTE = 12;

    NavWebPage(QWebEngineProfile* profile, bool allow_once, QObject* parent = nullptr);

    void set_allow_once(bool allow);
    bool allow_once() const { return m_allow_once; }
    const QList<NavWebPage*>& popups() const { return m_popups; }
    // A click or a key in the view: what the page asks for next may open outside.
    void note_user_input();

Q_SIGNALS:
    void external_open(const QString& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    friend class NavWebPageProbe; // the tests' way to the handlers below
    // The engine calls them through the protected overrides.
    bool _navigation_allowed(const QUrl& url, bool main_frame, NavigationType type = NavigationTypeOther);
    NavWebPage* _create_popup();
    // Hands `url` out when the rules allow it; false when refused.
    bool _open_outside(const QUrl& url);

    // The page whose user input and limits count: pop-ups share their opener's.
    NavWebPage* root();
    bool has_gesture() const;
    // False once the page has had its share of log lines this minute.
    bool may_log();
    void refuse(const QString& what, const QString& reason);
    // A main-frame load of ours was let in: its redirects may follow.
    void begin_load(const QUrl& url);
    void dialog_suppressed(const QString& kind, const QString& message);
    void on_loading_changed(const QWebEngineLoadingInfo& info);

    bool m_allow_once;
    // The allowed navigation is under way: its server redirects stay in the view.
    bool m_redirects_allowed = false;
    QUrl m_load_url;
    // Our load failed and the engine's error page shows it: asking for it again stays here.
    QUrl m_failed_url;
    NavWebPage* m_opener = nullptr;
    QList<NavWebPage*> m_popups;
    QElapsedTimer m_last_input;
    QElapsedTimer m_clock;
    QList<qint64> m_recent_opens;
    QList<qint64> m_recent_console;
    QList<qint64> m_recent_lines;
    int m_console_dropped = 0;
    // Logged once per page load: refusals, and each kind of script dialog.
    int m_refused = 0;
    QSet<QString> m_dialogs_logged;
};

// The embedded navigation page with its persistent profile.
class NavWebView : public QWebEngineView {
    Q_OBJECT
    Q_PROPERTY(QString home_url READ home_url)
public:
    static constexpr qint64 CACHE_BYTES = 134217728;
    // What the web content is told the user reads, whatever the system's language.
    static constexpr const char* LANGUAGE = "zh-CN";
    static constexpr const char* ACCEPT_LANGUAGE = "zh-CN,zh;q=0.9";

    // `profile_dir` holds "cache" and "storage"; an empty home means the default home.
    NavWebView(QWidget* parent, const QString& home_url, const QString& profile_dir,
               const QString& default_home_url);
    ~NavWebView() override;

    void set_home_url(const QString& url);
    const QString& home_url() const { return m_home; }
    void load_home(const QString& url = {});
    NavWebPage* nav_page() const { return m_page; }
    // The persistent profile; nullptr when the default profile is in use.
    QWebEngineProfile* persistent_profile() const { return m_profile; }
    // Schedules the page's deletion (at quit, before the profile goes).
    void release_page();

    // The context menu for a link (empty: none under the pointer).
    QMenu* build_context_menu(const QUrl& link, const QString& link_text);

Q_SIGNALS:
    void external_open(const QString& url);
    void add_requested(const QString& url, const QString& title);
    // A main-frame load ended: shown, or why not (a network error, an HTTP error
    // status, the engine's error page, its page process gone).
    void load_result(bool ok, const QString& failure);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWebEngineProfile* build_profile(const QString& profile_dir);
    static QString failure_of(const QWebEngineLoadingInfo& info);
    void on_loading_changed(const QWebEngineLoadingInfo& info);

    QString m_default_home;
    QString m_home;
    QWebEngineProfile* m_profile = nullptr;
    QPointer<NavWebPage> m_page;
    QElapsedTimer m_load_clock;
};

// Sets the web engine's language and a profile's Accept-Language, and switches
// off its handing of unknown schemes to the desktop. The language must be set
// before the engine starts, that is before the first profile exists.
void prepare_web_engine();
void configure_profile(QWebEngineProfile* profile);

} // namespace linkory
