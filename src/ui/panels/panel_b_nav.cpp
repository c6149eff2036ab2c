// Panel B's navigation page: the built-in page, the web view from the run-time
// module for a set address, and saving their links.
#include "ui/panels/panel_b.h"

#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "core/store/db.h"
#include "core/store/most_opened.h"
#include "platform/platform.h"
#include "ui/dialogs/dialogs.h"
#include "ui/nav/nav_home.h"
#include "ui/nav/nav_loader.h"
#include "ui/nav/nav_module.h"
#include "ui/panels/category_menu.h"
#include "ui/shell/guard.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>

namespace linkory {

namespace {

// The engine's sandbox refuses the superuser and then ends the whole process;
// running so is allowed only where the user switched the sandbox off.
bool engine_refused_as_root()
{
    platform::Platform& system = platform::current();
    if (!system.runs_as_root())
        return false;
    const std::string disabled = system.environment("QTWEBENGINE_DISABLE_SANDBOX").value_or(std::string());
    const std::string flags = system.environment("QTWEBENGINE_CHROMIUM_FLAGS").value_or(std::string());
    return disabled.empty() && flags.find("--no-sandbox") == std::string::npos;
}

} // namespace

QString PanelB::home_url() const
{
    return nav_home_url(settings::get<double>(m_db, Setting::NavLen), settings::get<double>(m_db, Setting::NavWidth));
}

QString PanelB::_nav_home_url() const { return home_url() + QStringLiteral("&source=software"); }

QString PanelB::nav_address() const
{
    const QString own = settings::get<QString>(m_db, Setting::NavUrl).trimmed();
    if (!own.isEmpty())
        return own;
    // The variable points the maker's page at a site of one's own (a local one, for a test).
    if (SITE_BASE_URL != QStringLiteral(LINKORY_SITE_BASE_URL))
        return _nav_home_url();
    return {};
}

void PanelB::refresh_nav_home()
{
    const QString address = nav_address();
    m_nav_failed = false;
    if (nav_view && m_nav_module && !address.isEmpty()) {
        m_nav_module->set_home_url(nav_view, address);
        if (m_current == -1)
            m_nav_module->load_home(nav_view);
    }
    if (m_current == -1)
        _refresh_content();
}

void PanelB::preload_nav() { _ensure_nav_view(true); }

void PanelB::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_current != -1)
        return;
    // The built-in page costs little: it is there with the panel, not a moment later.
    if (nav_address().isEmpty())
        _show_nav_page();
    // After the slide-out has started: the engine's start must not hold it up.
    QTimer::singleShot(300, this, guarded(this, [this]() {
                           if (m_current != -1)
                               return;
                           // A page that could not be shown is tried again once per show; the
                           // built-in page stays until it has loaded.
                           if (m_nav_failed && nav_view && m_nav_module)
                               m_nav_module->load_home(nav_view);
                           _refresh_content();
                       }));
}

NavHome* PanelB::_ensure_nav_home()
{
    if (nav_home)
        return nav_home;
    QElapsedTimer clock;
    clock.start();
    nav_home = new NavHome(m_nav_page);
    connect(nav_home, &NavHome::open_requested, this, &PanelB::open_url_requested);
    connect(nav_home, &NavHome::add_requested, this, guarded(this, &PanelB::_add_from_nav));
    nav_home->set_engine(settings::get<QString>(m_db, Setting::NavEngine));
    connect(nav_home, &NavHome::engine_chosen, this, [this](const QString& name) {
        run_guarded(this, [this, name]() { settings::set(m_db, Setting::NavEngine, name); });
    });
    m_nav_layout->addWidget(nav_home);
    log::info(QStringLiteral("内置导航页创建完成 +%1 ms")
                  .arg(QString::number(static_cast<double>(clock.nsecsElapsed()) / 1e6, 'f', 0)));
    return nav_home;
}

void PanelB::_show_nav_page()
{
    const bool address = !nav_address().isEmpty();
    if (address && nav_view && !m_nav_failed) {
        m_nav_layout->setCurrentWidget(nav_view);
        return;
    }
    if (!nav_home && (!isVisible() || (address && !nav_view && !m_nav_failed)))
        return; // nobody sees it yet, or the web view's first try is still to come
    NavHome* home = _ensure_nav_home();
    home->set_most_opened(
        most_opened_bookmarks(m_db, [this](qint64 id) { return is_unlocked(id); }, NavHome::MOST_OPENED));
    home->set_fallback_note(address && m_nav_failed);
    m_nav_layout->setCurrentWidget(home);
}

bool PanelB::_ensure_nav_view(bool force)
{
    // Without an address a view made for an earlier one stays idle.
    const QString address = nav_address();
    if (address.isEmpty())
        return false;
    if (nav_view)
        return m_nav_module != nullptr;
    if (!force && !isVisible())
        return false;
    if (engine_refused_as_root()) {
        static bool logged = false;
        if (!logged)
            log::warning(QStringLiteral("以 root 身份运行且没有设置 QTWEBENGINE_DISABLE_SANDBOX：不载入网页引擎"
                                        "（它会结束整个程序），网址导航显示内置页面"));
        logged = true;
        m_nav_failed = true;
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QString error;
    QString details;
    m_nav_module = nav_module(&error, &details);
    QWidget* view = nullptr;
    if (m_nav_module) {
        NavModule::Callbacks callbacks;
        callbacks.external_open = [this](const QString& url) { Q_EMIT open_url_requested(url, std::nullopt); };
        callbacks.add_requested = [this](const QString& url, const QString& title) {
            run_guarded(this, [this, url, title]() { _add_from_nav(url, title); });
        };
        callbacks.load_result = [this](bool ok, const QString& failure) {
            run_guarded(this, [this, ok, failure]() { _on_nav_load(ok, failure); });
        };
        view = m_nav_module->create_view(m_nav_page, address, NAV_HOME_URL(), webengine_dir(), callbacks, &error);
    }
    if (!view) {
        log::error(QStringLiteral("NavWebView 创建失败：") + error, details);
        m_nav_failed = true;
        return false;
    }
    log::info(QStringLiteral("NavWebView 创建完成 +%1 ms")
                  .arg(QString::number(static_cast<double>(clock.nsecsElapsed()) / 1e6, 'f', 0)));
    nav_view = view;
    m_nav_failed = false;
    m_nav_layout->addWidget(view);
    if (m_current == -1)
        _show_nav_page();
    return true;
}

void PanelB::_on_nav_load(bool ok, const QString& failure)
{
    const bool was_failed = m_nav_failed;
    m_nav_failed = !ok;
    if (!ok && !was_failed)
        log::warning(QStringLiteral("网址导航页无法打开（%1），显示内置导航").arg(failure));
    if (ok != !was_failed && m_current == -1)
        _show_nav_page();
}

QString PanelB::nav_url() const { return nav_view && m_nav_module ? m_nav_module->url(nav_view) : QString(); }

QString PanelB::nav_title() const { return nav_view && m_nav_module ? m_nav_module->title(nav_view) : QString(); }

void PanelB::release_nav_page()
{
    if (nav_view && m_nav_module)
        m_nav_module->release_page(nav_view);
}

void PanelB::_add_from_nav(const QString& url, const QString& title)
{
    if (is_script_address(url)) {
        message_box::warning(this, QStringLiteral("提示"), SCRIPT_ADDRESS_REFUSED);
        return;
    }
    QMenu menu(this);
    category_menu::Options options;
    options.chosen = [this, title, url](qint64 id) {
        run_guarded(this, [this, id, title, url]() { _save_nav_bookmark(id, title, url); });
    };
    category_menu::fill(menu, list_category_entries(m_db), std::move(options));
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("新建分类…")), &QAction::triggered, this,
            guarded(this, [this, url, title]() { _new_category_then_save(url, title); }));
    modal::exec(menu, QCursor::pos());
}

void PanelB::_new_category_then_save(const QString& url, const QString& title)
{
    if (const std::optional<NewCategory> created = create_category_by_dialog(this, m_db))
        _save_nav_bookmark(created->id, title, url);
}

void PanelB::_save_nav_bookmark(qint64 category_id, const QString& title, const QString& url)
{
    if (m_db.url_exists(stored_url(url)) &&
        message_box::question(this, QStringLiteral("网址已存在"),
                              QStringLiteral("「%1」已经在收藏里了，仍要再添加一条吗？").arg(url)) != QMessageBox::Yes)
        return;
    if (m_db.add_bookmark(category_id, title, url, true))
        show_note(this, QStringLiteral("已添加到分类"));
    reload();
}

} // namespace linkory
