// When synchronisation runs by itself, against a real Apache on 127.0.0.1: a
// change is sent once the changes stop, an idle run is one listing, a limiting
// server is left alone as long as it asks, many deletions wait for the user, and
// a merge reloads the panels only once no dialog is open, the settings' status
// line follows the runs while the dialog is open, and the command line's sync is
// run by the running program.
#include "core/backup/sync_scheduler.h"
#include "core/shell/log.h"
#include "core/shell/secrets.h"
#include "core/shell/settings.h"
#include "core/shell/single_instance.h"
#include "core/store/db.h"
#include "core/store/store_commands.h"
#include "core/store/sync_store.h"
#include "core/sync/sync_file.h"
#include "ui/app/cli_commands.h"
#include "ui/dialogs/dialog_opener.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/webdav_group.h"
#include "ui/panels/panel_b.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"
#include "ui/shell/sync_tray.h"
#include "ui/window/edge_window.h"

#include "support/dav_servers.h"
#include "support/fake_platform.h"
#include "support/settings_dialog_probe.h"
#include "support/test_support.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace linkory;
using linkory::test::DavServer;
using linkory::test::HostileServer;
using linkory::test::s;
using test::TempDatabase;

namespace {

const QString PASSPHRASE = QStringLiteral("同步-口令");

WebDavSyncScheduler::Timing quick()
{
    WebDavSyncScheduler::Timing t;
    t.poll_ms = 20;
    t.settle_ms = 300;
    t.min_gap_ms = 200;
    t.start_delay_ms = 0;
    t.default_interval_min = 24 * 60;
    t.first_backoff_ms = 100;
    t.max_backoff_ms = 400;
    return t;
}

void configure(Database& db, const QString& url, const QString& user, const QString& password)
{
    db.set_setting(s("webdav_url"), url);
    db.set_setting(s("webdav_user"), user);
    db.set_setting(s("webdav_password"), protect_secret(password).value());
    db.set_setting(s("webdav_passphrase"), protect_secret(PASSPHRASE).value());
    settings::set(db, Setting::WebdavSync, true);
}

qint64 first_category(Database& db) { return db.list_categories().at(0).id; }

int bookmark_count(Database& db)
{
    int n = 0;
    for (const auto& cat : db.list_categories())
        n += db.list_bookmarks(cat.id).size();
    return n;
}

// The next run's end.
WebDavSyncOutcome next_outcome(WebDavSyncScheduler& scheduler, const std::function<void()>& start = {})
{
    std::optional<WebDavSyncOutcome> got;
    const QMetaObject::Connection c =
        QObject::connect(&scheduler, &WebDavSyncScheduler::finished, [&got](const WebDavSyncOutcome& o) { got = o; });
    if (start)
        start();
    const bool ended = QTest::qWaitFor([&got]() { return got.has_value(); }, 30000);
    QObject::disconnect(c);
    if (!ended)
        qFatal("no sync run ended");
    return *got;
}

QString snapshots_of(Database& db) { return QFileInfo(db.path()).dir().filePath(QStringLiteral("snapshots")); }

} // namespace

class TestSyncScheduler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", QByteArray(m_home.path().toUtf8() + "/config"));
        QVERIFY(log::setup(m_home.path() + s("/linkory.log")));
        m_apache = DavServer::start(DavServer::Kind::Apache, &m_missing);
        QVERIFY2(m_apache, qPrintable(m_missing));
    }

    void cleanupTestCase()
    {
        m_apache.reset();
        log::shutdown();
    }

    void changes_are_sent_once_they_stop_and_idle_is_one_listing()
    {
        TempDatabase a, b;
        const QString folder = m_apache->base_url() + s("计划/");
        configure(*a, folder, m_apache->user, m_apache->password);
        configure(*b, folder, m_apache->user, m_apache->password);
        WebDavSyncScheduler sa(*a, snapshots_of(*a)), sb(*b, snapshots_of(*b));
        sa.set_timing(quick());
        sb.set_timing(quick());

        // At start: one run without being asked.
        WebDavSyncOutcome first = next_outcome(sa, [&]() { sa.start(); });
        QVERIFY2(first.ok, qPrintable(first.message));
        QCOMPARE(sa.runs_started(), 1);

        // Three changes a little apart (each inside the quiet time) make one run with all three.
        const WebDavSyncOutcome sent = next_outcome(sa, [&]() {
            for (int i = 0; i < 3; ++i) {
                a->add_bookmark(first_category(*a), s("网址 %1").arg(i), s("https://%1.example/").arg(i));
                QTest::qWait(100);
            }
        });
        QVERIFY2(sent.ok, qPrintable(sent.message));
        QCOMPARE(sent.sent, 3);
        QCOMPARE(sa.runs_started(), 2);

        // The other computer's start merges them and says the store changed.
        QSignalSpy changed(&sb, &WebDavSyncScheduler::store_changed);
        const WebDavSyncOutcome received = next_outcome(sb, [&]() { sb.start(); });
        QVERIFY2(received.ok, qPrintable(received.message));
        QCOMPARE(received.received, 3);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(bookmark_count(*b), 3);

        // The first computer takes the other's file once (their default categories joined)…
        QVERIFY(next_outcome(sa, [&]() { sa.sync_now(); }).ok);
        // …and after that nothing changed: one PROPFIND, and the status says when.
        const WebDavSyncOutcome idle = next_outcome(sa, [&]() { sa.sync_now(); });
        QVERIFY2(idle.ok, qPrintable(idle.message));
        QCOMPARE(idle.requests, 1);
        QVERIFY2(WebDavSyncScheduler::status_text(*a).startsWith(s("上次同步：")),
                 qPrintable(WebDavSyncScheduler::status_text(*a)));
        // A setting written is no change to send: the next run (asked for) is idle again.
        a->set_setting(s("columns"), 7);
        const WebDavSyncOutcome still_idle = next_outcome(sa, [&]() { sa.sync_now(); });
        QCOMPARE(still_idle.requests, 1);
        QCOMPARE(sa.runs_started(), 5);
    }

    void backoff_times_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("retry_after");
        QTest::addColumn<qint64>("expected");
        // quick(): 100 ms doubled up to 400 ms; Retry-After up to six hours.
        QTest::newRow("first") << 1 << -1 << qint64(100);
        QTest::newRow("second") << 2 << -1 << qint64(200);
        QTest::newRow("capped") << 9 << -1 << qint64(400);
        QTest::newRow("retry-after longer") << 1 << 3 << qint64(3000);
        QTest::newRow("retry-after held to six hours") << 1 << 100000 << qint64(6LL * 3600 * 1000);
        QTest::newRow("retry-after zero") << 2 << 0 << qint64(200);
    }
    void backoff_times()
    {
        QFETCH(int, failures);
        QFETCH(int, retry_after);
        QFETCH(qint64, expected);
        QCOMPARE(WebDavSyncScheduler::backoff_ms(quick(), failures, retry_after), expected);
    }

    void a_limiting_server_is_left_alone_as_long_as_it_asks()
    {
        TempDatabase db;
        HostileServer server;
        server.queue(503, {}, "Retry-After: 2\r\n");
        server.queue(429, {}, "Retry-After: 1\r\n");
        configure(*db, server.base_url() + s("f/"), s("u"), s("p"));
        WebDavSyncScheduler scheduler(*db, snapshots_of(*db));
        scheduler.set_timing(quick());
        scheduler.set_timeouts(DavTimeouts{3000, 5000});
        const WebDavSyncOutcome busy = next_outcome(scheduler, [&]() { scheduler.start(); });
        QVERIFY(!busy.ok);
        QCOMPARE(busy.http_status, 503);
        QVERIFY2(busy.message.contains(s("503")), qPrintable(busy.message));
        QVERIFY(WebDavSyncScheduler::status_text(*db).contains(s("上次错误：")));
        QElapsedTimer since_failure;
        since_failure.start();
        QVERIFY(scheduler.backoff_left_ms() > 1000);

        // Asked for in the meantime: refused without a request.
        const WebDavSyncOutcome refused = next_outcome(scheduler, [&]() { scheduler.sync_now(); });
        QVERIFY(!refused.ok);
        QCOMPARE(refused.requests, 0);
        QVERIFY2(refused.message.contains(s("稍后再试")), qPrintable(refused.message));
        QCOMPARE(server.requests().size(), 1);

        // The retry comes by itself, not before the two seconds the server asked for.
        const WebDavSyncOutcome limited = next_outcome(scheduler);
        QVERIFY(since_failure.elapsed() >= 1900);
        QCOMPARE(limited.http_status, 429);
        QCOMPARE(scheduler.failures(), 2);
        QCOMPARE(server.requests().size(), 2);
    }

    // An error that quotes a long address: the tooltip keeps within the tray's
    // limit and still says when the next try comes.
    void a_long_error_leaves_the_next_try_in_the_tooltip()
    {
        TempDatabase db;
        configure(*db, s("http://127.0.0.1:1/") + QString(60, QChar(u'长')) + s("/"), s("u"), s("p"));
        EdgeWindow window(*db);
        WebDavSyncScheduler scheduler(*db, snapshots_of(*db));
        scheduler.set_timing(quick());
        SyncTray tray(scheduler, *db, window, nullptr);
        const WebDavSyncOutcome failed = next_outcome(scheduler, [&]() { scheduler.sync_now(); });
        QVERIFY(!failed.ok);
        const QStringList lines = tray.tooltip().split(QLatin1Char('\n'));
        QVERIFY2(tray.tooltip().size() <= 120, qPrintable(tray.tooltip()));
        QCOMPARE(lines.size(), 4); // the title, never synced, the error, the next try
        QCOMPARE(lines.at(1), s("还没有同步过"));
        QVERIFY2(lines.at(2).startsWith(s("上次错误：")) && lines.at(2).endsWith(QChar(0x2026)), qPrintable(lines.at(2)));
        QVERIFY2(lines.at(3).startsWith(s("下次自动重试：")), qPrintable(tray.tooltip()));
    }

    void many_deletions_wait_for_the_user()
    {
        TempDatabase a, b;
        const QString folder = m_apache->base_url() + s("删除/");
        configure(*a, folder, m_apache->user, m_apache->password);
        configure(*b, folder, m_apache->user, m_apache->password);
        for (int i = 0; i < 30; ++i)
            a->add_bookmark(first_category(*a), s("网址 %1").arg(i), s("https://d%1.example/").arg(i));
        WebDavSyncScheduler sa(*a, snapshots_of(*a));
        sa.set_timing(quick());
        QVERIFY(next_outcome(sa, [&]() { sa.start(); }).ok);

        EdgeWindow window(*b);
        WebDavSyncScheduler sb(*b, snapshots_of(*b));
        sb.set_timing(quick());
        SyncTray tray(sb, *b, window, nullptr);
        tray.set_wait_ms(20);
        QVERIFY(next_outcome(sb, [&]() { sb.start(); }).ok);
        QCOMPARE(bookmark_count(*b), 30);
        QVERIFY2(tray.tooltip().contains(s("上次同步：")), qPrintable(tray.tooltip()));

        for (const auto& mark : a->list_bookmarks(first_category(*a)))
            a->delete_bookmark(mark.id);
        QVERIFY(next_outcome(sa, [&]() { sa.sync_now(); }).ok);

        // "No": nothing deleted here, and the schedule waits instead of asking again.
        message_box::clear();
        message_box::set_next_answer(QMessageBox::No);
        const WebDavSyncOutcome held = next_outcome(sb, [&]() { tray.sync_now(); });
        QVERIFY(held.held_back);
        QVERIFY(QTest::qWaitFor([]() { return message_box::answered().size() == 1; }, 5000));
        QCOMPARE(message_box::answered().at(0).text.section(QLatin1Char('\n'), 0, 0),
                 s("另一台电脑删除了 30 个网址，是否同步删除？"));
        QCOMPARE(bookmark_count(*b), 30);
        QVERIFY(sb.waiting_for_confirmation());
        QVERIFY2(tray.tooltip().contains(s("同步暂停：另一台电脑删除了 30 个网址")), qPrintable(tray.tooltip()));
        // A pause for the user is not said as an error.
        QVERIFY2(!sb.status_now().contains(s("错误")), qPrintable(sb.status_now()));

        // Asked again from the tray, "yes": deleted, with a copy of the store made before.
        message_box::set_next_answer(QMessageBox::Yes);
        QSignalSpy reloaded(&tray, &SyncTray::reloaded);
        const WebDavSyncOutcome asked = next_outcome(sb, [&]() { tray.sync_now(); });
        QVERIFY(asked.held_back);
        const WebDavSyncOutcome applied = next_outcome(sb);
        QVERIFY2(applied.ok, qPrintable(applied.message));
        QCOMPARE(applied.deleted, 30);
        QCOMPARE(bookmark_count(*b), 0);
        QVERIFY(!sb.waiting_for_confirmation());
        QVERIFY(!QDir(snapshots_of(*b)).entryList({s("before-sync-*.db")}, QDir::Files).isEmpty());
        QVERIFY(QTest::qWaitFor([&reloaded]() { return reloaded.size() == 1; }, 5000));
        message_box::clear();

        // Held back again under an open dialog, then settled before it closes: not asked any more.
        for (int i = 0; i < 30; ++i)
            a->add_bookmark(first_category(*a), s("又一个 %1").arg(i), s("https://e%1.example/").arg(i));
        QVERIFY(next_outcome(sa, [&]() { sa.sync_now(); }).ok);
        QVERIFY(next_outcome(sb, [&]() { sb.sync_now(); }).ok);
        QVERIFY(QTest::qWaitFor([&reloaded]() { return reloaded.size() == 2; }, 5000));
        for (const auto& mark : a->list_bookmarks(first_category(*a)))
            a->delete_bookmark(mark.id);
        QVERIFY(next_outcome(sa, [&]() { sa.sync_now(); }).ok);
        QDialog editor;
        editor.setWindowModality(Qt::ApplicationModal);
        editor.show();
        QVERIFY(QTest::qWaitFor([]() { return QApplication::activeModalWidget() != nullptr; }, 5000));
        QVERIFY(next_outcome(sb, [&]() { tray.sync_now(); }).held_back);
        QVERIFY(next_outcome(sb, [&]() { sb.sync_now(true); }).ok);
        QVERIFY(!sb.waiting_for_confirmation());
        message_box::set_next_answer(QMessageBox::No);
        QVERIFY(tray.reload_waiting());
        editor.close();
        QVERIFY(QTest::qWaitFor([&reloaded]() { return reloaded.size() == 3; }, 5000));
        QCOMPARE(message_box::answered().size(), 0);
        message_box::clear();
    }

    void an_open_dialog_is_not_disturbed()
    {
        TempDatabase a, b;
        const QString folder = m_apache->base_url() + s("对话框/");
        configure(*a, folder, m_apache->user, m_apache->password);
        configure(*b, folder, m_apache->user, m_apache->password);
        a->add_bookmark(first_category(*a), s("新"), s("https://new.example/"));
        WebDavSyncScheduler sa(*a, snapshots_of(*a));
        sa.set_timing(quick());
        QVERIFY(next_outcome(sa, [&]() { sa.start(); }).ok);

        EdgeWindow window(*b);
        WebDavSyncScheduler sb(*b, snapshots_of(*b));
        sb.set_timing(quick());
        SyncTray tray(sb, *b, window, nullptr);
        tray.set_wait_ms(20);
        QSignalSpy reloaded(&tray, &SyncTray::reloaded);
        QDialog editor;
        editor.setWindowModality(Qt::ApplicationModal);
        editor.show();
        QVERIFY(QTest::qWaitFor([]() { return QApplication::activeModalWidget() != nullptr; }, 5000));

        const WebDavSyncOutcome merged = next_outcome(sb, [&]() { sb.start(); });
        QVERIFY(merged.ok && merged.changed_here);
        // The merge's news came and was put off while the dialog stays.
        QVERIFY(QTest::qWaitFor([&tray]() { return tray.reload_waiting(); }, 5000));
        QCOMPARE(reloaded.size(), 0);
        QVERIFY(editor.isVisible());
        editor.close();
        QVERIFY(QTest::qWaitFor([&reloaded]() { return reloaded.size() == 1; }, 5000));
    }

    void the_open_settings_follow_the_runs()
    {
        TempDatabase db;
        configure(*db, m_apache->base_url() + s("设置/"), m_apache->user, m_apache->password);
        EdgeWindow window(*db);
        WebDavSyncScheduler scheduler(*db, snapshots_of(*db));
        scheduler.set_timing(quick());
        DialogOpener opener(*db, window.panel_b()->unlocks(), &window);
        opener.set_webdav_sync(&scheduler);
        HostileServer failing;

        QStringList seen; // the line at each step, for the failure message
        bool checked = false;
        modal::set_dialog_handler([&](QDialog& dialog) {
            auto* settings = qobject_cast<SettingsDialog*>(&dialog);
            if (!settings)
                return int(QDialog::Rejected);
            dialog.show();
            QLabel* line = settings->webdav_group()->sync_status_label();
            seen << line->text();
            if (!line->isHidden() || line->text() != s("还没有同步过"))
                return int(QDialog::Rejected);

            // A run begins and ends while the dialog stays open.
            const WebDavSyncOutcome ok = next_outcome(scheduler, [&]() {
                scheduler.sync_now();
                seen << line->text();
            });
            seen << line->text();
            if (!ok.ok || seen.at(1) != s("还没有同步过\n正在同步…") || line->isHidden() ||
                !line->text().startsWith(s("上次同步：")) || line->text().contains(QLatin1Char('\n')))
                return int(QDialog::Rejected);

            // A failure: the error and the time of the next try, until a run goes through.
            db->set_setting(s("webdav_url"), failing.base_url() + s("dav/"));
            const WebDavSyncOutcome failed = next_outcome(scheduler, [&]() { scheduler.sync_now(); });
            seen << line->text();
            const QStringList lines = line->text().split(QLatin1Char('\n'));
            if (failed.ok || lines.size() != 3 || !lines.at(0).startsWith(s("上次同步：")) ||
                lines.at(1) != s("上次错误：") + failed.message || !lines.at(2).startsWith(s("下次自动重试：")))
                return int(QDialog::Rejected);
            checked = true;
            return int(QDialog::Rejected);
        });
        opener.settings();
        modal::set_dialog_handler({});
        QVERIFY2(checked, qPrintable(seen.join(s(" | "))));

        // Without a scheduler (a dialog before the real start) the line is what is stored.
        SettingsDialog later(*db);
        QVERIFY(later.webdav_group()->sync_status_label()->text().contains(s("上次错误：")));
        QVERIFY(!later.webdav_group()->sync_status_label()->text().contains(s("下次自动重试")));
    }

    // --webdav-sync with the program running: its schedule runs it (its panels reload,
    // its status is recorded) and the answer is that run's; a run under way when
    // asked is followed by one more, which holds what was changed just before.
    void the_command_line_sync_is_run_by_the_running_program()
    {
        TempDatabase a, b;
        const QString folder = m_apache->base_url() + s("命令/");
        configure(*a, folder, m_apache->user, m_apache->password);
        configure(*b, folder, m_apache->user, m_apache->password);
        a->add_bookmark(first_category(*a), s("来自甲"), s("https://from-a.example/"));
        WebDavSyncScheduler sa(*a, snapshots_of(*a));
        sa.set_timing(quick());
        QVERIFY(next_outcome(sa, [&]() { sa.sync_now(); }).ok);

        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        EdgeWindow window(*b);
        WebDavSyncScheduler sb(*b, snapshots_of(*b));
        sb.set_timing(quick());
        SyncTray tray(sb, *b, window, nullptr);
        tray.set_wait_ms(20);
        QSignalSpy reloaded(&tray, &SyncTray::reloaded);
        SingleInstance running(s("Test.Sync"));
        QVERIFY(running.listen());
        serve_store_commands(running, *b, window);
        serve_sync_command(running, sb);
        const auto ask = []() -> std::optional<CommandAnswer> {
            std::optional<CommandAnswer> answer;
            QThread* asker = QThread::create([&answer]() {
                const SingleInstance::Reply reply = SingleInstance(s("Test.Sync")).ask(sync_command_request(), 1000, 30000);
                answer = decode_answer(reply.answer);
            });
            asker->start();
            if (!QTest::qWaitFor([asker]() { return asker->isFinished(); }, 40000))
                asker->wait();
            delete asker;
            return answer;
        };

        std::optional<CommandAnswer> answer = ask();
        QVERIFY(answer);
        QCOMPARE(answer->status, 0);
        QVERIFY2(answer->out.startsWith(s("已同步：收到 1 个新网址")), qPrintable(answer->out));
        QCOMPARE(sb.runs_started(), 1);
        QVERIFY(!b->get_setting(s("webdav_sync_last")).isEmpty());
        QVERIFY(QTest::qWaitFor([&reloaded]() { return reloaded.size() == 1; }, 5000));

        // Asked while a run is under way: the answer comes from the run after it.
        b->add_bookmark(first_category(*b), s("来自乙"), s("https://from-b.example/"));
        sb.sync_now();
        QVERIFY(sb.running());
        answer = ask();
        QVERIFY(answer);
        QCOMPARE(answer->status, 0);
        QCOMPARE(sb.runs_started(), 3);
        QVERIFY(next_outcome(sa, [&]() { sa.sync_now(); }).ok);
        QCOMPARE(bookmark_count(*a), 2);

        // Refused by the schedule (not set up): said, status 1, nothing run.
        settings::set(*b, Setting::WebdavSync, false);
        answer = ask();
        QVERIFY(answer);
        QCOMPARE(answer->status, 1);
        QVERIFY2(answer->err.startsWith(s("同步没有打开")), qPrintable(answer->err));
        QCOMPARE(sb.runs_started(), 3);
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // A pass phrase typed anew that differs from the other computer's: the next run
    // reads that computer's file again and says so, and sends nothing it could not read.
    void a_new_pass_phrase_is_checked_against_the_other_computers()
    {
        test::FakePlatform fake;
        TempDatabase a, b;
        const QString folder = m_apache->base_url() + s("口令/");
        configure(*a, folder, m_apache->user, m_apache->password);
        configure(*b, folder, m_apache->user, m_apache->password);
        a->add_bookmark(first_category(*a), s("甲"), s("https://a.example/"));
        WebDavSyncScheduler sa(*a, snapshots_of(*a)), sb(*b, snapshots_of(*b));
        sa.set_timing(quick());
        sb.set_timing(quick());
        QVERIFY(next_outcome(sa, [&]() { sa.sync_now(); }).ok);
        QVERIFY(next_outcome(sb, [&]() { sb.sync_now(); }).ok);
        const QString b_file = m_apache->root() + s("/口令/sync/") + sync::state_file_name(sync_computer_id(*b));
        const QByteArray b_before = read_file(b_file);
        QVERIFY(!b_before.isEmpty());

        {
            SettingsDialog dialog(*b);
            dialog.webdav_group()->passphrase_edit()->setText(s("另一个口令"));
            QVERIFY(SettingsDialogProbe::save(dialog));
        }
        b->add_bookmark(first_category(*b), s("乙"), s("https://b.example/"));
        const WebDavSyncOutcome refused = next_outcome(sb, [&]() { sb.sync_now(); });
        QVERIFY(!refused.ok);
        QVERIFY2(refused.message.contains(s("每台电脑要填同一个备份口令")), qPrintable(refused.message));
        QCOMPARE(read_file(b_file), b_before);

        // The same pass phrase again: nothing read again needlessly, the change goes out.
        {
            SettingsDialog dialog(*b);
            dialog.webdav_group()->passphrase_edit()->setText(PASSPHRASE);
            QVERIFY(SettingsDialogProbe::save(dialog));
        }
        QVERIFY(next_outcome(sb, [&]() { sb.sync_now(); }).ok);
        QVERIFY(next_outcome(sa, [&]() { sa.sync_now(); }).ok);
        QCOMPARE(bookmark_count(*a), 2);
    }

private:
    static QByteArray read_file(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_home;
    QString m_missing;
    std::unique_ptr<DavServer> m_apache;
};

QTEST_MAIN(TestSyncScheduler)
#include "test_sync_scheduler.moc"
