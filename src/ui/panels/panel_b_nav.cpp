// Panel B's navigation page: the web view from the run-time module, and saving its links.
#include "ui/panels/panel_b.h"

#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/nav/nav_loader.h"
#include "ui/nav/nav_module.h"
#include "ui/shell/guard.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>

namespace linkory {

QString PanelB::home_url() const
{
    return nav_home_url(settings::get<double>(m_db, Setting::NavLen), settings::get<double>(m_db, Setting::NavWidth));
}

QString PanelB::_nav_home_url() const { return home_url() + QStringLiteral("&source=software"); }

void PanelB::refresh_nav_home()
{
    if (!nav_view || !m_nav_module)
        return;
    m_nav_module->set_home_url(nav_view, _nav_home_url());
    if (m_current == -1)
        m_nav_module->load_home(nav_view);
}

void PanelB::preload_nav() { _ensure_nav_view(true); }

void PanelB::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (auto* label = nav_placeholder->findChild<QLabel*>(QStringLiteral("navPlaceholderLabel")))
        label->show();
    // After the slide-out has started: the engine's start must not hold it up.
    if (m_current == -1)
        QTimer::singleShot(300, this, guarded(this, [this]() { _ensure_nav_view(); }));
}

void PanelB::_ensure_nav_view(bool force)
{
    if (nav_view)
        return;
    if (!force && !isVisible())
        return;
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
        view = m_nav_module->create_view(this, _nav_home_url(), NAV_HOME_URL(), webengine_dir(), callbacks, &error);
    }
    if (!view) {
        log::error(QStringLiteral("NavWebView 创建失败：") + error, details);
        if (auto* label = nav_placeholder->findChild<QLabel*>(QStringLiteral("navPlaceholderLabel")))
            label->setText(QStringLiteral("内嵌浏览器不可用：") + error + QStringLiteral("\n默认首页 ") + _nav_home_url());
        return;
    }
    log::info(QStringLiteral("NavWebView 创建完成 +%1 ms")
                  .arg(QString::number(static_cast<double>(clock.nsecsElapsed()) / 1e6, 'f', 0)));
    m_stack->insertWidget(0, view);
    m_stack->removeWidget(nav_placeholder);
    nav_placeholder->deleteLater();
    nav_placeholder = view;
    nav_view = view;
    if (m_current == -1)
        m_stack->setCurrentIndex(0);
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
    for (const Row& row : m_db.list_categories()) {
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        connect(menu.addAction(row.value(QStringLiteral("name")).toString()), &QAction::triggered, this,
                guarded(this, [this, id, title, url]() { _save_nav_bookmark(id, title, url); }));
    }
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
    if (m_db.url_exists(url) &&
        message_box::question(this, QStringLiteral("网址已存在"),
                              QStringLiteral("「%1」已经在收藏里了，仍要再添加一条吗？").arg(url)) != QMessageBox::Yes)
        return;
    if (m_db.add_bookmark(category_id, title, url, true))
        show_note(this, QStringLiteral("已添加到分类"));
    reload();
}

} // namespace linkory
