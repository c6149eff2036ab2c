// Synchronisation through a real WebDAV folder (Apache on 127.0.0.1): two data
// stores end up equal, an idle run is one listing, and what cannot be read or
// cannot be written changes nothing here.
#include "core/backup/webdav_cli.h"
#include "core/backup/webdav_client.h"
#include "core/backup/webdav_sync.h"
#include "core/shell/blocking_call.h"
#include "core/shell/log.h"
#include "core/shell/secrets.h"
#include "core/store/db.h"
#include "core/store/sync_store.h"
#include "core/sync/sync_file.h"

#include "support/dav_servers.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace linkory;
using linkory::test::DavServer;
using linkory::test::HostileServer;
using linkory::test::s;
using test::TempDatabase;

namespace {

// The characters lie outside ASCII, so deriving a key from the phrase and searching the log for it
// both depend on its UTF-8 bytes.
const QString PASSPHRASE = QStringLiteral("同步-口令");

// Ends the whole run with qFatal on a bad address, because QVERIFY returns without a value and so
// cannot be used in a function that has to return a target.
DavTarget target_for(const QString& url, const QString& user, const QString& password)
{
    const std::optional<QUrl> folder = webdav_folder_url(url, nullptr);
    if (!folder)
        qFatal("bad test address");
    return DavTarget{*folder, user, password, DavTimeouts{5000, 20000}};
}

// Builds a new WebDavSync for each call, so nothing survives in the object from one run to the
// next: what a later run knows comes from the database or from the folder. The call blocks, but
// qWaitFor keeps the event loop turning so that network replies can arrive. A run that gives no
// outcome within 60 seconds aborts the program.
WebDavSyncOutcome run_sync(Database& db, const DavTarget& target, const QString& passphrase = PASSPHRASE,
                           bool confirm = false)
{
    WebDavSync sync(db, target, passphrase, QFileInfo(db.path()).dir().filePath(QStringLiteral("snapshots")));
    std::optional<WebDavSyncOutcome> result;
    sync.run([&result](const WebDavSyncOutcome& outcome) { result = outcome; }, confirm);
    if (!QTest::qWaitFor([&result]() { return result.has_value(); }, 60000))
        qFatal("a sync did not end");
    return *result;
}

QStringList urls(Database& db)
{
    QStringList out;
    for (const auto& cat : db.list_categories()) {
        for (const auto& mark : db.list_bookmarks(cat.id))
            out << cat.name + QLatin1Char(' ') + mark.url;
    }
    out.sort();
    return out;
}

// Needs at least one category. A new database meets that: the expected results show its bookmarks
// under "默认分类".
qint64 first_category(Database& db) { return db.list_categories().at(0).id; }

// A PROPFIND answer naming one file of `size` bytes.
QByteArray listing(const QString& path, qint64 size)
{
    // The empty resourcetype marks the entry as a file, not a collection. The path goes in
    // unescaped and before the size, so it must not contain XML special characters or a "%1" or
    // "%2" of its own, which the second arg() could fill with the size.
    return QStringLiteral("<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>%1</D:href>"
                          "<D:propstat><D:prop><D:resourcetype/><D:getcontentlength>%2</D:getcontentlength></D:prop>"
                          "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>")
        .arg(path)
        .arg(size)
        .toUtf8();
}

} // namespace

// One Apache server serves the whole class, and each test that uses it has its own folder name, so
// state files left by one test are not merged into another. Stores are temporary and belong to a
// single test. Where an answer has to be forced, such as a refused MOVE or a full disk, a
// HostileServer with queued replies takes Apache's place.
class TestWebDavSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The order matters: the configuration directory is redirected before other code could look it
    // up, and logging starts before the first sync so that cleanupTestCase can search what every
    // run in this process logged. If a check fails here, Qt Test skips the test functions.
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", QByteArray(m_home.path().toUtf8() + "/config"));
        QVERIFY(log::setup(m_home.path() + s("/linkory.log")));
        m_apache = DavServer::start(DavServer::Kind::Apache, &m_missing);
        QVERIFY2(m_apache, qPrintable(m_missing));
    }

    // The log is shut down before it is read, so that the file is complete when it is searched for
    // the pass phrase.
    void cleanupTestCase()
    {
        m_apache.reset();
        log::shutdown();
        const QByteArray text = test::read_file(m_home.path() + s("/linkory.log"));
        QVERIFY(!text.contains(PASSPHRASE.toUtf8()));
    }

    void two_computers_end_equal()
    {
        // The space and the Chinese characters must be percent-encoded in requests, yet the
        // directory on disk must carry the plain name, which the path in sync_dir checks.
        const QString folder = m_apache->base_url() + s("同步 一/");
        const DavTarget target = target_for(folder, m_apache->user, m_apache->password);
        TempDatabase a, b;
        a->add_bookmark(first_category(*a), s("甲"), s("https://a.example/"));
        a->add_bookmark(first_category(*a), s("只有甲"), s("https://only-a.example/"));
        b->add_bookmark(first_category(*b), s("乙"), s("https://b.example/"));
        b->add_bookmark(first_category(*b), s("共同"), s("https://a.example/"));

        // The first run makes the folder and writes the own file.
        WebDavSyncOutcome first = run_sync(*a, target);
        QVERIFY2(first.ok, qPrintable(first.message));
        const QString sync_dir = m_apache->root() + s("/同步 一/sync");
        // An exact list of one name also shows that no temporary ".part" file stayed behind after
        // the upload.
        QCOMPARE(QDir(sync_dir).entryList(QDir::Files), QStringList{sync::state_file_name(sync_computer_id(*a))});

        WebDavSyncOutcome joined = run_sync(*b, target);
        QVERIFY2(joined.ok, qPrintable(joined.message));
        QVERIFY(joined.changed_here);
        // Only "only-a" is new here: the shared address became one bookmark, whichever copy stayed.
        QCOMPARE(joined.received, 1);
        QVERIFY2(joined.message.startsWith(s("已同步：收到 ")), qPrintable(joined.message));
        // The first computer has not seen the second one's file yet, so it runs first; the second
        // then takes in whatever that run wrote. Only after both are the stores expected to match.
        for (Database* db : {&*a, &*b}) {
            const WebDavSyncOutcome again = run_sync(*db, target);
            QVERIFY2(again.ok, qPrintable(again.message));
            // The first computer takes "b.example" only; on one side or the other the shared
            // address was replaced by the other's copy, which is no new address either.
            if (db == &*a)
                QCOMPARE(again.received, 1);
        }
        QCOMPARE(urls(*a), urls(*b));
        QCOMPARE(urls(*a), (QStringList{s("默认分类 https://a.example/"), s("默认分类 https://b.example/"),
                                        s("默认分类 https://only-a.example/")}));
        // Goes further than the address lists: the complete sync states must agree, not just what
        // urls() shows.
        QVERIFY(read_sync_state(*a) == read_sync_state(*b));

        // Nothing changed: one listing each.
        for (Database* db : {&*a, &*b}) {
            const WebDavSyncOutcome idle = run_sync(*db, target);
            QVERIFY2(idle.ok, qPrintable(idle.message));
            QCOMPARE(idle.requests, 1);
            QCOMPARE(idle.message, s("已同步，没有新的更改。"));
        }

        // A change on one reaches the other; a deletion too.
        const QList<Bookmark> marks = a->list_bookmarks(first_category(*a));
        // Whichever bookmark comes first will do, since only counts and equality are checked: one
        // of three goes, and two remain on both sides.
        a->delete_bookmark(marks.at(0).id);
        const WebDavSyncOutcome sent = run_sync(*a, target);
        QVERIFY2(sent.ok && sent.sent > 0, qPrintable(sent.message));
        const WebDavSyncOutcome received = run_sync(*b, target);
        QVERIFY2(received.ok, qPrintable(received.message));
        QCOMPARE(received.deleted, 1);
        QCOMPARE(urls(*a), urls(*b));
        QCOMPARE(urls(*b).size(), 2);
    }

    void a_computer_a_day_behind_counts_what_it_sends()
    {
        const DavTarget target = target_for(m_apache->base_url() + s("同步 晚/"), m_apache->user, m_apache->password);
        // The offset is in microseconds: 24 * 3600 * 1000000 = 86,400,000,000, one day. That does
        // not fit in 32 bits, so the first factor is cast to make the whole product 64-bit.
        TempDatabase behind(-qint64(24) * 3600 * 1000000), on_time;
        on_time->add_bookmark(first_category(*on_time), s("准"), s("https://on-time.example/"));
        // Two alternating rounds let the late computer take in the other's later clock and leave
        // nothing unsent. Without them the counts of exactly one below could include older
        // changes.
        for (Database* db : {&*on_time, &*behind, &*on_time, &*behind})
            QVERIFY(run_sync(*db, target).ok);
        // Its new bookmark takes its wall clock, a day before the clock it has seen;
        // edits are stamped past that clock, one after another at the same time.
        const qint64 id = *behind->add_bookmark(first_category(*behind), s("晚"), s("https://behind.example/"));
        WebDavSyncOutcome done = run_sync(*behind, target);
        QVERIFY2(done.ok && done.sent == 1, qPrintable(done.message));
        // Two edits are made because the second has to be stamped after the first, which is itself
        // already ahead of this computer's wall clock. Each must still count as one change sent.
        for (int round = 0; round < 2; ++round) {
            behind->update_bookmark(id, s("改 %1").arg(round), s("https://behind.example/"));
            done = run_sync(*behind, target);
            QVERIFY2(done.ok && done.sent == 1, qPrintable(done.message));
        }
        behind->delete_bookmark(id);
        done = run_sync(*behind, target);
        QVERIFY2(done.ok && done.sent == 1, qPrintable(done.message));
        // The other computer learns of the deletion only by running again; after that both should
        // hold just the on-time bookmark.
        QVERIFY(run_sync(*on_time, target).ok);
        QCOMPARE(urls(*on_time), urls(*behind));
    }

    void unreadable_files_change_nothing()
    {
        const QString folder = m_apache->base_url() + s("同步二/");
        const DavTarget target = target_for(folder, m_apache->user, m_apache->password);
        TempDatabase a, b;
        a->add_bookmark(first_category(*a), QString(), s("https://a.example/"));
        QVERIFY(run_sync(*a, target).ok);
        // The reference for every refusal below: after each failed run the second store must still
        // equal this state.
        const sync::State before = read_sync_state(*b);

        // Another pass phrase: a message, no merge, and b writes nothing.
        const WebDavSyncOutcome wrong = run_sync(*b, target, s("别的口令"));
        QVERIFY(!wrong.ok);
        QVERIFY2(wrong.message.contains(s("口令错误")), qPrintable(wrong.message));
        QVERIFY(read_sync_state(*b) == before);
        const QString sync_dir = m_apache->root() + s("/同步二/sync");
        // The one file is the first computer's, so the refused run uploaded nothing of its own.
        QCOMPARE(QDir(sync_dir).entryList(QDir::Files).size(), 1);

        // A cut-off file, and another program's file under a state file's name.
        const QString a_file = sync_dir + QLatin1Char('/') + sync::state_file_name(sync_computer_id(*a));
        const QByteArray whole = test::read_file(a_file);
        // Dividing by 2, then by 4, then multiplying by 4 cuts at about half, rounded down to a
        // multiple of four: 1006 bytes give 503, then 125, then 500. The intact bytes stay in
        // "whole" to be put back afterwards.
        for (const QByteArray& bad : {whole.left(whole.size() / 2 / 4 * 4), QByteArray("{\"not\": \"ours\"}")}) {
            test::write_file(a_file, bad);
            const WebDavSyncOutcome refused = run_sync(*b, target);
            QVERIFY(!refused.ok);
            QVERIFY2(refused.message.contains(s("无法读取，没有合并")), qPrintable(refused.message));
            QVERIFY(read_sync_state(*b) == before);
        }
        // Whole again: the next run completes.
        test::write_file(a_file, whole);
        // Success here shows that the refusals left nothing behind that would block a later run.
        QVERIFY(run_sync(*b, target).ok);
        QCOMPARE(urls(*b), urls(*a));
    }

    void the_store_waits_for_a_blocking_call()
    {
        // An import's step waits in a nested loop with its transaction open: the merge comes after it.
        const DavTarget target = target_for(m_apache->base_url() + s("等待/"), m_apache->user, m_apache->password);
        TempDatabase a, b;
        a->add_bookmark(first_category(*a), QString(), s("https://a.example/"));
        QVERIFY(run_sync(*a, target).ok);
        const sync::State before = read_sync_state(*b);
        // Driven directly instead of through run_sync, which returns only once there is an outcome
        // and would abort here, as the outcome is held back while the scope lives.
        WebDavSync sync(*b, target, PASSPHRASE, QString());
        // Connected before run() so that the signal cannot be missed.
        QSignalSpy deferred(&sync, &WebDavSync::deferred);
        std::optional<WebDavSyncOutcome> result;
        {
            // Lives until the closing brace. The wait inside still processes events, so the
            // download can go on while the merge is held back; leaving the block is what lets the
            // merge happen.
            const blocking_call::Scope importing;
            sync.run([&result](const WebDavSyncOutcome& outcome) { result = outcome; });
            QVERIFY(QTest::qWaitFor([&deferred]() { return deferred.size() == 1; }, 30000));
            QVERIFY(!result);
            QVERIFY(read_sync_state(*b) == before);
        }
        QVERIFY(QTest::qWaitFor([&result]() { return result.has_value(); }, 30000));
        QVERIFY2(result->ok, qPrintable(result->message));
        QCOMPARE(urls(*b), urls(*a));
    }

    void leftover_temporary_file_is_replaced()
    {
        // A run killed between upload and move leaves the temporary file: the next run writes over it.
        const QString folder = m_apache->base_url() + s("同步三/");
        const DavTarget target = target_for(folder, m_apache->user, m_apache->password);
        TempDatabase a;
        a->add_bookmark(first_category(*a), QString(), s("https://a.example/"));
        const QString sync_dir = m_apache->root() + s("/同步三/sync");
        const QString own = sync::state_file_name(sync_computer_id(*a));
        {
            // Recreates by hand what a killed run leaves on the server. The client has its own
            // block and is gone before the real sync starts.
            WebDavClient client(target);
            int answered = 0;
            QUrl sync_url = target.folder;
            sync_url.setPath(sync_url.path() + s("sync/"));
            // The inner MKCOL is sent from the reply to the outer one because WebDAV refuses to
            // create a collection whose parent does not exist yet.
            client.send("MKCOL", target.folder, {}, {}, 4096, [&](const DavReply&) {
                client.send("MKCOL", sync_url, {}, {}, 4096, [&](const DavReply&) { ++answered; });
            });
            QTRY_COMPARE(answered, 1);
            // Only status 201 brings the counter from 1 to 2. Any other status makes it 101, so
            // the comparison below fails instead of accepting an upload that did not create the
            // file.
            client.send("PUT", webdav_child(sync_url, own + s(".part")), {}, "half an upload", 4096,
                        [&](const DavReply& reply) { answered += reply.status == 201 ? 1 : 100; });
            QTRY_COMPARE(answered, 2);
        }
        QCOMPARE(QDir(sync_dir).entryList(QDir::Files), QStringList{own + s(".part")});
        const WebDavSyncOutcome done = run_sync(*a, target);
        QVERIFY2(done.ok, qPrintable(done.message));
        QCOMPARE(QDir(sync_dir).entryList(QDir::Files), QStringList{own});
        // Decrypting the file from disk shows that the half upload was really replaced, which the
        // file name alone would not.
        const sync::StateFile back = sync::decrypt_state(test::read_file(sync_dir + QLatin1Char('/') + own), PASSPHRASE);
        QVERIFY(back.state == read_sync_state(*a));

        // Left behind when nothing is to be sent: the next run takes it away.
        test::write_file(sync_dir + QLatin1Char('/') + own + s(".part"), "half an upload");
        const WebDavSyncOutcome idle = run_sync(*a, target);
        QVERIFY2(idle.ok, qPrintable(idle.message));
        QCOMPARE(idle.requests, 2); // the listing and the deletion
        QCOMPARE(QDir(sync_dir).entryList(QDir::Files), QStringList{own});
    }

    void server_that_will_not_overwrite_gets_delete_then_move()
    {
        TempDatabase a;
        a->add_bookmark(first_category(*a), QString(), s("https://a.example/"));
        const QString own = sync::state_file_name(sync_computer_id(*a));
        // The size the scripted server has to report for the uploaded file. It comes from a
        // separate encryption of the same state, so the test relies on equal input giving equal
        // length.
        const qint64 size = sync::encrypt_state({sync_computer_id(*a), read_sync_state(*a)}, PASSPHRASE).size();
        HostileServer server;
        // Replies are handed out in this order: listing, upload, check of the temporary file's
        // size, refused MOVE, DELETE, second MOVE. A change in the order of requests in the sync
        // needs a matching change here.
        server.queue(207, listing(s("/f/sync/") + own, 10), "Content-Type: application/xml\r\n");
        server.queue(201, {});
        server.queue(207, listing(s("/f/sync/") + own + s(".part"), size), "Content-Type: application/xml\r\n");
        server.queue(409, {});
        server.queue(204, {});
        server.queue(201, {});
        const WebDavSyncOutcome done = run_sync(*a, target_for(server.base_url() + s("f/"), s("u"), s("p")));
        QVERIFY2(done.ok, qPrintable(done.message));
        QStringList seen;
        for (const HostileServer::Request& r : server.requests())
            seen << QString::fromLatin1(r.method + ' ' + r.path);
        // The old file is deleted only after the new one has been uploaded and its size checked,
        // so a complete copy exists under the temporary name before the old one goes. The list has
        // no GET either: the computer's own file is not downloaded.
        QCOMPARE(seen, (QStringList{s("PROPFIND /f/sync/"), s("PUT /f/sync/") + own + s(".part"),
                                    s("PROPFIND /f/sync/") + own + s(".part"), s("MOVE /f/sync/") + own + s(".part"),
                                    s("DELETE /f/sync/") + own, s("MOVE /f/sync/") + own + s(".part")}));
    }

    // Each row pairs the status given to the upload with text that the user's message must
    // contain.
    void failures_of_the_server_change_nothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("busy") << 503 << s("稍后再试");
        QTest::newRow("full disk") << 507 << s("空间不足");
    }

    void failures_of_the_server_change_nothing()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        TempDatabase a;
        a->add_bookmark(first_category(*a), QString(), s("https://a.example/"));
        const sync::State before = read_sync_state(*a);
        HostileServer server;
        // The listed file does not have a state file's name, so there is nothing to download and
        // the second request is already the upload.
        server.queue(207, listing(s("/f/sync/other.txt"), 3), "Content-Type: application/xml\r\n");
        server.queue(status, {}); // the upload
        const WebDavSyncOutcome failed = run_sync(*a, target_for(server.base_url() + s("f/"), s("u"), s("p")));
        QVERIFY(!failed.ok);
        QVERIFY2(failed.message.contains(message), qPrintable(failed.message));
        QVERIFY(read_sync_state(*a) == before);
        // Nothing moved into place: the temporary name was all that was written.
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().last().method, QByteArray("PUT"));
    }

    void command_line()
    {
        QTemporaryDir one, two;
        // Each database closes at the end of its pass, before a child process opens the same file.
        // The settings written here are all that the program gets to find the server and the pass
        // phrase.
        for (QTemporaryDir* data : {&one, &two}) {
            Database db(data->path() + s("/fav.db"));
            db.set_setting(s("webdav_url"), m_apache->base_url() + s("命令 行/"));
            db.set_setting(s("webdav_user"), m_apache->user);
            db.set_setting(s("webdav_password"), protect_secret(m_apache->password).value());
            db.set_setting(s("webdav_passphrase"), protect_secret(PASSPHRASE).value());
            db.add_bookmark(first_category(db), QString(), data == &one ? s("https://one.example/") : s("https://two.example/"));
        }
        // Starts the real program on one data directory and returns its exit code along with both
        // output streams. The child also inherits the XDG_CONFIG_HOME set in initTestCase.
        const auto run = [&](const QTemporaryDir& data, const QString& argument, QByteArray* out, QByteArray* err) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(s("LINKORY_DATA_DIR"), data.path());
            // Without a display or a platform setting, the command must work from a plain console
            // or a scheduled job.
            env.remove(s("DISPLAY"));
            env.remove(s("QT_QPA_PLATFORM"));
            process.setProcessEnvironment(env);
            process.start(s(LINKORY_EXECUTABLE), {argument});
            process.waitForFinished(60000);
            *out = process.readAllStandardOutput();
            *err = process.readAllStandardError();
            return process.exitCode();
        };
        QByteArray out, err;
        // The first directory runs twice: it uploads "one", the second merges that and uploads its
        // own, and only then can the first fetch "two".
        for (const QTemporaryDir* data : {&one, &two, &one}) {
            QCOMPARE(run(*data, s("--webdav-sync"), &out, &err), 0);
            QVERIFY2(QString::fromUtf8(out).startsWith(s("已同步")), out.constData());
        }
        for (const QTemporaryDir* data : {&one, &two}) {
            Database db(data->path() + s("/fav.db"));
            QCOMPARE(urls(db), (QStringList{s("默认分类 https://one.example/"), s("默认分类 https://two.example/")}));
            // Kept for the settings and the tray as a run of the program's own.
            QVERIFY(!db.get_setting(s("webdav_sync_last")).isEmpty());
        }
        // A wrong pass phrase: exit 1 with the message.
        {
            Database db(two.path() + s("/fav.db"));
            db.set_setting(s("webdav_passphrase"), protect_secret(s("别的")).value());
        }
        // The exit codes are told apart: 0 for a finished sync, 1 for one that failed, 2 for an
        // option that is not known.
        QCOMPARE(run(two, s("--webdav-sync"), &out, &err), 1);
        QVERIFY2(QString::fromUtf8(err).contains(s("口令错误")), err.constData());
        QVERIFY(Database(two.path() + s("/fav.db")).get_setting(s("webdav_sync_error")).contains(s("口令错误")));
        // An option the program does not know starts nothing.
        QCOMPARE(run(two, s("--find-twins"), &out, &err), 2);
        QVERIFY2(QString::fromUtf8(err).contains(s("未知的选项：--find-twins")), err.constData());
        QVERIFY(err.contains("--webdav-sync"));
    }

    // What the console says of a run: a held-back merge is no question it could answer.
    void console_lines()
    {
        // The outcomes are filled in by hand, so only the wording is tested and no server takes
        // part.
        WebDavSyncOutcome held;
        held.held_back = true;
        held.deletions_waiting = 30;
        held.message = s("另一台电脑删除了 30 个网址，是否同步删除？");
        const QString paused = webdav_sync_console_line(held);
        QVERIFY2(paused.startsWith(s("同步暂停：另一台电脑删除了 30 个网址，本机没有删除。")), qPrintable(paused));
        QVERIFY2(!paused.contains(QChar(u'？')), qPrintable(paused));
        WebDavSyncOutcome failed;
        failed.message = s("同步失败：服务器说\u202e反了\n第二行");
        QCOMPARE(webdav_sync_console_line(failed), s("同步失败：服务器说\\u202e反了\\u000a第二行"));
    }

private:
    // Holds the configuration directory and the log, and is deleted with the test object, after
    // cleanupTestCase has read the log.
    QTemporaryDir m_home;
    // Null until initTestCase has started the server. cleanupTestCase resets it, so the server
    // does not wait for the test object to be destroyed.
    std::unique_ptr<DavServer> m_apache;
    // Receives the reason from DavServer::start when Apache cannot be started, for the failure
    // message.
    QString m_missing;
};

// Runs on a QCoreApplication: the event loop that the network code needs is there, but no display
// is required.
QTEST_GUILESS_MAIN(TestWebDavSync)
#include "test_webdav_sync.moc"
