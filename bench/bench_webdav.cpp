// A WebDAV backup of 20,000 bookmarks to Apache on 127.0.0.1, against the floor:
// making the same backup string and one curl PUT of its bytes to the same server.
#include "bench_common.h"
#include "heap_counter.h"

#include "core/backup/backup_string.h"
#include "core/backup/webdav_backup.h"
#include "core/store/db.h"

#include "support/dav_servers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace linkory;

namespace {

constexpr int RUNS = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString why;
    const std::unique_ptr<test::DavServer> server = test::DavServer::start(test::DavServer::Kind::Apache, &why);
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (!server || curl.isEmpty()) {
        std::printf("goal webdav_backup: skipped (%s)\n", server ? "curl is missing" : qPrintable(why));
        return 0;
    }
    Database db(bench::path_for("webdav.db"));
    {
        const qint64 category = db.add_category(QStringLiteral("书签"));
        Database::Transaction tx(db);
        for (int i = 0; i < 20000; ++i)
            db.add_bookmark(category, QStringLiteral("书签标题 %1").arg(i),
                            QStringLiteral("https://site%1.example.cn/路径?q=%1").arg(i));
        tx.commit();
    }
    const QString passphrase = QStringLiteral("口令");

    std::vector<double> ours;
    for (int run = 0; run < RUNS; ++run) {
        DavTarget target;
        target.folder = QUrl(server->base_url() + QStringLiteral("ours/"));
        target.user = server->user;
        target.password = server->password;
        WebDavSession session(target);
        WebDavSettings settings;
        settings.passphrase = passphrase;
        settings.keep = 2;
        bool done = false;
        bool ok = false;
        // A real event loop, as in the program: QTest::qWaitFor sleeps 10 ms between
        // its rounds, and Qt hands an upload to its network thread a chunk per round.
        QEventLoop loop;
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        run_webdav_backup(db, settings, session, [&](const WebDavOutcome& outcome) {
            done = true;
            ok = outcome.ok;
            loop.quit();
        });
        if (!done)
            loop.exec();
        if (!done || !ok) {
            std::printf("goal webdav_backup: failed (the backup did not go through)\n");
            return 1;
        }
        ours.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        QTest::qWait(1100); // a name of its own for each run
    }

    std::vector<double> floor;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray bytes = encrypt_payload(db.export_data(), passphrase).toLatin1();
        QProcess put;
        put.start(curl, {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-u"),
                         server->user + QLatin1Char(':') + server->password, QStringLiteral("-T"), QStringLiteral("-"),
                         server->base_url() + QStringLiteral("floor.lkr")});
        put.write(bytes);
        put.closeWriteChannel();
        if (!put.waitForFinished(120000) || put.exitCode() != 0) {
            std::printf("goal webdav_backup: failed (curl: %s)\n", put.readAllStandardError().constData());
            return 1;
        }
        floor.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    {
        // The heap at its highest during one whole backup, against the backup string it sends.
        DavTarget target;
        target.folder = QUrl(server->base_url() + QStringLiteral("memory/"));
        target.user = server->user;
        target.password = server->password;
        WebDavSession session(target);
        WebDavSettings settings;
        settings.passphrase = passphrase;
        settings.keep = 2;
        WebDavOutcome result;
        QEventLoop loop;
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        const std::size_t before = heap_counter::current();
        heap_counter::reset_peak();
        run_webdav_backup(db, settings, session, [&](const WebDavOutcome& outcome) {
            result = outcome;
            loop.quit();
        });
        if (result.message.isEmpty())
            loop.exec();
        const double peak = static_cast<double>(heap_counter::peak() - before);
        qint64 size = 0;
        for (const WebDavBackupEntry& entry : result.backups) {
            if (entry.name == result.name)
                size = entry.size;
        }
        if (!result.ok || size <= 0) {
            std::printf("goal webdav_backup_memory: failed (the backup did not go through)\n");
            return 1;
        }
        const double mb = 1024.0 * 1024.0;
        std::printf("goal webdav_backup_memory: %.1f MB peak vs %.1f MB string = %.2fx (target <= 3.0x; the heap's "
                    "highest above its start during one backup of 20000 bookmarks to Apache on 127.0.0.1, from the "
                    "store to the file in place, against the size of the backup string)\n",
                    peak / mb, static_cast<double>(size) / mb, peak / static_cast<double>(size));
    }
    bench::goal_ratio("webdav_backup", median(ours), median(floor), 1.5,
                      "a backup of 20000 bookmarks to Apache httpd with mod_dav on 127.0.0.1, from the store to the "
                      "file in place and older ones pruned, against making the same backup string and one curl PUT "
                      "of it, median of 3");
    return 0;
}
