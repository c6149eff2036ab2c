#pragma once

// The dead-link check: asks every address's server how it answers, politely
// (at most a couple of requests per host at a time) and without false alarms:
// a firewall's 403, a rate limit or a server error is "无法判断", never dead,
// and a link is called dead only when it was gone on two checks a day apart.
// Asynchronous throughout: nothing here blocks the thread it runs on.

#include "core/store/link_checks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace linkory {

// A browser's own User-Agent: some servers refuse anything else with a 403.
extern const char* const BROWSER_USER_AGENT;

constexpr qint64 LINK_DAY_MS = 24LL * 3600 * 1000;
// A result older than this is checked again; doubtful ones always are.
constexpr qint64 LINK_RECHECK_AFTER_MS = 7 * LINK_DAY_MS;

struct LinkCheckOptions {
    int max_per_host = 2;
    int max_total = 6;
    int timeout_ms = 15000; // per request
    int max_redirects = 10;
    QByteArray user_agent = BROWSER_USER_AGENT;
    std::function<qint64()> now_ms; // the clock (milliseconds since the epoch); none: the system's
};

// What one address's answer says, before the history is weighed.
struct LinkObservation {
    enum class Kind { ok, moved, gone, unclear };
    Kind kind = Kind::unclear;
    int status = 0;     // the last HTTP status, 0 when none came
    QString final_url;  // where the redirects ended; empty when there were none
    QString reason;     // for the user, when not ok: "连接被拒绝", "超时"…
};

// A network failure without an HTTP answer, as evidence.
LinkObservation::Kind kind_of_failure(QNetworkReply::NetworkError error);
// An HTTP answer (after the redirects) as evidence.
LinkObservation::Kind kind_of_status(int status);
// The observation weighed with the previous result: "gone" is 已失效 only when it
// was already gone at least a day before.
LinkCheckRecord judge(qint64 bookmark_id, const LinkObservation& seen, const std::optional<LinkCheckRecord>& previous,
                      qint64 now_ms);
// Whether a stored result is old or doubtful enough to check again.
bool needs_check(const std::optional<LinkCheckRecord>& previous, qint64 now_ms,
                 qint64 recheck_after_ms = LINK_RECHECK_AFTER_MS);
// Only these are checked.
bool is_checkable_address(const QString& url);
// The result's name for the user (正常, 已跳转…).
QString link_result_text(LinkResult result);
// Its name for scripts.
const char* link_result_key(LinkResult result);

struct LinkJob {
    qint64 bookmark_id = 0;
    QString url;
    std::optional<LinkCheckRecord> previous;
};

// A few addresses whose last check found them answering, on different hosts, newest first.
QStringList pick_witnesses(const QList<LinkJob>& known, int count = 3);

struct LinkOutcome {
    QString url;
    LinkCheckRecord record;
    QString reason;
};

class LinkChecker : public QObject {
    Q_OBJECT
public:
    explicit LinkChecker(LinkCheckOptions options = {}, QObject* parent = nullptr);
    ~LinkChecker() override;

    // Checks the jobs (addresses that are not http/https are left out); a check
    // under way is cancelled first.
    void start(const QList<LinkJob>& jobs);
    // Stops at once: what is open is aborted, nothing more is asked; `finished(true)` follows.
    void cancel();
    // Addresses that answered lately (a few, on other hosts): when no server of a
    // check answers at all, they are asked whether the network is there, so that
    // a recheck of nothing but vanished hosts can still find them gone.
    void set_witnesses(const QStringList& urls) { m_witnesses = urls; }
    bool running() const { return m_running; }
    int total() const { return static_cast<int>(m_jobs.size()); }
    int done() const { return m_done; }

Q_SIGNALS:
    void checked(const linkory::LinkOutcome& outcome);
    void progress(int done, int total);
    void finished(bool cancelled);

private:
    struct Job {
        LinkJob job;
        QUrl url;                 // the address asked now (it moves with the redirects)
        bool use_get = false;     // HEAD was refused
        int redirects = 0;
        bool all_permanent = true;
        bool over = false;
    };
    struct Active {
        int job = -1;
        QString host;
        QTimer* timer = nullptr;
        bool timed_out = false;
        bool headers_seen = false;
        int status = 0;
        QByteArray location;
    };

    void queue(int job);
    void dispatch();
    void send(int job);
    void on_headers(QNetworkReply* reply);
    void on_finished(QNetworkReply* reply);
    void conclude(int job, LinkObservation seen);
    void release_held(bool as_unclear);
    void ask_witnesses();
    QNetworkRequest request_for(const QUrl& url) const;
    void finish_when_done();
    qint64 now() const;

    LinkCheckOptions m_options;
    QNetworkAccessManager* m_network = nullptr;
    std::vector<Job> m_jobs;
    QHash<QString, std::deque<int>> m_waiting; // by host
    QList<QString> m_hosts;                    // hosts with waiting jobs, taken in turn
    QHash<QString, int> m_open;                // open requests by host
    QHash<QNetworkReply*, Active> m_active;
    // "Nobody there" is believed only once some server has answered in this run:
    // a computer without a network would otherwise find every link gone.
    bool m_answered = false;
    QList<std::pair<int, LinkObservation>> m_held;
    QStringList m_witnesses;
    bool m_asking_witnesses = false;
    int m_witness_replies = 0;
    int m_generation = 0; // counts the starts
    int m_turn = 0;
    int m_done = 0;
    bool m_running = false;
    bool m_dispatching = false;
};

} // namespace linkory
