#include "ui/app/app.h"

#include "core/backup/webdav_cli.h"
#include "core/tidy/link_check_cli.h"
#include "core/browsers/browsers.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "core/shell/single_instance.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "platform/platform.h"
#include "ui/app/application.h"
#include "ui/app/cli_commands.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/shell/icons.h"
#include "ui/shell/message_box.h"
#include "ui/shell/sync_tray.h"
#include "ui/shell/wheel_guard.h"
#include "ui/window/edge_window.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <string>

namespace linkory {

namespace {

using json = nlohmann::ordered_json;

void set_application_attributes(QApplication& app)
{
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationDisplayName(APP_TITLE);
    QApplication::setQuitOnLastWindowClosed(false);
    app.setWindowIcon(app_icon(64));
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
    std::unique_ptr<Application> application;
    EdgeWindow* window = nullptr;
    try {
        application = std::make_unique<Application>(db);
        window = &application->window();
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

// One WebDAV operation without a window; a sync goes through the running program when there is one.
int run_webdav_command_line(int argc, char** argv, const QString& argument)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(APP_NAME);
    if (argument == QLatin1String("--webdav-sync")) {
        if (const std::optional<int> status = ask_running_to_sync())
            return *status;
    }
    std::unique_ptr<Database> db = open_database_or_report(db_path(), FailureReport::StandardError);
    if (!db)
        return EXIT_DATABASE_UNAVAILABLE;
    // The command and what follows it (the fingerprint to trust).
    const QStringList arguments = QCoreApplication::arguments();
    return run_webdav_command(arguments.mid(std::max<qsizetype>(0, arguments.indexOf(argument))), *db);
}

// The dead-link check for scripts: no window, no running instance needed.
int run_check_links_command_line(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(APP_NAME);
    std::unique_ptr<Database> db = open_database_or_report(db_path(), FailureReport::StandardError);
    if (!db)
        return EXIT_DATABASE_UNAVAILABLE;
    return run_check_links_command(parse_command_line(QCoreApplication::arguments().mid(1)), *db);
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
    if (line.action == CliAction::check_links)
        return run_check_links_command_line(argc, argv);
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

    Application application(std::move(db));
    log::mark("edge_window");
    application.start(instance);
    log::mark("event_loop");
    return app.exec();
}

} // namespace linkory
