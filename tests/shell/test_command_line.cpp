// The command line for scripts and launchers: options the program does not know,
// and --add, --list and --delete with and without a running program.
#include "core/shell/blocking_call.h"
#include "core/shell/cli.h"
#include "core/shell/config.h"
#include "core/shell/single_instance.h"
#include "core/store/db.h"
#include "core/store/store_commands.h"
#include "ui/panels/bookmark_grid.h"
#include "ui/panels/panel_b.h"
#include "ui/app/cli_commands.h"
#include "ui/window/edge_window.h"

#include "support/test_support.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QtEndian>

using namespace linkory;
using test::s;

namespace {

// A private data directory and runtime directory for one test. Both are deleted with the object,
// so it must outlive the processes started with its environment.
struct Sandbox {
    QTemporaryDir data;
    QTemporaryDir runtime;
    // The XDG rules want a runtime directory that only its owner can enter, so the rights are set
    // explicitly.
    Sandbox() { QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

    // Starts from the environment of the test run, so that the program still finds its libraries,
    // and overrides only what would let it touch the user's data, a program already running, the
    // screen or real sites.
    QProcessEnvironment env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LINKORY_DATA_DIR"), data.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LINKORY_SITE_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
        return env;
    }
    QString db_file() const { return data.filePath(QStringLiteral("fav.db")); }
    // Reads the whole file anew on every call, which lets the QTRY macros poll it for lines the
    // program has yet to write.
    QString log() const { return QString::fromUtf8(test::read_file(data.filePath(QStringLiteral("linkory.log")))); }
};

// A status of -1 means that the program crashed or did not finish; what it returns itself is 0 or
// more.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs the built program to its end in the box and collects both outputs. It blocks without
// running the event loop of this thread, so it suits only commands that are answered by the child
// or by another process, not by a SingleInstance living here.
Run run(const Sandbox& box, const QStringList& args)
{
    QProcess process;
    process.setProcessEnvironment(box.env());
    process.start(QStringLiteral(LINKORY_EXECUTABLE), args);
    Run result;
    if (!process.waitForFinished(30000)) {
        // After the kill a second wait is needed, because a QProcess should not be destroyed while
        // its process is still there.
        process.kill();
        process.waitForFinished(5000);
        result.err = QStringLiteral("did not finish");
        return result;
    }
    // exitCode() means something only after a normal exit; a crash is mapped to -1 so that it
    // cannot pass for a status the test expects.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A normal category with two bookmarks, a locked one and a hidden one with one
// bookmark shown while it is locked; the same address in three of them.
void fill(const QString& path)
{
    // The Database is local, so the file is closed again before a test starts a program on it. Six
    // bookmarks are stored, with ids 1 to 6 in the order of the calls; find_duplicates_lines()
    // builds its dates on these ids.
    Database db(path);
    const qint64 first = db.list_categories().first().id;
    db.add_bookmark(first, s("示例"), QStringLiteral("https://example.com/"));
    db.add_bookmark(first, QString(), QStringLiteral("https://twice.example/"));
    const qint64 locked = db.add_category(s("私密"), KIND_LOCKED, QStringLiteral("pw"));
    db.add_bookmark(locked, s("秘密"), QStringLiteral("https://secret.example/"));
    db.add_bookmark(locked, QString(), QStringLiteral("https://twice.example/"));
    const qint64 hidden = db.add_category(s("隐藏"), KIND_HIDDEN, QStringLiteral("pw"));
    // The title ends in the right-to-left override character. It checks that --list writes it as
    // an escape, since printed raw it would turn round the text after it in a terminal.
    const qint64 shown = *db.add_bookmark(hidden, s("可见\u202e"), QStringLiteral("https://shown.example/"));
    db.set_hidden_flag(shown, true);
    db.add_bookmark(hidden, QString(), QStringLiteral("https://twice.example/"));
}

// What --list prints after fill(): three of the six bookmarks, category by category. The locked
// category is missing altogether, and the hidden one gives only its flagged entry. A bookmark
// without a title shows its address instead, and Chinese text stays as it is while the direction
// mark is escaped.
const QString DEFAULT_LIST = s("{\"category\":\"默认分类\",\"title\":\"示例\",\"url\":\"https://example.com/\"}\n"
                               "{\"category\":\"默认分类\",\"title\":\"https://twice.example/\",\"url\":\"https://twice.example/\"}\n"
                               "{\"category\":\"隐藏\",\"title\":\"可见\\u202e\",\"url\":\"https://shown.example/\"}\n");

// Counts in the stored data across all categories, locked and hidden ones too, so the tests can
// tell "not shown" from "not there". The address must match exactly.
int count_url(const QString& path, const QString& url)
{
    Database db(path);
    int count = 0;
    for (const Category& category : db.list_categories()) {
        // The comparison gives 0 or 1, which is added up directly.
        for (const BookmarkRow& row : db.list_bookmark_rows(category.id))
            count += row.url == url;
    }
    return count;
}

} // namespace

// Tests the command line at three depths: the parser and the encoding as plain calls, the built
// program as a child process in a Sandbox, and the channel between two instances inside this
// process. In the last case the asking side blocks and therefore runs on a thread of its own,
// while this thread keeps its event loop going to answer.
class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The enum travels as an int. Rows that expect an error carry a 0 here, which parsing()
        // does not compare.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList() << int(CliAction::start) << QString();
        // Options that Qt handles are let through without an error, whether the value is a
        // separate word or follows an equals sign.
        QTest::newRow("Qt's own options") << test::strings({"-platform", "offscreen", "--style=fusion", "-reverse"})
                                          << int(CliAction::start) << QString();
        // The word after an option is taken as its value even when it starts with dashes, so "--T"
        // is a title here and not an unknown option.
        QTest::newRow("add") << test::strings({"--add", "https://a.example/", "--category", "C", "--title", "--T"})
                             << int(CliAction::add) << QString();
        QTest::newRow("help wins") << test::strings({"--list", "--help"}) << int(CliAction::help) << QString();
        QTest::newRow("unknown") << test::strings({"--find-twins"}) << 0 << s("未知的选项：--find-twins");
        // Help wins over another command, but not over a mistake: the unknown option is still
        // reported.
        QTest::newRow("unknown after help") << test::strings({"--help", "--lsit"}) << 0 << s("未知的选项：--lsit");
        QTest::newRow("a bare word") << test::strings({"list"}) << 0 << s("多余的参数：list");
        QTest::newRow("value missing") << test::strings({"--add"}) << 0 << s("选项 --add 后面缺少 URL");
        QTest::newRow("title without add") << test::strings({"--list", "--title", "T"}) << 0
                                           << s("选项 --title 只能和 --add 一起用");
        QTest::newRow("two commands") << test::strings({"--list", "--delete", "x"}) << 0 << s("--list 和 --delete 不能一起用");
        QTest::newRow("twice") << test::strings({"--add", "a", "--add", "b"}) << 0 << s("选项 --add 给了不止一次");
    }

    void parsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, error);
        const CommandLine line = parse_command_line(arguments);
        QCOMPARE(line.error, error);
        if (error.isEmpty())
            QCOMPARE(int(line.action), action);
        // A row that parses to `add` has to use exactly this address and title, or these two
        // comparisons fail.
        if (line.action == CliAction::add) {
            QCOMPARE(line.value(QStringLiteral("--add")), QStringLiteral("https://a.example/"));
            QCOMPARE(line.value(QStringLiteral("--title")), QStringLiteral("--T"));
        }
    }

    // The usage lists every command of the table, and nothing of Qt's.
    void usage_lists_the_table()
    {
        const QString usage = usage_text();
        // Each listed option starts a line of the usage ("-sync" is also the end of "--webdav-sync").
        const QStringList lines = usage.split(QLatin1Char('\n'));
        // The check goes both ways: an option with a help text must be listed, and one whose help
        // is null must not be.
        for (const CliOption& option : cli_options()) {
            const QString name = QString::fromLatin1(option.name);
            const bool listed = std::any_of(lines.begin(), lines.end(), [&name](const QString& line) {
                const QString start = line.trimmed();
                // The name has to be the whole line or be followed by a space, so a longer option
                // that begins with the same letters does not count as this one.
                return start == name || start.startsWith(name + QLatin1Char(' '));
            });
            QVERIFY2(listed == (option.help != nullptr), option.name);
        }
    }

    void unknown_option_prints_usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("an option of another program") << test::strings({"--find-twins"});
        QTest::newRow("a typo") << test::strings({"--lsit"});
        // A valid command next to a mistyped option must not run; the whole line is refused.
        QTest::newRow("a typo beside a command") << test::strings({"--selftest", "--verison"});
        QTest::newRow("a bare word") << test::strings({"list"});
        QTest::newRow("a value missing") << test::strings({"--delete"});
    }

    void unknown_option_prints_usage()
    {
        QFETCH(QStringList, arguments);
        Sandbox box;
        const Run result = run(box, arguments);
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(s("用法：linkory")) && result.err.contains(QStringLiteral("--add URL")),
                 qPrintable(result.err));
        // The usage goes to the error output alone, so a script reading the normal output gets
        // nothing that it could take for a result.
        QVERIFY(result.out.isEmpty());
        // Nothing started: no database, no log.
        QVERIFY(!QFile::exists(box.db_file()));
        QVERIFY(!QFile::exists(box.data.filePath(QStringLiteral("linkory.log"))));
    }

    void store_commands_without_a_running_program()
    {
        Sandbox box;
        fill(box.db_file());
        Run result = run(box, {QStringLiteral("--list")});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, DEFAULT_LIST);

        result = run(box, {QStringLiteral("--add"), QStringLiteral(" https://new.example/ "), QStringLiteral("--title"), s("新的")});
        QCOMPARE(result.status, 0);
        // The blanks around the address are gone, and without --category the bookmark lands in the
        // first category.
        QCOMPARE(result.out, s("已添加到「默认分类」：https://new.example/\n"));
        result = run(box, {QStringLiteral("--add"), QStringLiteral("https://in.example/"), QStringLiteral("--category"), s("隐藏")});
        QCOMPARE(result.status, 0);
        result = run(box, {QStringLiteral("--list")});
        // The new line belongs behind the other entries of the default category and before the
        // hidden one, so the expected text is the old list cut at the hidden category with the
        // line put in between. The address added to the hidden category does not appear.
        QCOMPARE(result.out, DEFAULT_LIST.left(DEFAULT_LIST.indexOf(s("{\"category\":\"隐藏\""))) +
                                 s("{\"category\":\"默认分类\",\"title\":\"新的\",\"url\":\"https://new.example/\"}\n") +
                                 DEFAULT_LIST.mid(DEFAULT_LIST.indexOf(s("{\"category\":\"隐藏\""))));
        QCOMPARE(count_url(box.db_file(), QStringLiteral("https://in.example/")), 1); // stored, not shown while locked

        result = run(box, {QStringLiteral("--add"), QStringLiteral("https://x.example/"), QStringLiteral("--category"), s("没有")});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.err, s("没有名为「没有」的分类\n"));
        result = run(box, {QStringLiteral("--add"), QStringLiteral(" javascript:alert(1)")});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.err, s("不能保存脚本地址（javascript:、vbscript:、data:）\n"));

        // Refused alike with or without a running program: beyond what its channel reads.
        result = run(box, {QStringLiteral("--add"), QStringLiteral("https://long.example/") + QString(70000, QLatin1Char('a'))});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.err, s("网址或标题太长\n"));

        // Only what is shown while nothing is unlocked is deleted.
        result = run(box, {QStringLiteral("--delete"), QStringLiteral("https://twice.example/")});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, s("已删除 1 个网址：https://twice.example/\n"));
        // The address was stored three times: the visible copy is deleted, and those in the locked
        // and the hidden category remain.
        QCOMPARE(count_url(box.db_file(), QStringLiteral("https://twice.example/")), 2);
        result = run(box, {QStringLiteral("--delete"), QStringLiteral("https://secret.example/")});
        QCOMPARE(result.status, 1);
        // The answer is the same as for an address that does not exist, so the locked bookmark is
        // not given away; the count below shows that it is still stored.
        QVERIFY2(result.err.startsWith(s("没有地址是 https://secret.example/ 的网址")), qPrintable(result.err));
        QCOMPARE(count_url(box.db_file(), QStringLiteral("https://secret.example/")), 1);
        result = run(box, {QStringLiteral("--delete"), QStringLiteral("https://example.com")}); // exactly as stored
        QCOMPARE(result.status, 1);
    }

    // Groups of the same page as JSON lines, read-only, of what is shown while nothing is unlocked.
    void find_duplicates_lines()
    {
        Sandbox box;
        fill(box.db_file());
        {
            // Lives in a block of its own, so that the database is closed before the bytes of the
            // file are read and the program opens it.
            Database db(box.db_file());
            const qint64 first = db.list_categories().first().id;
            const qint64 locked = db.category_by_name(s("私密"))->id;
            db.add_bookmark(first, s("大写"), QStringLiteral("HTTPS://EXAMPLE.com"));
            db.add_bookmark(first, s("跟踪"), QStringLiteral("https://www.example.com/?utm_source=x"));
            db.add_bookmark(locked, s("锁住"), QStringLiteral("https://example.com:443/"));
            QSqlQuery query(db.connection());
            // Makes the dates predictable by building the day from the id: id 7 becomes
            // 2025-01-07. With fill() there are nine bookmarks by now, and a tenth would give the
            // invalid day 010.
            QVERIFY(query.exec(QStringLiteral("UPDATE bookmarks SET created_at = '2025-01-0' || id || ' 08:00:00'")));
            QVERIFY(query.exec(QStringLiteral("UPDATE bookmarks SET last_open_at = '2026-02-03 04:05:06' WHERE title = '跟踪'")));
        }
        const QByteArray before = test::read_file(box.db_file());
        const Run result = run(box, {QStringLiteral("--find-duplicates")});
        QCOMPARE(result.status, 0);
        const QString same = s("{\"category\":\"默认分类\",\"title\":\"示例\",\"url\":\"https://example.com/\",\"added\":"
                               "\"2025-01-01 08:00:00\",\"last_opened\":null}");
        const QString upper = s("{\"category\":\"默认分类\",\"title\":\"大写\",\"url\":\"HTTPS://EXAMPLE.com\",\"added\":"
                                "\"2025-01-07 08:00:00\",\"last_opened\":null}");
        const QString tracked = s("{\"category\":\"默认分类\",\"title\":\"跟踪\",\"url\":\"https://www.example.com/?utm_source=x\","
                                  "\"added\":\"2025-01-08 08:00:00\",\"last_opened\":\"2026-02-03 04:05:06\"}");
        // The similar group repeats the two members of the same group and adds the tracked one.
        // The address stored three times forms no group, since only one copy of it is visible.
        QCOMPARE(result.out, s("{\"kind\":\"same\",\"bookmarks\":[") + same + QLatin1Char(',') + upper + s("]}\n") +
                                 s("{\"kind\":\"similar\",\"bookmarks\":[") + same + QLatin1Char(',') + upper +
                                 QLatin1Char(',') + tracked + s("]}\n"));
        // Finding duplicates must leave the file unchanged to the byte.
        QCOMPARE(test::read_file(box.db_file()), before);
        QCOMPARE(run(box, {QStringLiteral("--find-duplicates"), QStringLiteral("--title"), QStringLiteral("x")}).status, EXIT_USAGE);
    }

    void store_commands_through_the_running_program()
    {
        Sandbox box;
        fill(box.db_file());
        // Declared after the box, so a check that fails and returns early first destroys the
        // QProcess, which kills the program, and only then removes the directories.
        QProcess program;
        program.setProcessEnvironment(box.env());
        program.start(QStringLiteral(LINKORY_EXECUTABLE), QStringList());
        QVERIFY(program.waitForStarted());
        // waitForStarted() only tells that the process exists. The commands below must find a
        // program that is already answering, so the test waits for the log line of its event loop.
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("startup event_loop")), 20000);

        Run result = run(box, {QStringLiteral("--add"), QStringLiteral("https://live.example/"), QStringLiteral("--category"), s("私密")});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, s("已添加到「私密」：https://live.example/\n"));
        // Shows that the running program did the work, and not the short-lived process that was
        // started with the command.
        QTRY_VERIFY(box.log().contains(QStringLiteral("command-line request add: status 0")));
        result = run(box, {QStringLiteral("--add"), QStringLiteral("https://open.example/")});
        QCOMPARE(result.status, 0);
        result = run(box, {QStringLiteral("--list")});
        QCOMPARE(result.status, 0);
        QVERIFY2(result.out.contains(QStringLiteral("\"url\":\"https://open.example/\"}\n")), qPrintable(result.out));
        // The first address went into the locked category: adding to it works without unlocking,
        // but listing does not show it.
        QVERIFY(!result.out.contains(QStringLiteral("live.example")));
        QVERIFY(box.log().contains(QStringLiteral("command-line request list: status 0")));
        result = run(box, {QStringLiteral("--find-duplicates")});
        QCOMPARE(result.status, 0);
        QVERIFY2(result.out.isEmpty(), qPrintable(result.out)); // the address stored thrice is twice locked away
        QVERIFY(box.log().contains(QStringLiteral("command-line request find-duplicates: status 0")));
        result = run(box, {QStringLiteral("--delete"), QStringLiteral("https://open.example/")});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, s("已删除 1 个网址：https://open.example/\n"));
        result = run(box, {QStringLiteral("--delete"), QStringLiteral("https://open.example/")});
        // The second delete finds nothing any more, and the failure is passed back through the
        // channel as the exit status.
        QCOMPARE(result.status, 1);
        QVERIFY(box.log().contains(QStringLiteral("command-line request delete: status 1")));
        QVERIFY(program.state() == QProcess::Running);

        // The quit request is sent from this process, which therefore needs the directories of the
        // box for a moment. They are unset before the result is checked, because a failing QVERIFY
        // leaves the function at once.
        qputenv("XDG_RUNTIME_DIR", box.runtime.path().toUtf8());
        qputenv("LINKORY_DATA_DIR", box.data.path().toUtf8());
        const bool asked = SingleInstance(single_instance_id()).notify_running(300, SingleInstance::QUIT_REQUEST);
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("LINKORY_DATA_DIR");
        QVERIFY(asked);
        // The counts below are taken after the program has ended, so they see what it left on
        // disk.
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(count_url(box.db_file(), QStringLiteral("https://live.example/")), 1);
        QCOMPARE(count_url(box.db_file(), QStringLiteral("https://open.example/")), 0);
        // None of them showed the panel as a second start does.
        QVERIFY(!box.log().contains(QStringLiteral("show_panel requested")));
    }

    // The channel: a command is answered by the handler; one beyond the size
    // limit, or cut short, is dropped without an answer and without a "show".
    void channel_commands()
    {
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        SingleInstance running(QStringLiteral("Test.Commands"));
        QVERIFY(running.listen());
        QList<QByteArray> seen;
        // Throws before the command is recorded, so "boom" does not appear in `seen` later on.
        running.set_command_handler([&seen](const QByteArray& command) {
            if (command == "boom")
                throw std::runtime_error("handler failed");
            seen.append(command);
            return QByteArray("answer to ") + command;
        });
        QSignalSpy shows(&running, &SingleInstance::show_requested);
        // Written by the asking thread and read here only after that thread has finished, so no
        // lock is needed.
        SingleInstance::Reply reply;
        // The asker blocks; the running side answers on this thread, so ask from another.
        QThread* asker = QThread::create([&reply]() {
            reply = SingleInstance(QStringLiteral("Test.Commands")).ask("{\"command\":\"list\"}", 1000, 5000);
        });
        asker->start();
        // The repeated check runs the event loop, which is what lets `running` read and answer. A
        // plain wait() on the thread would hold up both sides until the asker's time ran out.
        QTRY_VERIFY(asker->isFinished());
        delete asker;
        QCOMPARE(int(reply.state), int(SingleInstance::Reply::State::answered));
        QCOMPARE(reply.answer, QByteArray("answer to {\"command\":\"list\"}"));
        // The program closes the connection without an answer: not said as a wait that ran out.
        asker = QThread::create([&reply]() { reply = SingleInstance(QStringLiteral("Test.Commands")).ask("boom", 1000, 5000); });
        asker->start();
        QTRY_VERIFY(asker->isFinished());
        delete asker;
        QCOMPARE(int(reply.state), int(SingleInstance::Reply::State::gone));

        // The first size is one byte over the limit. The second is allowed but announces 10 bytes
        // where only the 3 of "abc" follow, so the request stays incomplete.
        for (const quint32 size : {quint32(SingleInstance::MAX_COMMAND_SIZE + 1), quint32(10)}) {
            QLocalSocket peer;
            peer.connectToServer(running.server_name());
            QVERIFY(peer.waitForConnected(1000));
            QByteArray header(4, '\0');
            qToBigEndian(size, header.data());
            // A command on the wire is the request word, four bytes of length with the highest
            // first, and then the body.
            peer.write(QByteArray(SingleInstance::COMMAND_REQUEST) + header + "abc");
            QVERIFY(peer.waitForBytesWritten(1000));
            // The running side has to close the connection itself; three times its own waiting
            // time leaves room for a slow machine.
            QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, SingleInstance::REQUEST_WAIT_MS * 3);
            QCOMPARE(peer.readAll(), QByteArray());
        }
        // Only the list command was recorded: "boom" threw, and the two broken requests did not
        // reach the handler.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(shows.count(), 0);

        // During a blocking call the command waits; an asker that gave up meanwhile
        // has been told nothing was done, and nothing is.
        bool ran_while_blocked = false;
        // Replaces the throwing handler. The flag is only ever switched on, so a single command
        // handled during a blocking call is enough to fail the check at the end.
        running.set_command_handler([&seen, &ran_while_blocked](const QByteArray& command) {
            ran_while_blocked |= blocking_call::active();
            seen.append(command);
            return QByteArray("answer to ") + command;
        });
        // The command is captured by value because the thread may run after this call has
        // returned. The result is a reference and must outlive the thread, so callers wait for the
        // end of the thread, which they also have to delete.
        const auto ask_on_thread = [](const QByteArray& command, int wait_ms, SingleInstance::Reply& result) {
            QThread* thread = QThread::create([command, wait_ms, &result]() {
                result = SingleInstance(QStringLiteral("Test.Commands")).ask(command, 1000, wait_ms);
            });
            thread->start();
            return thread;
        };
        // True once the one open connection has no unread bytes left. Only then is it certain that
        // the command reached the running side and is being held back there, rather than still
        // being on its way.
        const auto request_read = [&running]() {
            const QList<QLocalSocket*> connections = running.findChildren<QLocalSocket*>();
            return connections.size() == 1 && connections.first()->bytesAvailable() == 0;
        };
        // In the first round the blocking call ends as soon as the request is read, well within
        // the asker's 10 seconds, so an answer comes. In the second the asker gives up after 300
        // ms while the call is still going on.
        for (const bool waits : {true, false}) {
            std::optional<blocking_call::Scope> blocking(std::in_place);
            QThread* later = ask_on_thread(waits ? "waits" : "gives up", waits ? 10000 : 300, reply);
            QTRY_VERIFY(request_read());
            if (waits)
                blocking.reset();
            QTRY_VERIFY(later->isFinished());
            delete later;
            // Does nothing in the first round, where the scope has already ended. In the second it
            // ends the blocking call only now, after the asker has left, which is when the held
            // command would run if it were not dropped.
            blocking.reset();
            QCOMPARE(int(reply.state),
                     int(waits ? SingleInstance::Reply::State::answered : SingleInstance::Reply::State::no_answer));
        }
        // Deferred work has had its turn before a later request is read.
        QThread* after = ask_on_thread("after", 5000, reply);
        QTRY_VERIFY(after->isFinished());
        delete after;
        QCOMPARE(reply.answer, QByteArray("answer to after"));
        // "gives up" is missing although it was read. The "after" request makes this check
        // meaningful, as a command that was merely late would have been recorded before it.
        QCOMPARE(seen, (QList<QByteArray>{"{\"command\":\"list\"}", "waits", "after"}));
        QVERIFY(!ran_while_blocked);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // What the running program does with a command: its panels show the change.
    void running_program_reloads_its_panels()
    {
        test::TempDatabase db;
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        EdgeWindow window(*db);
        // The panel has to show the category before the commands arrive, as the test is about rows
        // that are already on the screen.
        window.panel_b()->show_category(db->list_categories().first().id);
        QVERIFY(window.panel_b()->grid()->rows().isEmpty());
        SingleInstance running(QStringLiteral("Test.Panels"));
        QVERIFY(running.listen());
        serve_store_commands(running, *db, window);
        // Sends one command from a second thread and keeps this thread's event loop running until
        // the answer is there. The result stays empty if the reply cannot be decoded.
        const auto ask = [](const StoreCommand& command) -> std::optional<CommandAnswer> {
            std::optional<CommandAnswer> answer;
            QThread* asker = QThread::create([&answer, command]() {
                const SingleInstance::Reply reply =
                    SingleInstance(QStringLiteral("Test.Panels")).ask(encode_command(command), 1000, 5000);
                answer = decode_answer(reply.answer);
            });
            asker->start();
            // The answer is given on this thread.
            if (!QTest::qWaitFor([asker]() { return asker->isFinished(); }, 10000))
                asker->wait();
            // The thread must have finished by now, as Qt aborts the program when a running
            // QThread is deleted, and the thread writes to a local of this function. That is why a
            // wait that ran out is followed by a blocking one.
            delete asker;
            return answer;
        };
        // Without a category the bookmark goes to the first one, which is the one the panel shows.
        std::optional<CommandAnswer> answer =
            ask({StoreCommand::Kind::add, QStringLiteral("https://panel.example/"), s("面板"), std::nullopt});
        QVERIFY(answer && answer->status == 0);
        // The test does not reload the panel itself, so the new row can only come from serving the
        // command.
        QCOMPARE(window.panel_b()->grid()->rows().size(), 1);
        QCOMPARE(window.panel_b()->grid()->rows().first().title, s("面板"));
        answer = ask({StoreCommand::Kind::remove, QStringLiteral("https://panel.example/"), {}, std::nullopt});
        QVERIFY(answer && answer->status == 0);
        QVERIFY(window.panel_b()->grid()->rows().isEmpty());
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void answers_round_trip()
    {
        // Non-ASCII text in every field checks that the encoding loses nothing on the way there
        // and back.
        const StoreCommand command{StoreCommand::Kind::add, s("https://例子.example/"), s("标题"), s("分类")};
        const std::optional<StoreCommand> back = decode_command(encode_command(command));
        QVERIFY(back);
        QCOMPARE(int(back->kind), int(command.kind));
        QCOMPARE(back->url, command.url);
        QCOMPARE(back->title, command.title);
        QCOMPARE(back->category, command.category);
        // A category that was not given must come back as absent and not as an empty name, since
        // the two mean different things to the receiver.
        QVERIFY(!decode_command(encode_command({StoreCommand::Kind::list, {}, {}, std::nullopt}))->category);
        // Anything that is not an object with a known command name as a string gives no command:
        // empty input, an array, an unknown name, a number, and a name buried in nested arrays.
        for (const char* bad : {"", "[]", "{\"command\":\"drop\"}", "{\"command\":1}", "{\"command\":[[[[[[\"add\"]]]]]]}"})
            QVERIFY2(!decode_command(bad), bad);
        const CommandAnswer answer{1, s("出\n"), s("错\n"), true};
        const std::optional<CommandAnswer> decoded = decode_answer(encode_answer(answer));
        QVERIFY(decoded);
        QCOMPARE(decoded->status, 1);
        QCOMPARE(decoded->out, answer.out);
        QCOMPARE(decoded->err, answer.err);
        // A status sent as a string is refused and not converted to a number.
        QVERIFY(!decode_answer("{\"status\":\"0\",\"out\":\"\",\"err\":\"\"}"));
    }
};

int main(int argc, char** argv)
{
    // The application object has to exist before the tests run, as one of them builds a real
    // window. The arguments also go to qExec(), so single test functions can be chosen on the
    // command line, and its result becomes the exit status.
    QApplication app(argc, argv);
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_command_line.moc"
