#include "ui/app/cli_commands.h"

#include "core/backup/sync_scheduler.h"
#include "core/backup/webdav_cli.h"
#include "core/shell/cli.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/single_instance.h"
#include "core/store/db.h"
#include "core/store/store_commands.h"
#include "platform/platform.h"
#include "ui/app/app.h"
#include "ui/shell/guard.h"
#include "ui/window/edge_window.h"

#include <QCoreApplication>

#include <cstdio>

namespace linkory {

namespace {

// Long enough for a running program that finishes a cloud request or an import first.
constexpr int ANSWER_WAIT_MS = 30000;
constexpr int CONNECT_WAIT_MS = 300;
// A sync has time limits of its own on each request; this only ends a wait on a program that hangs.
constexpr int SYNC_ANSWER_WAIT_MS = 15 * 60 * 1000;


StoreCommand store_command(const CommandLine& line)
{
    StoreCommand command;
    if (line.action == CliAction::add) {
        command.kind = StoreCommand::Kind::add;
        command.url = line.value(QStringLiteral("--add"));
        command.title = line.value(QStringLiteral("--title"));
        if (line.has(QStringLiteral("--category")))
            command.category = line.value(QStringLiteral("--category"));
    } else if (line.action == CliAction::remove) {
        command.kind = StoreCommand::Kind::remove;
        command.url = line.value(QStringLiteral("--delete"));
    } else if (line.action == CliAction::find_duplicates) {
        command.kind = StoreCommand::Kind::find_duplicates;
    }
    return command;
}

QString no_answer_text(SingleInstance::Reply::State state)
{
    if (state == SingleInstance::Reply::State::gone)
        return QStringLiteral("正在运行的%1没有回答就断开了（可能刚刚退出），请再试一次\n").arg(APP_TITLE);
    return QStringLiteral("正在运行的%1没有及时回答（可能正忙），请稍后再试\n").arg(APP_TITLE);
}

CommandAnswer ask_or_run(const StoreCommand& command)
{
    const QByteArray request = encode_command(command);
    if (request.size() > SingleInstance::MAX_COMMAND_SIZE)
        return {1, {}, QStringLiteral("网址或标题太长\n"), false};
    const SingleInstance::Reply reply = SingleInstance(single_instance_id()).ask(request, CONNECT_WAIT_MS, ANSWER_WAIT_MS);
    if (reply.state == SingleInstance::Reply::State::answered) {
        if (std::optional<CommandAnswer> answer = decode_answer(reply.answer))
            return *answer;
        return {1, {}, QStringLiteral("正在运行的%1的回答无法读取\n").arg(APP_TITLE), false};
    }
    if (reply.state != SingleInstance::Reply::State::not_running)
        return {1, {}, no_answer_text(reply.state), false};
    std::unique_ptr<Database> db = open_database_or_report(db_path(), FailureReport::StandardError);
    if (!db)
        return {EXIT_DATABASE_UNAVAILABLE, {}, {}, false};
    return run_store_command(*db, command);
}

CommandAnswer sync_answer(const WebDavSyncOutcome& outcome)
{
    const QString line = webdav_sync_console_line(outcome) + QLatin1Char('\n');
    return outcome.ok ? CommandAnswer{0, line, {}, false} : CommandAnswer{1, {}, line, false};
}

// Waits for the scheduler's next run to end and answers with it; a run under way
// when the request came may not hold what was changed just before: one more follows.
void answer_next_run(WebDavSyncScheduler& scheduler, const SingleInstance::DeferredReply& reply, bool again)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&scheduler, &WebDavSyncScheduler::finished, &scheduler,
                                   [&scheduler, reply, again, connection](const WebDavSyncOutcome& outcome) {
                                       QObject::disconnect(*connection);
                                       if (again) {
                                           answer_next_run(scheduler, reply, false);
                                       } else {
                                           reply(encode_answer(sync_answer(outcome)));
                                       }
                                   });
    // Refused at once (sync not set up, the server asked to wait): answered in the call.
    if (!again && !scheduler.running())
        scheduler.sync_now();
}

} // namespace

QByteArray sync_command_request() { return QByteArrayLiteral("{\"command\":\"webdav-sync\"}"); }

std::optional<int> ask_running_to_sync()
{
    const SingleInstance::Reply reply =
        SingleInstance(single_instance_id()).ask(sync_command_request(), CONNECT_WAIT_MS, SYNC_ANSWER_WAIT_MS);
    if (reply.state == SingleInstance::Reply::State::not_running)
        return std::nullopt;
    std::optional<CommandAnswer> answer;
    if (reply.state == SingleInstance::Reply::State::answered)
        answer = decode_answer(reply.answer);
    if (!answer) {
        answer = CommandAnswer{1, {}, reply.state == SingleInstance::Reply::State::answered
                                          ? QStringLiteral("正在运行的%1的回答无法读取\n").arg(APP_TITLE)
                                          : no_answer_text(reply.state),
                               false};
    }
    print_console(stdout, answer->out);
    print_console(stderr, answer->err);
    return answer->status;
}

void serve_sync_command(SingleInstance& instance, WebDavSyncScheduler& scheduler)
{
    instance.set_deferred_handler([&scheduler](const QByteArray& bytes, const SingleInstance::DeferredReply& reply) {
        if (bytes != sync_command_request())
            return false;
        log::info(QStringLiteral("command-line request webdav-sync"));
        answer_next_run(scheduler, reply, scheduler.running());
        return true;
    });
}

QStringList command_line_arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

std::optional<int> answer_before_start(const CommandLine& line)
{
    if (!line.error.isEmpty() || line.action != CliAction::start)
        platform::use_parent_console();
    if (!line.error.isEmpty()) {
        print_console(stderr, line.error + QStringLiteral("\n\n") + usage_text());
        return EXIT_USAGE;
    }
    if (line.action == CliAction::help) {
        print_console(stdout, usage_text());
        return 0;
    }
    if (line.action == CliAction::version) {
        print_console(stdout, QStringLiteral("%1 %2\n").arg(APP_TITLE, APP_VERSION));
        return 0;
    }
    return std::nullopt;
}

bool is_store_action(CliAction action)
{
    return action == CliAction::add || action == CliAction::list || action == CliAction::remove ||
           action == CliAction::find_duplicates;
}

int run_store_command_line(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(APP_NAME);
    // Read again from the application: on Windows it has the arguments in full Unicode.
    const CommandLine line = parse_command_line(QCoreApplication::arguments().mid(1));
    if (!line.error.isEmpty()) {
        print_console(stderr, line.error + QStringLiteral("\n\n") + usage_text());
        return EXIT_USAGE;
    }
    const CommandAnswer answer = ask_or_run(store_command(line));
    print_console(stdout, answer.out);
    print_console(stderr, answer.err);
    return answer.status;
}

void serve_store_commands(SingleInstance& instance, Database& db, EdgeWindow& window)
{
    instance.set_command_handler([&db, &window](const QByteArray& bytes) {
        const std::optional<StoreCommand> command = decode_command(bytes);
        if (!command)
            return encode_answer({1, {}, QStringLiteral("无法读取命令\n"), false});
        const CommandAnswer answer = run_store_command(db, *command);
        log::info(QStringLiteral("command-line request %1: status %2")
                      .arg(QLatin1String(command_name(command->kind)))
                      .arg(answer.status));
        if (answer.changed)
            run_guarded(&window, [&window]() { window.refresh_all(); });
        return encode_answer(answer);
    });
}

} // namespace linkory
