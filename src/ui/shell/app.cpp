#include "ui/shell/app.h"

#include "core/backup/sync_scheduler.h"
#include "core/backup/webdav_cli.h"
#include "core/backup/webdav_scheduler.h"
#include "core/browsers/browser_detection.h"
#include "core/browsers/browsers.h"
#include "core/shell/blocking_call.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "core/shell/single_instance.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "platform/platform.h"
#include "ui/dialogs/dialog_opener.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/shell/cli_commands.h"
#include "ui/shell/guard.h"
#include "ui/shell/icons.h"
#include "ui/shell/message_box.h"
#include "ui/shell/sync_tray.h"
#include "ui/shell/wheel_guard.h"
#include "ui/window/edge_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QSaveFile>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <string>

namespace linkory {

namespace {

using json = nlohmann::ordered_json;

// The day's snapshot waits until start-up is over.
constexpr int SNAPSHOT_DELAY_MS = 3000;

void set_application_attributes(QApplication& app)
{
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationDisplayName(APP_TITLE);
    QApplication::setQuitOnLastWindowClosed(false);
    app.setWindowIcon(app_icon(64));
}

QSystemTrayIcon* create_tray(QApplication& app, EdgeWindow& window)
{
    auto* tray = new QSystemTrayIcon(app_icon(), &app);
    tray->setToolTip(APP_TITLE);
    DialogOpener* dialogs = window.dialogs();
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
    menu->addSeparator();
    menu->addAction(QStringLiteral("退出"), &window, guarded(&window, &EdgeWindow::quit_app));
    tray->setContextMenu(menu);
    QObject::connect(tray, &QSystemTrayIcon::activated, &window, [&window](QSystemTrayIcon::ActivationReason reason) {
        // A double click comes after the click of its first press: it only shows.
        if (reason == QSystemTrayIcon::Trigger)
            run_guarded(&window, [&window]() { window.toggle(); });
        else if (reason == QSystemTrayIcon::DoubleClick)
            run_guarded(&window, [&window]() { window.show_panel(); });
    });
    tray->show();
    return tray;
}

// Synchronisation between computers: its schedule, and its entry, tooltip and
// questions in the tray. Owned by the window, so it goes before the store closes.
void start_webdav_sync(Database& db, EdgeWindow& window, QSystemTrayIcon* tray)
{
    auto* scheduler = new WebDavSyncScheduler(db, snapshots_dir(), &window);
    auto* shown = new SyncTray(*scheduler, db, window, tray, scheduler);
    if (QMenu* menu = tray->contextMenu()) {
        auto* now = new QAction(QStringLiteral("立即同步"), menu);
        QObject::connect(now, &QAction::triggered, shown, guarded(&window, [shown]() { shown->sync_now(); }));
        // Beside the panel's entries, before the data's.
        const QList<QAction*> actions = menu->actions();
        const auto separator = std::find_if(actions.cbegin(), actions.cend(), [](QAction* a) { return a->isSeparator(); });
        menu->insertAction(separator == actions.cend() ? nullptr : *separator, now);
    }
    scheduler->start();
}

bool write_selftest_file(const json& record)
{
    QSaveFile file(selftest_path());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = record.dump(1, ' ', false);
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit())
        return false;
    make_file_private(selftest_path());
    return true;
}

// One line, items separated by ", " and keys by ": ".
std::string one_line(const json& record)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : record.items()) {
        if (!first)
            out += ", ";
        first = false;
        out += json(key).dump() + ": " + value.dump(-1, ' ', false);
    }
    return out + "}";
}

// How long the self-test lets the window and its page settle before it records
// them: six seconds, or LINKORY_SELFTEST_MS (0 to 60000) for tests that need less.
int selftest_wait_ms()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("LINKORY_SELFTEST_MS", &ok);
    return ok && ms >= 0 && ms <= 60000 ? ms : 6000;
}

int run_selftest(QApplication& app, Database& db)
{
    json record = json::object();
    record["nav_created"] = false;
    const QList<Browser> browsers = detect_browsers();
    std::unique_ptr<EdgeWindow> window;
    try {
        window = std::make_unique<EdgeWindow>(db);
        window->panel_a()->set_browsers(browsers);
        window->expand();
        window->panel_b()->show();
        window->panel_b()->show_category(-1);
    } catch (const std::exception& error) {
        record["error"] = std::string(dynamic_cast<const DbError*>(&error) ? "DbError" : "Error") + ": " + error.what();
        write_selftest_file(record);
        std::printf("%s\n", one_line(record).c_str());
        return 1;
    }
    QTimer::singleShot(selftest_wait_ms(), &app, [&]() {
        // The built-in page counts: it is the navigation page wherever no web view shows one.
        record["nav_created"] = window->panel_b()->nav_view != nullptr || window->panel_b()->nav_home != nullptr;
        if (window->panel_b()->nav_view) {
            try {
                record["url"] = window->panel_b()->nav_url().toStdString();
                record["title"] = window->panel_b()->nav_title().toStdString();
            } catch (const std::exception& error) {
                record["view_error"] = error.what();
            }
        }
        record["columns"] = db.columns();
        write_selftest_file(record);
        // exit, not quit: a quit asks the windows to close first, and the edge
        // window refuses when it is shown (started maximized, it holds the pointer).
        QCoreApplication::exit(0);
    });
    const int status = app.exec();
    std::printf("%s\n", one_line(record).c_str());
    std::fflush(stdout);
    return status;
}

QString database_failure_text(const QString& path, const QString& reason, const QString& snapshots)
{
    QString text = QStringLiteral("无法打开数据库：\n%1\n\n%2").arg(path, reason);
    if (const std::optional<SnapshotInfo> snapshot = newest_snapshot(snapshots)) {
        text += QStringLiteral("\n\n最新的自动快照是 %1 的：\n%2\n恢复方法：退出本程序，把这个快照文件复制到数据目录，"
                               "改名为 fav.db 覆盖原文件。")
                    .arg(snapshot->date.toString(QStringLiteral("yyyy-MM-dd")), snapshot->path);
    }
    return text;
}

// One WebDAV operation without a window and without asking a running instance.
int run_webdav_command_line(int argc, char** argv, const QString& argument)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(APP_NAME);
    std::unique_ptr<Database> db = open_database_or_report(db_path(), FailureReport::StandardError);
    if (!db)
        return EXIT_DATABASE_UNAVAILABLE;
    // The command and what follows it (the fingerprint to trust).
    const QStringList arguments = QCoreApplication::arguments();
    return run_webdav_command(arguments.mid(std::max<qsizetype>(0, arguments.indexOf(argument))), *db);
}

bool has_usable_display()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Qt 6 asks for the file dialog's type names ("Folder", "Drive", "%1 File") under
// a context of its own that its Chinese file does not have yet; the same texts
// are there under the file dialog's context, where Qt 5 asked for them.
class IconProviderTexts : public QTranslator {
public:
    explicit IconProviderTexts(const QTranslator& qt) : m_qt(qt) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        return m_qt.translate("QFileDialog", source, disambiguation, n);
    }

private:
    const QTranslator& m_qt;
};

} // namespace

bool install_qt_texts()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    static QTranslator qt;
    static IconProviderTexts icon_provider(qt);
    if (!qt.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        !qt.load(QStringLiteral("qtbase_zh_CN"), QCoreApplication::applicationDirPath() + QStringLiteral("/translations")))
        return false;
    QCoreApplication::installTranslator(&qt);
    QCoreApplication::installTranslator(&icon_provider);
    return true;
}

std::unique_ptr<Database> open_database_or_report(const QString& path, FailureReport report, QString* failure)
{
    try {
        return std::make_unique<Database>(path);
    } catch (const DbError& error) {
        const QString text =
            database_failure_text(path, error.message(), QDir(QFileInfo(path).path()).filePath(QStringLiteral("snapshots")));
        log::error(QStringLiteral("无法打开数据库：%1").arg(path), error.message());
        if (failure)
            *failure = text;
        if (report == FailureReport::Box) {
            message_box::critical(nullptr, QStringLiteral("无法打开数据库"), text);
        } else if (report == FailureReport::StandardError) {
            // Nobody could answer a box here: say it where it can be read.
            const QByteArray line = text.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        }
    }
    return nullptr;
}

int run_application(int argc, char** argv)
{
    // Answered before anything starts: no log, no window, no single-instance check.
    const CommandLine line = parse_command_line(command_line_arguments(argc, argv));
    if (const std::optional<int> status = answer_before_start(line))
        return *status;
    log::setup(log_path());
    if (line.action == CliAction::webdav)
        return run_webdav_command_line(argc, argv, line.command);
    if (is_store_action(line.action))
        return run_store_command_line(argc, argv);
    log::start_clock();
    make_data_dir_private();

    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    set_application_attributes(app);
    wheel_guard::install();
    // The style sheet waits for the first panel or dialog (style::install).
    if (!install_qt_texts())
        log::warning(QStringLiteral("找不到 Qt 的中文翻译 qtbase_zh_CN.qm，Qt 自带的文字（如输入框的右键菜单）将显示为英文"));
    log::mark("qapp");

    const bool selftest = line.action == CliAction::selftest;
    SingleInstance instance(single_instance_id());
    if (instance.notify_running()) {
        log::info(QStringLiteral("another instance is running; asked it to show its panel"));
        return 0;
    }
    log::mark("single_instance");

    QString failure;
    const FailureReport report = selftest              ? FailureReport::Text
                                 : has_usable_display() ? FailureReport::Box
                                                        : FailureReport::StandardError;
    std::unique_ptr<Database> db = open_database_or_report(db_path(), report, &failure);
    if (!db) {
        if (selftest) {
            // The self-test runs unattended: the reason goes into its record, no box waits.
            json record = json::object();
            record["nav_created"] = false;
            record["error"] = failure.toStdString();
            write_selftest_file(record);
            std::printf("%s\n", one_line(record).c_str());
            std::fflush(stdout);
        }
        return EXIT_DATABASE_UNAVAILABLE;
    }
    log::mark("database");

    if (selftest)
        return run_selftest(app, *db);

    EdgeWindow window(*db);
    log::mark("edge_window");

    window.panel_a()->set_browsers(cached_browsers(*db));
    log::mark("browsers_cached");
    window.browser_detection()->start();

    if (!instance.listen())
        log::info(QStringLiteral("single-instance server not listening: %1").arg(instance.server_name()));
    serve_store_commands(instance, *db, window);
    QObject::connect(&instance, &SingleInstance::show_requested, &window, [&window]() {
        log::info(QStringLiteral("show_panel requested by a second start"));
        run_guarded(&window, [&window]() { window.show_panel(); });
    });
    // The installer asks the running program to quit before it replaces its files.
    QObject::connect(&instance, &SingleInstance::quit_requested, &window, [&window]() {
        log::info(QStringLiteral("quit requested through the single-instance channel"));
        run_guarded(&window, [&window]() { window.quit_app(); });
    });
    log::mark("server");

    QSystemTrayIcon* tray = create_tray(app, window);
    log::mark("tray");
    start_webdav_sync(*db, window, tray);

    SnapshotScheduler snapshots(*db, snapshots_dir(), [] { return QDate::currentDate(); });
    QTimer::singleShot(SNAPSHOT_DELAY_MS, &snapshots, [&snapshots]() {
        blocking_call::run_when_idle(&snapshots, "snapshot", [&snapshots]() { snapshots.check(); });
    });

    // Automatic WebDAV backups; a failure is shown once until one goes through again.
    WebDavScheduler webdav(*db, [] { return QDateTime::currentDateTimeUtc(); });
    QObject::connect(&webdav, &WebDavScheduler::backup_failed, tray, [tray](const QString& message) {
        tray->showMessage(APP_TITLE, QStringLiteral("自动备份到 WebDAV 失败：%1\n稍后会自动重试。").arg(message),
                          QSystemTrayIcon::Warning);
    });

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&]() {
        tray->hide();
        if (BrowserDetectWorker* worker = window.browser_detection()->worker())
            worker->wait(1500);
        db->close();
    });
    log::mark("event_loop");
    return app.exec();
}

} // namespace linkory
