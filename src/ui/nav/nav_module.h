#pragma once

// The navigation page's web view lives in a module loaded at run time, so that
// the program pays for the web engine only once the page is needed. This is all
// the panels know of it.

#include <QString>
#include <QtPlugin>
#include <functional>

class QWidget;

namespace linkory {

class NavModule {
public:
    virtual ~NavModule() = default;

    struct Callbacks {
        // An address to open outside the view, in the chosen browser.
        std::function<void(const QString& url)> external_open;
        // The user asked to save a link as a bookmark.
        std::function<void(const QString& url, const QString& title)> add_requested;
        // A load of the page ended: shown, or the reason it is not.
        std::function<void(bool ok, const QString& failure)> load_result;
    };

    // The view, loading `home_url`, with its persistent profile under `profile_dir`;
    // `default_home_url` stands in for an empty home. nullptr and the reason in
    // `error` when the web engine cannot run here.
    virtual QWidget* create_view(QWidget* parent, const QString& home_url, const QString& default_home_url,
                                 const QString& profile_dir, const Callbacks& callbacks, QString* error) = 0;
    virtual void set_home_url(QWidget* view, const QString& url) = 0;
    // Loads `url`, or the home address when empty, with the one-time allowance.
    virtual void load_home(QWidget* view, const QString& url = {}) = 0;
    virtual QString url(QWidget* view) = 0;
    virtual QString title(QWidget* view) = 0;
    // At quit: the page goes before its profile.
    virtual void release_page(QWidget* view) = 0;
};

} // namespace linkory

#define LINKORY_NAV_MODULE_IID "cn.linkory.Linkory.NavModule/2"
Q_DECLARE_INTERFACE(linkory::NavModule, LINKORY_NAV_MODULE_IID)
