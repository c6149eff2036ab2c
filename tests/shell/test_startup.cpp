// Start-up as the user meets it: the real program, a second start, the self-test,
// and a database that cannot be opened.
#include "core/shell/config.h"
#include "core/shell/single_instance.h"
#include "core/store/db.h"
#include "ui/app/app.h"
#include "ui/shell/message_box.h"

#include "support/fake_platform.h"
#include "support/page_server.h"
#include "support/test_support.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace linkory;

namespace {

// Each run gets its own data and runtime directory, so that runs never meet.
struct Sandbox {
    // The tests declare their sandbox before their QProcess, so the process object is destroyed
    // first, which kills a program that still runs, and only then does QTemporaryDir delete the
    // directories under it.
    QTemporaryDir data;
    QTemporaryDir runtime;
    QString site;
    // This wins over site: env() first inserts an address and then removes the variable again.
    bool builtin = false; // no site variable: the built-in navigation page
    // A negative value adds no LINKORY_SELFTEST_MS, so the program falls back on its own wait.
    // Zero would still be passed on, as the text 0.
    int selftest_ms = 500;  // the self-test's wait; -1: the program's own six seconds
    // The runtime directory gets mode 0700, which the XDG base directory specification demands of
    // XDG_RUNTIME_DIR.
    Sandbox() { QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

    // Built afresh from the test's own environment on each call, so a field changed after
    // construction counts as long as it is set before the process starts. A test may alter the
    // returned copy without touching the sandbox.
    QProcessEnvironment env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LINKORY_DATA_DIR"), data.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // The offscreen platform needs no display, so the windows open without an X server. The
        // one test that needs a real server replaces this value in its own copy.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Never the real site: a closed local port unless a test serves a page.
        env.insert(QStringLiteral("LINKORY_SITE_BASE_URL"), site.isEmpty() ? QStringLiteral("http://127.0.0.1:9") : site);
        // Removed rather than set to an empty text, which also drops an address inherited from the
        // environment of the test itself.
        if (builtin)
            env.remove(QStringLiteral("LINKORY_SITE_BASE_URL"));
        // The self-test's six seconds are for a page to load; most cases need none.
        if (selftest_ms >= 0)
            env.insert(QStringLiteral("LINKORY_SELFTEST_MS"), QString::number(selftest_ms));
        return env;
    }
    // Reads the file again on every call. The QTRY macros evaluate their expression repeatedly, so
    // polling box.log() sees the lines the other process has written meanwhile.
    QString log() const { return QString::fromUtf8(test::read_file(data.filePath(QStringLiteral("linkory.log")))); }
};

// Must return void, because a failing QVERIFY leaves the function with a plain return. The
// environment has to be set before the start, since a running child no longer sees changes to it.
void start(QProcess& process, const Sandbox& box, const QStringList& args = {})
{
    process.setProcessEnvironment(box.env());
    process.start(QStringLiteral(LINKORY_EXECUTABLE), args);
    QVERIFY(process.waitForStarted());
}

} // namespace

// Two kinds of test live here: some run the built program in a sandbox and judge it by exit code,
// output and files, others call its functions inside this process. A slot whose name ends in _data
// fills the table of rows for the slot of the same name without that ending.
class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so the boxes counted
    // through answered() are those of the current test alone.
    void init() { message_box::clear(); }

    void second_start_wakes_the_first()
    {
        Sandbox box;
        QProcess first;
        start(first, box);
        // event_loop is the last of the marks checked below. Once it is in the log the others can
        // be looked up without further waiting.
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("startup event_loop")), 20000);
        const QStringList marks = {QStringLiteral("qapp"),           QStringLiteral("single_instance"),
                                   QStringLiteral("database"),       QStringLiteral("edge_window"),
                                   QStringLiteral("browsers_cached"), QStringLiteral("server"),
                                   QStringLiteral("tray"),           QStringLiteral("event_loop")};
        // Each mark must stand further on in the log than the one before. A missing mark gives -1
        // and fails the same comparison. Starting at 0 works because a log line opens with its
        // time, so even the first match lies beyond 0.
        qsizetype position = 0;
        for (const QString& mark : marks) {
            // Padding to 16 characters makes the whole name count: "server" is looked up with ten
            // spaces after it, so a longer name that merely starts with "server" does not match. A
            // mark of more than 16 characters would get no padding at all.
            const qsizetype found = box.log().indexOf(QStringLiteral("INFO startup ") + mark.leftJustified(16));
            QVERIFY2(found > position, qPrintable(mark));
            position = found;
        }

        // Waited for separately, because the refresh of the browser list is not one of the
        // start-up marks and may be logged after the event loop has started.
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("browsers refreshed: ")), 20000);
        QVERIFY(box.log().contains(QStringLiteral(" INFO detect_browsers 完成：")));

        // The second process shares the sandbox and with it the runtime directory, which is how it
        // finds the first. It has to end by itself with status 0, while the first goes on running.
        QProcess second;
        start(second, box);
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The line comes from the first process, which handles the request in its own time, so the
        // end of the second does not yet mean that it is written.
        QTRY_VERIFY_WITH_TIMEOUT(box.log().contains(QStringLiteral("show_panel requested")), 10000);
        QVERIFY(first.state() == QProcess::Running);

        // What the installer does before it replaces the files: the program quits in order.
        qputenv("XDG_RUNTIME_DIR", box.runtime.path().toUtf8());
        // The request is sent from this process, not from a child, so the sandbox's directories
        // must be in its own environment for the instance name and the socket path to come out as
        // they do in the program.
        qputenv("LINKORY_DATA_DIR", box.data.path().toUtf8());
        // The answer is kept and checked only after both variables are unset. A QVERIFY that
        // failed here would return at once and leave them set for the tests that follow.
        const bool asked = SingleInstance(single_instance_id()).notify_running(300, SingleInstance::QUIT_REQUEST);
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("LINKORY_DATA_DIR");
        QVERIFY(asked);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(box.log().contains(QStringLiteral("quit requested through the single-instance channel")));
    }

    void selftest_writes_and_prints_record()
    {
        // The server lives in the test process, so its requests are answered only while this event
        // loop turns. A blocking waitForFinished would starve the page being loaded.
        test::PageServer site;
        Sandbox box;
        box.site = site.base_url();
        box.selftest_ms = -1; // the page loads within the program's own wait
        QProcess process;
        start(process, box, {QStringLiteral("--selftest")});
        // The page is served from this process: keep its event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(process.exitCode(), 0);
        // The query is part of the expected address: the program adds it to the base address
        // itself, and the record must name the full result.
        const QByteArray url = site.base_url().toUtf8() + "/nav?len=0.7&width=0.8&source=software";
        const QByteArray file = test::read_file(box.data.filePath(QStringLiteral("selftest.json")));
        // Compared byte for byte, so the order of the keys, the one-space indent and the missing
        // newline at the end all count. A new field in the record needs a change here and in the
        // printed form below.
        QCOMPARE(file, "{\n \"nav_created\": true,\n \"url\": \"" + url + "\",\n \"title\": \"" +
                           QByteArray(test::PageServer::TITLE) + "\",\n \"columns\": 2\n}");
        // The same record on a single line. Only the white space around it is cut off, the spaces
        // after colons and commas are part of the comparison.
        const QByteArray printed = process.readAllStandardOutput().trimmed();
        QCOMPARE(printed, "{\"nav_created\": true, \"url\": \"" + url + "\", \"title\": \"" +
                              QByteArray(test::PageServer::TITLE) + "\", \"columns\": 2}");
        QVERIFY(box.log().contains(QStringLiteral("INFO NavWebView 创建完成 +")));
        QVERIFY(box.log().contains(QStringLiteral("INFO nav load finished: ok=True ")));
        // The server's own list of requests shows that the page was really fetched, independently
        // of what the program says about itself.
        QVERIFY(site.paths().contains(QByteArray("/nav?len=0.7&width=0.8&source=software")));
    }

    // With no address set the navigation page is the built-in one: created, and the
    // web engine never loaded.
    void selftest_with_the_built_in_page()
    {
        Sandbox box;
        box.builtin = true;
        QProcess process;
        start(process, box, {QStringLiteral("--selftest")});
        // A blocking wait is enough here, because this process serves no page and has nothing to
        // do in the meantime.
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        // The record has neither url nor title for the built-in page, and the exact comparison
        // fails if one of them appears.
        QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("{\"nav_created\": true, \"columns\": 2}"));
        QVERIFY2(box.log().contains(QStringLiteral("INFO 内置导航页创建完成 +")), qPrintable(box.log()));
        QVERIFY2(!box.log().contains(QStringLiteral("NavWebView")) && !box.log().contains(QStringLiteral("nav load")),
                 qPrintable(box.log()));
    }

    // A page that floods, loops and nags: the self-test still ends on time, nothing
    // is launched, and the log stays small with one line per entry.
    void selftest_ends_on_time_against_a_hostile_page()
    {
        test::PageServer site;
        // The loops run once while the page loads, then two timers go on: one with an interval of
        // 0 raises more boxes, one tries to navigate away every 20 ms. The doubled backslash
        // reaches the script as \n, so each console message really contains a line break.
        site.set_page("/nav", "<!doctype html><html><head><meta charset=\"utf-8\"><title>敌意</title></head><body><script>"
                              "window.onbeforeunload = () => '离开？';"
                              "for (let i = 0; i < 50; i++) alert('循环' + i);"
                              "for (let i = 0; i < 40; i++) window.open('https://www.example.net/flood' + i);"
                              "for (let i = 0; i < 30; i++)"
                              "  console.error('E'.repeat(100000) + '\\n2026-01-01 00:00:00,000 ERROR FORGED');"
                              "setInterval(() => { for (let i = 0; i < 50; i++) alert('循环' + i); confirm('确认？'); }, 0);"
                              "setInterval(() => { location = 'https://www.example.com/loop'; }, 20);"
                              "</script></body></html>");
        Sandbox box;
        box.site = site.base_url();
        box.selftest_ms = -1; // the page runs for the whole of the program's own wait
        QProcess process;
        start(process, box, {QStringLiteral("--selftest")});
        // Held by a modal box, it would never end.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // An unreadable or missing file gives an empty object, and nav_created then reads as
        // false, so the next check covers that case too.
        const QJsonObject record =
            QJsonDocument::fromJson(test::read_file(box.data.filePath(QStringLiteral("selftest.json")))).object();
        QVERIFY(record.value(QStringLiteral("nav_created")).toBool());
        const QString log = box.log();
        // The page alone writes 30 messages of over 100,000 characters, about 3 million in all.
        // The limit is 65,536 characters for the whole log, so messages must be shortened or
        // dropped for this to hold.
        QVERIFY2(log.size() < 64 * 1024, qPrintable(QString::number(log.size())));
        const QRegularExpression entry(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (INFO|WARNING|ERROR) )"));
        const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A line is either a new entry with time and level or a continuation, which is marked by a
        // leading space. Text from a page that started a line without that space would fail here.
        for (const QString& line : lines)
            QVERIFY2(line.startsWith(QLatin1Char(' ')) || entry.match(line).hasMatch(), qPrintable(line.left(200)));
        // Needed besides the loop above: the forged line has a perfect time and level, so the
        // pattern would accept it. Only its place directly after a line break gives it away.
        QVERIFY(!log.contains(QStringLiteral("\n2026-01-01 00:00:00,000 ERROR FORGED")));
        // Fifty alerts at load and fifty more at every tick of the timer must leave exactly one
        // line.
        QCOMPARE(log.count(QStringLiteral("alert 对话框没有显示")), 1);
        QVERIFY(log.contains(QStringLiteral("网址导航页面控制台错误")));
    }

    // The self-test ends on time whatever the stored settings say: on a real X
    // server the window started maximized holds the pointer, and an ordinary quit
    // would ask it to close, which it refuses.
    void selftest_ends_when_started_maximized()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        QProcess server;
        // With -displayfd 1 Xvfb picks a free display number itself and writes it to its standard
        // output, so parallel runs do not fight over a fixed one.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1280x800x24")});
        QByteArray number;
        // Reads until the line break, since the number may arrive in pieces: "1" could be the
        // start of "12". At 100 ms a round it gives up after about 30 seconds, or at once when the
        // server has ended.
        for (int i = 0; i < 300 && !number.endsWith('\n') && server.state() != QProcess::NotRunning; ++i) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        QVERIFY2(!number.trimmed().isEmpty(), "Xvfb did not start");
        Sandbox box;
        {
            // The inner block destroys the Database before the program starts, so the setting is
            // written and the file closed when the program opens it.
            Database db(box.data.filePath(QStringLiteral("fav.db")));
            db.set_setting(QStringLiteral("start_maximized"), QStringLiteral("1"));
        }
        QProcessEnvironment env = box.env();
        // Replaces the sandbox's offscreen platform, under which no X server would be involved.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The number comes with its line break: "5\n" becomes the display ":5".
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(LINKORY_EXECUTABLE), {QStringLiteral("--selftest")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 45000);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        server.terminate();
        if (!server.waitForFinished(3000))
            server.kill();
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardOutput().contains("\"nav_created\""));
    }

    // Bookmarks of locked and hidden categories are in the database and the log:
    // no other user may read them, whatever the umask, and an older, wider
    // directory is narrowed with a line in the log.
    void data_directory_is_private()
    {
        Sandbox box;
        // Mode 0755, so others may list and enter the directory. QTemporaryDir makes it private,
        // and without this step there would be nothing to narrow.
        QVERIFY(QFile::setPermissions(box.data.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                         QFile::ExeOther));
        // A child inherits the umask at its start, and 022 alone would let new files come out as
        // 0644. The 0600 checked below must therefore be the program's own work. The old mask
        // returns as soon as the child runs, since it is shared by this whole process.
        const mode_t before = ::umask(022);
        QProcess process;
        start(process, box, {QStringLiteral("--selftest")});
        ::umask(before);
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        // Gives the permission bits without the file type. A path that cannot be examined gives
        // -1, which matches no expected mode, so a missing file fails the comparison.
        const auto mode = [](const QString& path) {
            struct stat info {};
            return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
        };
        QCOMPARE(mode(box.data.path()), 0700);
        for (const char* name : {"fav.db", "linkory.log", "selftest.json"})
            QCOMPARE(mode(box.data.filePath(QString::fromUtf8(name))), 0600);
        QVERIFY2(box.log().contains(QStringLiteral("WARNING 数据目录 %1 原先其他用户也能读取").arg(box.data.path())),
                 qPrintable(box.log()));

        // A fresh data directory is private from the start: nothing to narrow, nothing said.
        Sandbox fresh;
        // Neither "new" nor "Linkory" exists yet, so the program has to create both levels. The
        // modes checked are those of the innermost directory and the database in it.
        const QString inside = fresh.data.filePath(QStringLiteral("new/Linkory"));
        QProcessEnvironment env = fresh.env();
        env.insert(QStringLiteral("LINKORY_DATA_DIR"), inside);
        QProcess second;
        second.setProcessEnvironment(env);
        ::umask(022);
        second.start(QStringLiteral(LINKORY_EXECUTABLE), {QStringLiteral("--selftest")});
        ::umask(before);
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        QCOMPARE(mode(inside), 0700);
        QCOMPARE(mode(inside + QStringLiteral("/fav.db")), 0600);
        // This word belongs to the warning expected in the first half of the test, so its absence
        // shows that no narrowing was logged.
        QVERIFY(!QString::fromUtf8(test::read_file(inside + QStringLiteral("/linkory.log"))).contains(QStringLiteral("原先")));
    }

    void version_and_help()
    {
        Sandbox box;
        QProcess version;
        start(version, box, {QStringLiteral("--version")});
        QVERIFY(version.waitForFinished(10000));
        QCOMPARE(version.exitCode(), 0);
        // The whole output is compared, line break included, so a new version number has to be
        // changed here as well.
        QCOMPARE(QString::fromUtf8(version.readAllStandardOutput()), QStringLiteral("墨檐 1.0.0\n"));
        QProcess help;
        start(help, box, {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(10000));
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        QVERIFY(text.contains(QStringLiteral("--selftest")) && text.contains(QStringLiteral("--version")));
        // Neither starts the program: no log, no database.
        QVERIFY(!QFile::exists(box.data.filePath(QStringLiteral("fav.db"))));
    }

    // Qt's own texts the user meets: the standard buttons and the file dialog's
    // type column ("Folder"), which Qt 6 looks up under a context of its own.
    void qt_texts_are_chinese()
    {
        // Has to come before the buttons and the provider are asked for their texts, since these
        // are looked up in the translations installed at that moment.
        QVERIFY(install_qt_texts());
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        const QAbstractFileIconProvider provider;
        // The temporary directory is used because it exists on every system, and the provider
        // names a type by looking at the real entry.
        const QString folder = provider.type(QFileInfo(QDir::tempPath()));
        QVERIFY2(folder != QLatin1String("Folder") && !folder.isEmpty(), qPrintable(folder));
        QVERIFY2(!folder.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(folder));
        // The file dialog's date column follows the default locale.
        const QString date = QLocale().toString(QDateTime(QDate(2026, 12, 15), QTime(9, 41)), QLocale::ShortFormat) +
                             QLocale().monthName(12, QLocale::ShortFormat);
        // English would betray itself through the month name "Dec". The value joins a short date
        // with time and a short month name, so both ways of forming a date are covered.
        QVERIFY2(!date.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(date));
    }

    void single_instance_in_process()
    {
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        SingleInstance running(QStringLiteral("Test.Instance"));
        QVERIFY(running.server_name().startsWith(runtime.path())); // user-only directory
        SingleInstance later(QStringLiteral("Test.Instance"));
        // Having the object is not enough: running does not listen yet, so the attempt fails after
        // at most the short wait given.
        QVERIFY(!later.notify_running(100));
        test::FakePlatform fake; // only counts the foreground grants; names come from the system

        // A crashed run leaves its socket entry behind; listening removes it first.
        test::write_file(running.server_name(), "stale");
        QVERIFY(running.listen());
        QSignalSpy spy(&running, &SingleInstance::show_requested);
        QVERIFY(later.notify_running());
        QTRY_COMPARE(spy.count(), 1);
        // One successful notification has granted the foreground once. The two below are not
        // checked for this, only for the signals, which then come to three in all.
        QCOMPARE(fake.foreground_allowed, 1);
        QVERIFY(later.notify_running());
        QVERIFY(later.notify_running());
        QTRY_COMPARE(spy.count(), 3);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void single_instance_requests_data()
    {
        // sent is what the peer writes, stays_connected whether it keeps the connection open
        // afterwards, and quit which of the two signals must follow. Whatever is not exactly
        // "quit" in its first four bytes counts as a request to show.
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("stays_connected");
        QTest::addColumn<bool>("quit");
        QTest::newRow("show") << QByteArray("show") << false << false;
        QTest::newRow("quit") << QByteArray("quit") << false << true;
        QTest::newRow("quit, peer stays") << QByteArray("quit") << true << true;
        QTest::newRow("only the first four bytes count") << QByteArray("quitshow") << false << true;
        QTest::newRow("nothing sent (older start)") << QByteArray() << false << false;
        QTest::newRow("nothing sent, peer stays") << QByteArray() << true << false;
        QTest::newRow("part of a request") << QByteArray("qui") << false << false;
        QTest::newRow("capitals are another word") << QByteArray("QUIT") << false << false;
        QTest::newRow("a command where none is served") << QByteArray("cmnd") << false << false;
    }

    void single_instance_requests()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, stays_connected);
        QFETCH(bool, quit);
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set before the object is made, because the socket path lies inside this directory.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        SingleInstance running(QStringLiteral("Test.Requests"));
        QVERIFY(running.listen());
        QSignalSpy shows(&running, &SingleInstance::show_requested);
        QSignalSpy quits(&running, &SingleInstance::quit_requested);

        QLocalSocket peer;
        peer.connectToServer(running.server_name());
        QVERIFY(peer.waitForConnected(1000));
        // With nothing to send there would be no bytes to wait for, and waitForBytesWritten would
        // report a failure.
        if (!sent.isEmpty()) {
            peer.write(sent);
            QVERIFY(peer.waitForBytesWritten(1000));
        }
        if (!stays_connected)
            peer.disconnectFromServer();
        // Waits for the sum of both signals, so a signal of the wrong kind ends the wait too and
        // the next line reports it. The limit is a multiple of the class's own constant and grows
        // with it.
        QTRY_COMPARE_WITH_TIMEOUT(shows.count() + quits.count(), 1, SingleInstance::REQUEST_WAIT_MS * 3);
        QCOMPARE(quits.count(), quit ? 1 : 0);
        // A connection is answered once, also when it closes later: a request of
        // the other kind made after its close is answered after that, and then
        // the first connection's kind has still been answered once.
        peer.abort();
        QVERIFY(SingleInstance(QStringLiteral("Test.Requests"))
                    .notify_running(300, quit ? SingleInstance::SHOW_REQUEST : SingleInstance::QUIT_REQUEST));
        // In the "quit" row the counts go from 0 shows and 1 quit to 1 and 1. A second answer to
        // the first connection would make it 2 quits and fail the next line.
        QTRY_COMPARE_WITH_TIMEOUT((quit ? shows : quits).count(), 1, SingleInstance::REQUEST_WAIT_MS * 3);
        QCOMPARE((quit ? quits : shows).count(), 1);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void unopenable_database_is_reported_and_untouched()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        // 22 bytes a hundred times over, 2,200 in all: long enough to hold the 100-byte header of
        // an SQLite file, but with the wrong content, which SQLite reports as "not a database".
        const QByteArray content = QByteArray("definitely not sqlite ").repeated(100);
        test::write_file(path, content);
        // The answer must be in place before the call, as the box is answered inside it.
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(open_database_or_report(path, FailureReport::Box) == nullptr);
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().at(0).title, QStringLiteral("无法打开数据库"));
        QVERIFY(message_box::answered().at(0).text.contains(path));
        QVERIFY(message_box::answered().at(0).text.contains(QStringLiteral("not a database")));
        QCOMPARE(test::read_file(path), content);
        // The tests of the real program compare with a plain 2, and this ties that number to the
        // constant.
        QCOMPARE(EXIT_DATABASE_UNAVAILABLE, 2);
    }

    // No start-up failure waits for a user who is not there, and none loses its
    // explanation; the file stays exactly as it was.
    void unopenable_database_without_a_user_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("read_only");
        QTest::addColumn<QString>("reason");
        QTest::newRow("garbage") << QByteArray("definitely not sqlite ").repeated(100) << false << QStringLiteral("not a database");
        QByteArray truncated;
        {
            QTemporaryDir dir;
            {
                Database db(dir.filePath(QStringLiteral("fav.db")));
                const qint64 category = db.add_category(QStringLiteral("C"));
                for (int i = 0; i < 300; ++i)
                    db.add_bookmark(category, QString(), QStringLiteral("https://%1.example/").arg(i));
            }
            // Keeps 4,196 bytes: one page of SQLite's usual 4,096 and a piece of the next. The
            // header is intact, but the 300 bookmarks need far more pages than are left.
            truncated = test::read_file(dir.filePath(QStringLiteral("fav.db"))).left(4096 + 100);
        }
        // The reason is empty because none is demanded: every text contains the empty one, so this
        // row checks only the title and the path.
        QTest::newRow("truncated") << truncated << false << QString();
        QByteArray newer;
        {
            QTemporaryDir dir;
            {
                Database db(dir.filePath(QStringLiteral("fav.db")));
                db.connection().exec(QStringLiteral("PRAGMA user_version = 99"));
                // Leaves write-ahead logging, a mode the file itself remembers. The single file
                // then holds everything, and its copy can be opened without a -wal or -shm file
                // beside it.
                db.connection().exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
            }
            newer = test::read_file(dir.filePath(QStringLiteral("fav.db")));
        }
        QTest::newRow("newer version") << newer << false << QStringLiteral("更新版本");
        // A sound database of the current version: in this row only the missing write permission
        // stands in the way.
        QByteArray current;
        {
            QTemporaryDir dir;
            {
                Database db(dir.filePath(QStringLiteral("fav.db")));
                db.connection().exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
            }
            current = test::read_file(dir.filePath(QStringLiteral("fav.db")));
        }
        QTest::newRow("read-only") << current << true << QStringLiteral("只读");
    }

    void unopenable_database_without_a_user()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, read_only);
        QFETCH(QString, reason);
        // Each row runs twice, once as self-test and once as an ordinary start, each time with a
        // fresh sandbox and a fresh copy of the content.
        for (const bool selftest : {true, false}) {
            Sandbox box;
            const QString path = box.data.filePath(QStringLiteral("fav.db"));
            test::write_file(path, content);
            if (read_only)
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            QProcess process;
            start(process, box, selftest ? QStringList{QStringLiteral("--selftest")} : QStringList());
            QVERIFY2(process.waitForFinished(30000), "the program waits for nobody");
            QCOMPARE(process.exitCode(), 2);
            QString said;
            // The explanation goes where somebody can find it: into the record and standard output
            // for the self-test, to standard error for an ordinary start.
            if (selftest) {
                const QJsonObject record =
                    QJsonDocument::fromJson(test::read_file(box.data.filePath(QStringLiteral("selftest.json")))).object();
                said = record.value(QStringLiteral("error")).toString();
                QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).contains(QStringLiteral("\"error\"")), true);
            } else {
                said = QString::fromUtf8(process.readAllStandardError());
            }
            QVERIFY2(said.contains(QStringLiteral("无法打开数据库")) && said.contains(path), qPrintable(said));
            QVERIFY2(said.contains(reason), qPrintable(said));
            QCOMPARE(test::read_file(path), content);
            // No side files left beside it either.
            QVERIFY(!QFile::exists(path + QStringLiteral("-shm")));
            QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        }
    }

    void failure_names_the_newest_snapshot()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        test::write_file(path, QByteArray("not sqlite ").repeated(100));
        QDir(dir.path()).mkpath(QStringLiteral("snapshots"));
        // One byte is enough, as the test asks only for the date and the file name in the message,
        // not for a usable snapshot.
        test::write_file(dir.filePath(QStringLiteral("snapshots/fav-2026-12-01.db")), "x");
        test::write_file(dir.filePath(QStringLiteral("snapshots/fav-2026-12-03.db")), "x");
        QString text;
        // With FailureReport::Text the explanation is handed back through the pointer instead of
        // being shown in a box, so no answer has to be prepared.
        QVERIFY(!open_database_or_report(path, FailureReport::Text, &text));
        QVERIFY2(text.contains(QStringLiteral("2026-12-03")) && text.contains(QStringLiteral("fav-2026-12-03.db")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("2026-12-01")));
    }

    // A log that cannot be written sends its lines to standard error.
    void unwritable_log_goes_to_standard_error()
    {
        Sandbox box;
        QVERIFY(QDir(box.data.path()).mkdir(QStringLiteral("linkory.log"))); // not a file: cannot be opened
        QProcess process;
        start(process, box, {QStringLiteral("--selftest")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("无法写入日志文件")), qPrintable(errors));
        // An ordinary start-up line must arrive as well, not just the complaint about the log
        // file.
        QVERIFY2(errors.contains(QStringLiteral("INFO startup database")), qPrintable(errors));
    }
};

int main(int argc, char** argv)
{
    test::allow_web_engine_as_root(); // for the programs this test starts
    // A full QApplication, because the test of the Qt texts creates widgets in this process.
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_startup.moc"
