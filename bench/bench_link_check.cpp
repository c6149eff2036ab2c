// The dead-link check of 1,000 links over 50 hosts (127.0.0.1 … 127.0.0.50, a
// loopback server on another thread answering each request after 20 ms) against
// the same HEAD requests made by a bare Qt Network client with the same limits
// (2 per host, 6 in all); and the heap at its highest during the check.

#include "bench_common.h"
#include "heap_counter.h"
#include "support/link_server.h"

#include "core/tidy/link_check.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

using namespace linkory;

namespace {

constexpr int HOSTS = 50;
constexpr int LINKS = 1000;
constexpr int DELAY_MS = 20;

class ServerThread : public QThread {
public:
    QStringList bases;
    bool listening = false;
    QSemaphore ready;

protected:
    void run() override
    {
        test::LinkServer server(HOSTS, [](const test::LinkServer::Request&) {
            return test::LinkServer::Answer(200, {}, DELAY_MS);
        });
        listening = server.listening();
        for (int n = 1; n <= HOSTS; ++n)
            bases.append(server.base(n));
        ready.release();
        exec();
    }
};

QList<LinkJob> jobs_for(const QStringList& bases)
{
    QList<LinkJob> jobs;
    for (int i = 0; i < LINKS; ++i)
        jobs.append({i + 1, bases.at(i % HOSTS) + QStringLiteral("/page/%1").arg(i), std::nullopt});
    return jobs;
}

// Ours: the checker from start to its end; false when any link was not 正常.
bool run_ours(const QList<LinkJob>& jobs)
{
    LinkChecker checker;
    int fine = 0;
    QObject::connect(&checker, &LinkChecker::checked, &checker, [&fine](const LinkOutcome& outcome) {
        fine += outcome.record.result == LinkResult::ok ? 1 : 0;
    });
    QEventLoop loop;
    QObject::connect(&checker, &LinkChecker::finished, &loop, &QEventLoop::quit);
    checker.start(jobs);
    if (checker.running())
        loop.exec();
    return fine == jobs.size();
}

// The floor: the same requests, the same limits, nothing else.
bool run_floor(const QList<LinkJob>& jobs)
{
    QNetworkAccessManager network;
    QHash<QString, std::deque<QUrl>> waiting;
    QStringList hosts;
    for (const LinkJob& job : jobs) {
        const QUrl url(job.url);
        if (!waiting.contains(url.host()))
            hosts.append(url.host());
        waiting[url.host()].push_back(url);
    }
    QHash<QString, int> open;
    int active = 0;
    int fine = 0;
    int done = 0;
    int turn = 0;
    QEventLoop loop;
    std::function<void()> pump = [&]() {
        int idle = 0;
        while (active < 6 && !hosts.isEmpty() && idle < hosts.size()) {
            turn %= hosts.size();
            const QString host = hosts.at(turn);
            if (open.value(host) >= 2) {
                ++turn;
                ++idle;
                continue;
            }
            idle = 0;
            std::deque<QUrl>& queue = waiting[host];
            QNetworkRequest request(queue.front());
            queue.pop_front();
            if (queue.empty())
                hosts.removeAt(turn);
            else
                ++turn;
            request.setRawHeader("User-Agent", BROWSER_USER_AGENT);
            request.setTransferTimeout(15000);
            QNetworkReply* reply = network.head(request);
            ++open[host];
            ++active;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, host]() {
                fine += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 ? 1 : 0;
                reply->deleteLater();
                --open[host];
                --active;
                if (++done == jobs.size())
                    loop.quit();
                else
                    pump();
            });
        }
    };
    pump();
    loop.exec();
    return fine == jobs.size();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ServerThread server;
    server.start();
    server.ready.acquire();
    if (!server.listening) {
        std::printf("goal check_links: skipped (cannot listen on 127.0.0.1 … 127.0.0.%d)\n", HOSTS);
        server.quit();
        server.wait();
        return 0;
    }
    const QList<LinkJob> jobs = jobs_for(server.bases);
    // Once each before measuring: the first connections pay for what the rest reuse.
    run_ours(jobs.mid(0, 100));
    run_floor(jobs.mid(0, 100));
    std::vector<double> ours;
    std::vector<double> floor;
    bool all_fine = true;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        all_fine = run_floor(jobs) && all_fine;
        floor.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        all_fine = run_ours(jobs) && all_fine;
        ours.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    if (!all_fine) {
        std::printf("goal check_links: failed (not every link answered 200)\n");
    } else {
        bench::goal_ratio("check_links", median(ours), median(floor), 1.3,
                          "1000 links over 50 hosts on 127.0.0.x answering after 20 ms, 2 requests per host and 6 in "
                          "all, against a bare QNetworkAccessManager client making the same HEAD requests with the "
                          "same limits, median of 3");
    }
    const std::size_t before = heap_counter::current();
    heap_counter::reset_peak();
    const bool fine = run_ours(jobs);
    const double mb = 1024.0 * 1024.0;
    const double peak = static_cast<double>(heap_counter::peak() - before) / mb;
    if (!fine)
        std::printf("goal check_links_memory: failed (not every link answered 200)\n");
    else
        std::printf("goal check_links_memory: %.1f MiB (target <= 30 MiB; the heap's highest above idle during a "
                    "check of 1000 links over 50 hosts, the loopback server's own allocations in this process "
                    "included)\n",
                    peak);
    server.quit();
    server.wait();
    return 0;
}
