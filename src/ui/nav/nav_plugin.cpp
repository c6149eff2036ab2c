// The run-time module around the navigation view.
#include "ui/nav/nav_module.h"
#include "ui/nav/nav_web.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QObject>
#include <QWebEngineView>

namespace linkory {

namespace {

NavWebView* as_view(QWidget* view) { return qobject_cast<NavWebView*>(view); }

// The engine aborts the whole program when its helper process or resources are
// missing; find that out first and report it instead.
QString missing_engine_part()
{
    QString process = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (process.isEmpty()) {
#ifdef Q_OS_WIN
        process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess.exe");
#else
        process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
#endif
    }
    if (!QFileInfo(process).isExecutable())
        return QStringLiteral("找不到 QtWebEngineProcess（%1）").arg(process);
    return {};
}

} // namespace

class NavPlugin : public QObject, public NavModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID LINKORY_NAV_MODULE_IID)
    Q_INTERFACES(linkory::NavModule)

public:
    QWidget* create_view(QWidget* parent, const QString& home_url, const QString& default_home_url,
                         const QString& profile_dir, const Callbacks& callbacks, QString* error) override
    {
        const QString missing = missing_engine_part();
        if (!missing.isEmpty()) {
            if (error)
                *error = missing;
            return nullptr;
        }
        auto* view = new NavWebView(parent, home_url, profile_dir, default_home_url);
        if (callbacks.external_open)
            connect(view, &NavWebView::external_open, view, callbacks.external_open);
        if (callbacks.add_requested)
            connect(view, &NavWebView::add_requested, view, callbacks.add_requested);
        if (callbacks.load_result)
            connect(view, &NavWebView::load_result, view, callbacks.load_result);
        return view;
    }
    void set_home_url(QWidget* view, const QString& url) override
    {
        if (NavWebView* nav = as_view(view))
            nav->set_home_url(url);
    }
    void load_home(QWidget* view, const QString& url) override
    {
        if (NavWebView* nav = as_view(view))
            nav->load_home(url);
    }
    QString url(QWidget* view) override
    {
        NavWebView* nav = as_view(view);
        return nav ? nav->url().toString() : QString();
    }
    QString title(QWidget* view) override
    {
        NavWebView* nav = as_view(view);
        return nav ? nav->title() : QString();
    }
    void release_page(QWidget* view) override
    {
        if (NavWebView* nav = as_view(view))
            nav->release_page();
    }
};

} // namespace linkory

#include "nav_plugin.moc"
