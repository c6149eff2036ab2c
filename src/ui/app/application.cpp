#include "ui/app/application.h"

#include "core/backup/sync_scheduler.h"
#include "core/backup/webdav_scheduler.h"
#include "core/browsers/browser_detection.h"
#include "core/browsers/launcher.h"
#include "core/imports/sync_scheduler.h"
#include "core/shell/blocking_call.h"
#include "core/shell/config.h"
#include "core/shell/exit_deadline.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "core/shell/single_instance.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "platform/platform.h"
#include "ui/app/cli_commands.h"
#include "ui/dialogs/dialog_opener.h"
#include "ui/hotkey/address_capture.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/search/search_entry.h"
#include "ui/shell/guard.h"
#include "ui/shell/icons.h"
#include "ui/shell/message_box.h"
#include "ui/shell/metrics.h"
#include "ui/shell/notes.h"
#include "ui/shell/sync_tray.h"
#include "ui/window/edge_window.h"
#include "ui/window/float_button.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace linkory {

namespace {

// The day's snapshot waits until start-up is over.
constexpr int SNAPSHOT_DELAY_MS = 3000;

double elapsed_ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

} // namespace

Application::Application(Database& db, QObject* parent)
    : QObject(parent), m_db(db), m_window(std::make_unique<EdgeWindow>(db))
{
    watch_launch_failures();
    wire_dialogs();

    // Children of the window, as the rest: they go with it, before the store.
    m_sync = new SyncScheduler(m_db, m_window.get());
    connect(m_sync, &SyncScheduler::failed, this,
            [this](const QString& error) { show_note(m_window->button(), QStringLiteral("自动同步失败：") + error); });
    connect(m_sync, &SyncScheduler::added, this, [this](int count) {
        guarded(m_window.get(), [this, count]() {
            m_window->refresh_all();
            show_note(m_window->button(), QStringLiteral("自动同步完成，新增 %1 个网址").arg(count));
        })();
    });
    m_sync->apply_settings();

    m_detection = new BrowserDetection(m_db, m_window.get());
    connect(m_detection, &BrowserDetection::detected, m_window->panel_a(),
            guarded(m_window->panel_a(), &PanelA::set_browsers));

    wire_hotkeys();
    schedule_preload();
}

Application::Application(std::unique_ptr<Database> db, QObject* parent) : Application(*db, parent)
{
    m_owned_db = std::move(db);
}

Application::~Application() { platform::on_launch_failure({}); }

void Application::watch_launch_failures()
{
    // A launch that failed after it had started (the desktop's handler found no
    // program) is reported from another thread: it is said here, on this one.
    const QPointer<Application> self(this);
    platform::on_launch_failure([self](const std::string&, const std::string& target, int status) {
        QMetaObject::invokeMethod(
            qApp,
            [self, target, status]() {
                if (self)
                    run_guarded(&self->window(),
                                [&]() { self->on_launch_failed(QString::fromStdString(target), status); });
            },
            Qt::QueuedConnection);
    });
}

void Application::wire_dialogs()
{
    EdgeWindow* window = m_window.get();
    m_dialogs = new DialogOpener(m_db, window->panel_b()->unlocks(), window);
    connect(window->panel_a(), &PanelA::import_requested, window,
            guarded(window, [this]() { m_dialogs->import_bookmarks(); }));
    connect(window->panel_b(), &PanelB::settings_requested, window, guarded(window, [this]() { m_dialogs->settings(); }));
    connect(m_dialogs, &DialogOpener::data_changed, window, guarded(window, &EdgeWindow::refresh_all));
    connect(m_dialogs, &DialogOpener::settings_saved, this, guarded(window, [this]() { apply_settings(); }));
    connect(m_dialogs, &DialogOpener::quit_requested, window, &EdgeWindow::quit_app);
    // A tooltip shown while the dialog closes goes with it: a hotkey that could
    // not be registered is told once the dialog is gone.
    connect(m_dialogs, &DialogOpener::settings_closed, this, [this]() {
        if (!m_hotkey_failure.isEmpty())
            message_box::warning(m_window.get(), QStringLiteral("提示"), std::exchange(m_hotkey_failure, QString()));
    });
}

void Application::wire_hotkeys()
{
    EdgeWindow* window = m_window.get();
    m_search_entry = new SearchEntry(m_db, window, window->search_panel(), [window]() { return window->is_expanded(); });
    connect(m_search_entry, &SearchEntry::requested, window, guarded(window, &EdgeWindow::show_search));

    m_capture = new AddressCapture(m_db, window);
    m_capture->set_note_anchor(window->button());
    connect(m_capture, &AddressCapture::offering, window, guarded(window, &EdgeWindow::expand));
    connect(m_capture, &AddressCapture::bookmark_added, window, guarded(window, &EdgeWindow::refresh_all));
    apply_hotkeys();
}

void Application::schedule_preload()
{
    if (!settings::get<bool>(m_db, Setting::PreloadNav))
        return;
    PanelB* panel_b = m_window->panel_b();
    QTimer::singleShot(PRELOAD_DELAY_MS, panel_b, [panel_b]() {
        QElapsedTimer preload;
        preload.start();
        try {
            panel_b->preload_nav();
        } catch (const std::exception& error) {
            log::error(QStringLiteral("preload_nav 失败"), QString::fromUtf8(error.what()));
        }
        log::info(QStringLiteral("preload_nav 完成 +%1 ms").arg(QString::number(elapsed_ms(preload), 'f', 0)));
    });
}

void Application::on_launch_failed(const QString& target, int status)
{
    const QString reason = handler_failure_reason(status);
    log::error(QStringLiteral("无法打开"), QStringLiteral("%1：%2").arg(target, reason));
    message_box::warning(m_window->panel_a(), QStringLiteral("提示"), QStringLiteral("无法打开：%1").arg(reason));
}

void Application::apply_settings()
{
    m_window->apply_settings();
    const QString hotkey_failure = apply_hotkeys();
    if (m_dialogs->settings_open())
        m_hotkey_failure = hotkey_failure;
    m_sync->apply_settings();
}

QString Application::apply_hotkeys()
{
    QStringList failed;
    for (const QString& failure : {m_capture->apply_setting(), m_search_entry->apply_setting()}) {
        if (!failure.isEmpty())
            failed << failure;
    }
    const QString message = failed.join(QLatin1Char('\n'));
    if (!message.isEmpty() && !m_dialogs->settings_open())
        QToolTip::showText(QCursor::pos(), message, m_window->button());
    return message;
}

void Application::start(SingleInstance& instance)
{
    EdgeWindow& window = *m_window;
    window.panel_a()->set_browsers(cached_browsers(m_db));
    log::mark("browsers_cached");
    m_detection->start();

    if (!instance.listen())
        log::info(QStringLiteral("single-instance server not listening: %1").arg(instance.server_name()));
    serve_store_commands(instance, m_db, window);
    connect(&instance, &SingleInstance::show_requested, &window, [&window]() {
        log::info(QStringLiteral("show_panel requested by a second start"));
        run_guarded(&window, [&window]() { window.show_panel(); });
    });
    // The installer asks the running program to quit before it replaces its files.
    connect(&instance, &SingleInstance::quit_requested, &window, [&window]() {
        log::info(QStringLiteral("quit requested through the single-instance channel"));
        run_guarded(&window, [&window]() { window.quit_app(); });
    });
    log::mark("server");

    create_tray();
    log::mark("tray");

    start_schedules();
    serve_sync_command(instance, *m_webdav_sync);

    // Our threads end in order within one deadline; once the store is closed, a
    // wait still holding the process past it no longer keeps the process alive.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this]() {
        exit_deadline::arm();
        m_tray->hide();
        if (BrowserDetectWorker* worker = m_detection->worker())
            worker->wait(QDeadlineTimer(exit_deadline::remaining_ms()));
        m_db.close();
        exit_deadline::store_closed();
        // Windows: the rest of the clean-up is left to the system (a pipe's
        // cancelled read can hold the process there for minutes under wine).
        exit_deadline::finish(0);
    });
}

void Application::create_tray()
{
    EdgeWindow& window = *m_window;
    m_tray = std::make_unique<QSystemTrayIcon>(app_icon());
    QSystemTrayIcon* tray = m_tray.get();
    tray->setToolTip(APP_TITLE);
    DialogOpener* dialogs = m_dialogs;
    const auto open = [&window, dialogs](void (DialogOpener::*dialog)()) {
        return guarded(&window, [dialogs, dialog]() { (dialogs->*dialog)(); });
    };
    auto* menu = new QMenu(&window);
    menu->addAction(QStringLiteral("显示面板"), &window, guarded(&window, &EdgeWindow::show_panel));
    menu->addAction(QStringLiteral("设置…"), dialogs, open(&DialogOpener::settings));
    menu->addAction(QStringLiteral("搜索网址…"), &window, guarded(&window, [&window]() { window.show_search(); }));
    menu->addSeparator();
    menu->addAction(QStringLiteral("备份数据…"), dialogs, open(&DialogOpener::backup));
    menu->addAction(QStringLiteral("恢复数据…"), dialogs, open(&DialogOpener::restore));
    menu->addAction(QStringLiteral("导出为浏览器书签…"), dialogs, open(&DialogOpener::html_export));
    menu->addAction(QStringLiteral("整理书签…"), dialogs, open(&DialogOpener::tidy));
    menu->addSeparator();
    menu->addAction(QStringLiteral("退出"), &window, guarded(&window, &EdgeWindow::quit_app));
    tray->setContextMenu(menu);
    connect(tray, &QSystemTrayIcon::activated, &window, [&window](QSystemTrayIcon::ActivationReason reason) {
        // A double click comes after the click of its first press: it only shows.
        if (reason == QSystemTrayIcon::Trigger)
            run_guarded(&window, [&window]() { window.toggle(); });
        else if (reason == QSystemTrayIcon::DoubleClick)
            run_guarded(&window, [&window]() { window.show_panel(); });
    });
    tray->show();
}

void Application::start_schedules()
{
    m_snapshots = std::make_unique<SnapshotScheduler>(m_db, snapshots_dir(), [] { return QDate::currentDate(); });
    SnapshotScheduler* snapshots = m_snapshots.get();
    QTimer::singleShot(SNAPSHOT_DELAY_MS, snapshots, [snapshots]() {
        blocking_call::run_when_idle(snapshots, "snapshot", [snapshots]() { snapshots->check(); });
    });

    // Automatic WebDAV backups; a failure is shown once until one goes through again.
    m_webdav = std::make_unique<WebDavScheduler>(m_db, [] { return QDateTime::currentDateTimeUtc(); });
    QSystemTrayIcon* tray = m_tray.get();
    connect(m_webdav.get(), &WebDavScheduler::backup_failed, tray, [tray](const QString& message) {
        tray->showMessage(APP_TITLE, QStringLiteral("自动备份到 WebDAV 失败：%1\n稍后会自动重试。").arg(message),
                          QSystemTrayIcon::Warning);
    });
    start_webdav_sync();
}

// Synchronisation between computers: its schedule, and its entry, tooltip and
// questions in the tray.
void Application::start_webdav_sync()
{
    m_webdav_sync = std::make_unique<WebDavSyncScheduler>(m_db, snapshots_dir());
    WebDavSyncScheduler* scheduler = m_webdav_sync.get();
    EdgeWindow& window = *m_window;
    QSystemTrayIcon* tray = m_tray.get();
    auto* shown = new SyncTray(*scheduler, m_db, window, tray, scheduler);
    m_dialogs->set_webdav_sync(scheduler);
    if (QMenu* menu = tray->contextMenu()) {
        auto* now = new QAction(QStringLiteral("立即同步"), menu);
        connect(now, &QAction::triggered, shown, guarded(&window, [shown]() { shown->sync_now(); }));
        // Beside the panel's entries, before the data's.
        const QList<QAction*> actions = menu->actions();
        const auto separator = std::find_if(actions.cbegin(), actions.cend(), [](QAction* a) { return a->isSeparator(); });
        menu->insertAction(separator == actions.cend() ? nullptr : *separator, now);
    }
    scheduler->start();
}

} // namespace linkory
