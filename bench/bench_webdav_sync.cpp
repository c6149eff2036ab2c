// Synchronisation of two computers with 20,000 bookmarks through Apache on
// 127.0.0.1: the requests of an idle run, the time of a run that takes the
// other's change and sends its own against the floor (fetching the other's file
// with curl, decrypting it, encrypting the own state, one curl PUT), and the
// heap's peak during such a run against the state file's size.
#include "bench_common.h"
#include "heap_counter.h"

#include "core/backup/webdav_sync.h"
#include "core/store/db.h"
#include "core/store/sync_store.h"
#include "core/sync/sync_file.h"

#include "support/dav_servers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace linkory;

namespace {

constexpr int RUNS = 3;
const QString PASSPHRASE = QStringLiteral("口令");

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One run on a real event loop, as in the program.
WebDavSyncOutcome run_sync(Database& db, const DavTarget& target)
{
    WebDavSync sync(db, target, PASSPHRASE, QString());
    std::optional<WebDavSyncOutcome> result;
    QEventLoop loop;
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    sync.run([&](const WebDavSyncOutcome& outcome) {
        result = outcome;
        loop.quit();
    });
    if (!result)
        loop.exec();
    if (!result || !result->ok) {
        std::printf("goal webdav_sync: failed (%s)\n", result ? qPrintable(result->message) : "no end");
        std::exit(1);
    }
    return *result;
}

qint64 first_category(Database& db) { return db.list_categories().at(0).id; }

void change_one(Database& db, int n)
{
    const qint64 id = db.list_bookmark_rows(first_category(db)).value(n).id;
    db.update_bookmark(id, QStringLiteral("改过的标题 %1").arg(n), QStringLiteral("https://changed%1.example.cn/").arg(n));
}

QByteArray curl(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        std::printf("goal webdav_sync: failed (curl: %s)\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    return process.readAllStandardOutput();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString why;
    const std::unique_ptr<test::DavServer> server = test::DavServer::start(test::DavServer::Kind::Apache, &why);
    const QString curl_program = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (!server || curl_program.isEmpty()) {
        const char* reason = server ? "curl is missing" : qPrintable(why);
        for (const char* goal : {"webdav_sync_idle", "webdav_sync", "webdav_sync_memory"})
            std::printf("goal %s: skipped (%s)\n", goal, reason);
        return 0;
    }
    DavTarget target;
    target.folder = QUrl(server->base_url() + QStringLiteral("sync-bench/"));
    target.user = server->user;
    target.password = server->password;

    Database a(bench::path_for("sync_a.db"));
    Database b(bench::path_for("sync_b.db"));
    {
        const qint64 category = first_category(a);
        Database::Transaction tx(a);
        for (int i = 0; i < 20000; ++i)
            a.add_bookmark(category, QStringLiteral("书签标题 %1").arg(i),
                           QStringLiteral("https://site%1.example.cn/路径?q=%1").arg(i));
        tx.commit();
    }
    // Both computers hold the same 20,000 bookmarks and have seen each other's file.
    run_sync(a, target);
    run_sync(b, target);
    run_sync(a, target);
    run_sync(b, target);

    const WebDavSyncOutcome idle = run_sync(b, target);
    std::printf("goal webdav_sync_idle: %d requests (target <= 1; a sync of 20000 bookmarks when nothing changed "
                "on either computer: one PROPFIND of the folder)\n",
                idle.requests);

    std::vector<double> ours;
    for (int run = 0; run < RUNS; ++run) {
        change_one(a, run);
        run_sync(a, target);
        change_one(b, 100 + run);
        QElapsedTimer clock;
        clock.start();
        const WebDavSyncOutcome done = run_sync(b, target);
        ours.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (done.sent != 1 || done.requests != 5) {
            std::printf("goal webdav_sync: failed (sent %d in %d requests)\n", done.sent, done.requests);
            return 1;
        }
    }

    // The floor: the same data through the same encryption, moved by curl.
    const QString other_url = server->base_url() + QStringLiteral("sync-bench/sync/") +
                              sync::state_file_name(sync_computer_id(a));
    const QString account = server->user + QLatin1Char(':') + server->password;
    std::vector<double> floor;
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray other = curl(curl_program, {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-u"),
                                                     account, other_url});
        const sync::StateFile theirs = sync::decrypt_state(other, PASSPHRASE);
        const QByteArray own = sync::encrypt_state({sync_computer_id(b), read_sync_state(b)}, PASSPHRASE);
        curl(curl_program, {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-u"), account,
                            QStringLiteral("-T"), QStringLiteral("-"), server->base_url() + QStringLiteral("floor.lks")},
             own);
        floor.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (theirs.state.bookmarks.size() < 20000)
            return 1;
    }

    {
        change_one(a, 10);
        run_sync(a, target);
        change_one(b, 110);
        const std::size_t before = heap_counter::current();
        heap_counter::reset_peak();
        run_sync(b, target);
        const double peak = static_cast<double>(heap_counter::peak() - before);
        const double size = static_cast<double>(sync::encrypt_state({sync_computer_id(b), read_sync_state(b)}, PASSPHRASE).size());
        const double mb = 1024.0 * 1024.0;
        std::printf("goal webdav_sync_memory: %.1f MB peak vs %.1f MB state file = %.2fx (target <= 4.0x; the heap's "
                    "highest above its start during one sync of 20000 bookmarks that takes the other computer's "
                    "change and sends its own, against the size of the own state file)\n",
                    peak / mb, size / mb, peak / size);
    }
    bench::goal_ratio("webdav_sync", median(ours), median(floor), 1.5,
                      "a sync of 20000 bookmarks with one change on each of two computers, through Apache httpd with "
                      "mod_dav on 127.0.0.1 (list, fetch, decrypt, merge, encrypt, upload, check, move), against "
                      "fetching the other's file with curl, decrypting it, encrypting the own state and one curl PUT; "
                      "keys as derived before on both sides; median of 3");
    return 0;
}
