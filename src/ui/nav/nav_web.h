#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

class QMenu;
class QWebEngineProfile;

namespace linkory {

// A page that lets only its own home load: every other main-frame navigation,
// and every pop-up, is handed out as `external_open`.
class NavWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    static constexpr int MAX_POPUPS = 6;

    NavWebPage(QWebEngineProfile* profile, bool allow_once, QObject* parent = nullptr);

    void set_allow_once(bool allow) { m_allow_once = allow; }
    bool allow_once() const { return m_allow_once; }
    const QList<NavWebPage*>& popups() const { return m_popups; }

    // Reachable for tests; the engine calls them through the protected overrides.
    bool _navigation_allowed(const QUrl& url, bool main_frame);
    NavWebPage* _create_popup();

Q_SIGNALS:
    void external_open(const QString& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    bool m_allow_once;
    QList<NavWebPage*> m_popups;
};

// The embedded navigation page with its persistent profile.
class NavWebView : public QWebEngineView {
    Q_OBJECT
    Q_PROPERTY(QString home_url READ home_url)
public:
    static constexpr qint64 CACHE_BYTES = 134217728;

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

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWebEngineProfile* build_profile(const QString& profile_dir);

    QString m_default_home;
    QString m_home;
    QWebEngineProfile* m_profile = nullptr;
    QPointer<NavWebPage> m_page;
    QElapsedTimer m_load_clock;
};

} // namespace linkory
