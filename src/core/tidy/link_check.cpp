/*
 * Turns the answers of web servers into verdicts on bookmarks: a run puts its addresses into
 * queues by host, sends HEAD requests (GET where HEAD is refused) within two limits, and follows
 * redirects itself. Each reply comes back through on_finished, which either queues the job again
 * for another request or concludes it; judge then weighs the observation with the stored history.
 * Failures that look like a vanished host are held until some server has answered, because a dead
 * network looks the same. Signals go out in the middle of this work and a receiver may cancel or
 * restart, hence the checks of m_running and m_generation after them.
 */
#include "core/tidy/link_check.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace linkory {

const char* const BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

namespace {

// The statuses followed when a Location comes with them. Others of the 3xx range, such as 300 or
// 304, go to kind_of_status and end as unclear.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

QString failure_reason(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("连接被拒绝");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接（TLS）失败");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("超时");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("服务器断开了连接");
    default:
        return QStringLiteral("网络错误（%1）").arg(static_cast<int>(error));
    }
}

} // namespace

// A gone from here carries no HTTP status, so conclude may hold it back; a 404 is a server's own
// word and needs no such proof of a network.
LinkObservation::Kind kind_of_failure(QNetworkReply::NetworkError error)
{
    // Only what says "nobody is there": a firewall, a proxy or a flaky line says nothing of the page.
    if (error == QNetworkReply::HostNotFoundError || error == QNetworkReply::ConnectionRefusedError)
        return LinkObservation::Kind::gone;
    return LinkObservation::Kind::unclear;
}

// For example 204 is ok, 410 is gone and 503 is unclear. A redirect status reaches this too when
// its reply had no Location to follow.
LinkObservation::Kind kind_of_status(int status)
{
    if (status >= 200 && status < 300)
        return LinkObservation::Kind::ok;
    if (status == 404 || status == 410)
        return LinkObservation::Kind::gone;
    // 401/403 (firewalls, logins), 429 (rate limits), 5xx and the rest say nothing of the page.
    return LinkObservation::Kind::unclear;
}

// The first gone sets failed_since to now, so the difference is 0 and the result suspect. The date
// is carried along by later failures: 23 hours on (82,800,000 ms) it is still suspect, from
// 86,400,000 ms on it is dead. The ok and moved cases do not copy the earlier date, so a later
// failure starts its day anew.
LinkCheckRecord judge(qint64 bookmark_id, const LinkObservation& seen, const std::optional<LinkCheckRecord>& previous,
                      qint64 now_ms)
{
    LinkCheckRecord record;
    record.bookmark_id = bookmark_id;
    record.status = seen.status;
    record.final_url = seen.final_url;
    record.checked_at = now_ms;
    const std::optional<qint64> earlier = previous ? previous->failed_since : std::nullopt;
    switch (seen.kind) {
    case LinkObservation::Kind::ok:
        record.result = LinkResult::ok;
        break;
    case LinkObservation::Kind::moved:
        record.result = LinkResult::redirected;
        break;
    case LinkObservation::Kind::gone:
        record.failed_since = earlier.value_or(now_ms);
        record.result = now_ms - *record.failed_since >= LINK_DAY_MS ? LinkResult::dead : LinkResult::suspect;
        break;
    case LinkObservation::Kind::unclear:
        // Neither proof of life nor of death: an earlier failure still counts.
        record.result = LinkResult::unknown;
        // Keeping the date lets the count run on across a doubtful check: gone on Monday, a 503 on
        // Tuesday and gone on Wednesday makes dead on Wednesday.
        record.failed_since = earlier;
        break;
    }
    return record;
}

bool needs_check(const std::optional<LinkCheckRecord>& previous, qint64 now_ms, qint64 recheck_after_ms)
{
    if (!previous)
        return true;
    if (previous->result == LinkResult::suspect || previous->result == LinkResult::unknown)
        return true;
    // A result dated in the future means that the clock was set back. Without the second test the
    // difference would be negative and the result would pass as fresh until the clock caught up.
    return now_ms - previous->checked_at >= recheck_after_ms || previous->checked_at > now_ms;
}

// Applied to jobs, redirect targets and witnesses alike. Strict parsing rejects malformed text
// instead of repairing it, and the host test matters because a URL can be valid without one.
bool is_checkable_address(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString link_result_text(LinkResult result)
{
    switch (result) {
    case LinkResult::ok:
        return QStringLiteral("正常");
    case LinkResult::redirected:
        return QStringLiteral("已跳转");
    case LinkResult::suspect:
        return QStringLiteral("疑似失效");
    case LinkResult::dead:
        return QStringLiteral("已失效");
    case LinkResult::unknown:
        break;
    }
    // Reached by unknown, which leaves the switch, and by a number outside the enumeration.
    return QStringLiteral("无法判断");
}

const char* link_result_key(LinkResult result)
{
    switch (result) {
    case LinkResult::ok:
        return "ok";
    case LinkResult::redirected:
        return "redirected";
    case LinkResult::suspect:
        return "suspect";
    case LinkResult::dead:
        return "dead";
    case LinkResult::unknown:
        break;
    }
    return "unknown";
}

// Sorts pointers into `known`, so no job is copied, and keeps the first address met for each host.
// The filter lets through just the jobs with a previous result, which the comparison relies on
// when it dereferences it.
QStringList pick_witnesses(const QList<LinkJob>& known, int count)
{
    QList<const LinkJob*> answering;
    for (const LinkJob& job : known) {
        if (job.previous && job.previous->result == LinkResult::ok && is_checkable_address(job.url))
            answering.append(&job);
    }
    std::sort(answering.begin(), answering.end(), [](const LinkJob* a, const LinkJob* b) {
        return a->previous->checked_at > b->previous->checked_at;
    });
    QStringList urls;
    QSet<QString> hosts;
    for (const LinkJob* job : answering) {
        const QString host = QUrl(job->url).host().toLower();
        if (hosts.contains(host))
            continue;
        hosts.insert(host);
        urls.append(job->url);
        if (urls.size() >= count)
            break;
    }
    return urls;
}

LinkChecker::LinkChecker(LinkCheckOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_network(new QNetworkAccessManager(this))
{
    // Redirects must come back to on_finished one by one: there they are counted, tested for being
    // permanent, and queued under the host they lead to.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // With a limit of 0 dispatch would never send anything, and the run would never reach its
    // finished signal.
    m_options.max_per_host = std::max(1, m_options.max_per_host);
    m_options.max_total = std::max(1, m_options.max_total);
}

LinkChecker::~LinkChecker()
{
    // Replies are children of the manager; they must not call back into a half-destroyed checker.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

qint64 LinkChecker::now() const
{
    return m_options.now_ms ? m_options.now_ms() : QDateTime::currentMSecsSinceEpoch();
}

// Cancelling an earlier run emits its finished(true) before any of the new state is set. Addresses
// left out here do not count in total(), so progress can still reach the end.
void LinkChecker::start(const QList<LinkJob>& jobs)
{
    if (m_running)
        cancel();
    m_jobs.clear();
    m_waiting.clear();
    m_hosts.clear();
    m_open.clear();
    m_turn = 0;
    m_done = 0;
    m_answered = false;
    m_held.clear();
    m_asking_witnesses = false;
    // Lets code that has just emitted a signal, and late witness replies, tell this run from the
    // one they belonged to; m_running alone would be true again after a restart.
    ++m_generation;
    for (const LinkJob& job : jobs) {
        if (!is_checkable_address(job.url))
            continue;
        Job entry;
        entry.job = job;
        entry.url = QUrl(job.url);
        m_jobs.push_back(std::move(entry));
    }
    m_running = true;
    for (int i = 0; i < static_cast<int>(m_jobs.size()); ++i)
        queue(i);
    Q_EMIT progress(0, total());
    // With no jobs no reply would ever lead to finish_when_done, so the end is reported here.
    if (m_jobs.empty()) {
        m_running = false;
        Q_EMIT finished(false);
        return;
    }
    dispatch();
}

void LinkChecker::cancel()
{
    if (!m_running)
        return;
    m_running = false;
    // The table is emptied before the aborts, since abort() can emit finished at once and
    // on_finished ignores replies it does not find. Witness replies are not in this table; they
    // run on, and their handler drops them.
    const QHash<QNetworkReply*, Active> open = std::exchange(m_active, {});
    for (auto it = open.begin(); it != open.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
        delete it->timer;
    }
    m_waiting.clear();
    m_hosts.clear();
    m_open.clear();
    m_held.clear();
    Q_EMIT finished(true);
}

// Keeps the rule that a host stands in m_hosts exactly once while it has waiting jobs: it is added
// when its queue was empty, and dispatch removes both together. The host is that of the current
// address, so a redirected job counts against the new server's limit.
void LinkChecker::queue(int job)
{
    const QString host = m_jobs[static_cast<size_t>(job)].url.host().toLower();
    std::deque<int>& waiting = m_waiting[host];
    if (waiting.empty())
        m_hosts.append(host);
    // A job on its way (GET after HEAD, a redirect) goes before those not yet begun.
    if (m_jobs[static_cast<size_t>(job)].redirects > 0 || m_jobs[static_cast<size_t>(job)].use_get)
        waiting.push_front(job);
    else
        waiting.push_back(job);
}

// Example with 2 per host and 6 in all, host A with three jobs and B with one: A, B and A are
// sent, then A is full and the loop ends. The third job of A goes out when on_finished has freed a
// place and calls this again.
void LinkChecker::dispatch()
{
    if (m_dispatching)
        return;
    m_dispatching = true;
    // The hosts in turn, so that one big site does not hold up all the others.
    int idle = 0;
    // `idle` counts the full hosts passed in a row; once it equals the number of hosts, a whole
    // round found no room and the loop must stop or it would spin.
    while (m_running && m_active.size() < m_options.max_total && !m_hosts.isEmpty() && idle < m_hosts.size()) {
        if (m_turn >= m_hosts.size())
            m_turn = 0;
        const QString host = m_hosts.at(m_turn);
        if (m_open.value(host) >= m_options.max_per_host) {
            ++m_turn;
            ++idle;
            continue;
        }
        idle = 0;
        std::deque<int>& waiting = m_waiting[host];
        const int job = waiting.front();
        waiting.pop_front();
        // The job number was taken out before this, because removing the entry destroys the queue
        // that `waiting` refers to. m_turn stays put, as the next host slides into the freed
        // position.
        if (waiting.empty()) {
            m_waiting.remove(host);
            m_hosts.removeAt(m_turn);
        } else {
            ++m_turn;
        }
        send(job);
    }
    m_dispatching = false;
}

QNetworkRequest LinkChecker::request_for(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", m_options.user_agent);
    request.setRawHeader("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    request.setRawHeader("Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // An answer out of a cache would say nothing about whether the server still has the page.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

// Registers the reply in m_active and counts it under its host; on_finished undoes both. The time
// limit starts afresh with each request, so at 15,000 ms a HEAD that is refused and the GET after
// it may take up to 30 seconds together.
void LinkChecker::send(int job)
{
    Job& entry = m_jobs[static_cast<size_t>(job)];
    const QNetworkRequest request = request_for(entry.url);
    QNetworkReply* reply = entry.use_get ? m_network->get(request) : m_network->head(request);
    Active active;
    active.job = job;
    active.host = entry.url.host().toLower();
    active.timer = new QTimer(this);
    active.timer->setSingleShot(true);
    connect(active.timer, &QTimer::timeout, reply, [this, reply]() {
        const auto it = m_active.find(reply);
        if (it == m_active.end())
            return;
        // Must be set before the abort, which can run on_finished at once; that is where the flag
        // is read to tell a timeout from another failure.
        it->timed_out = true;
        reply->abort();
    });
    active.timer->start(m_options.timeout_ms);
    m_open[active.host] += 1;
    m_active.insert(reply, active);
    if (entry.use_get) {
        // Whatever of the page arrives before the abort is not kept.
        reply->setReadBufferSize(16 * 1024);
    }
    // A HEAD answer has no body to cut short, so its headers are simply read when it finishes.
    if (entry.use_get)
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply]() { on_headers(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { on_finished(reply); });
}

void LinkChecker::on_headers(QNetworkReply* reply)
{
    const auto it = m_active.find(reply);
    if (it == m_active.end() || it->headers_seen)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    // The headers are all a GET is for: the page itself is never read.
    it->headers_seen = true;
    // Status and Location are saved now because the abort that follows ends the reply with an
    // error; on_finished uses these copies when headers_seen is set.
    it->status = status.toInt();
    it->location = reply->rawHeader("Location");
    // Not from inside the reply's own signal: the manager would report the end twice.
    QTimer::singleShot(0, reply, [reply]() {
        if (reply->isRunning())
            reply->abort();
    });
}

// Decides the next step of one job. The reply is taken out of m_active and its host's count before
// anything else, since finish_when_done looks for an empty m_active and dispatch needs the freed
// place.
void LinkChecker::on_finished(QNetworkReply* reply)
{
    const auto it = m_active.find(reply);
    if (it == m_active.end())
        return;
    const Active active = *it;
    m_active.erase(it);
    delete active.timer;
    reply->deleteLater();
    if (--m_open[active.host] <= 0)
        m_open.remove(active.host);
    if (!m_running)
        return;
    int status = active.status;
    QByteArray location = active.location;
    if (!active.headers_seen) {
        // Gives 0 when no HTTP answer came, which the branches below take as a network failure.
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        location = reply->rawHeader("Location");
    }
    // Any status proves the network, even a 500. The flag goes up before the release, or conclude
    // would hold the same failures again. The present job is not yet counted as done, so releasing
    // the others cannot end the run early.
    if (status > 0 && !m_answered) {
        m_answered = true;
        const int generation = m_generation;
        release_held(false);
        // A receiver may have cancelled, or started another check.
        if (!m_running || generation != m_generation)
            return;
    }
    Job& entry = m_jobs[static_cast<size_t>(active.job)];
    const QString final_url = entry.redirects > 0 ? entry.url.toString() : QString();
    if (active.timed_out && !active.headers_seen) {
        conclude(active.job, {LinkObservation::Kind::unclear, 0, final_url, QStringLiteral("超时")});
    } else if (status <= 0) {
        const QNetworkReply::NetworkError error = reply->error();
        conclude(active.job, {kind_of_failure(error), 0, final_url, failure_reason(error)});
    } else if (!entry.use_get && (status == 403 || status == 405 || status == 501)) {
        // Servers that do not answer HEAD (or refuse it) are asked for the headers of a GET.
        entry.use_get = true;
        // use_get stays set, so a second 403 is concluded instead of asked again, and further
        // redirects of this job use GET as well.
        queue(active.job);
    } else if (is_redirect(status) && !location.isEmpty()) {
        // Location may be relative: "/new" is resolved against the address just asked, not against
        // the bookmark's.
        const QUrl next = entry.url.resolved(QUrl::fromEncoded(location));
        // With a limit of 10, ten redirects are followed and the eleventh redirect answer ends the
        // job. This also ends redirect loops.
        if (entry.redirects >= m_options.max_redirects) {
            conclude(active.job, {LinkObservation::Kind::unclear, status, final_url, QStringLiteral("跳转次数太多")});
        } else if (!is_checkable_address(next.toString())) {
            conclude(active.job,
                     {LinkObservation::Kind::unclear, status, next.toString(), QStringLiteral("跳转到了无法检查的地址")});
        } else {
            // One temporary step spoils the chain: 301 then 308 ending in 200 becomes moved, while
            // 301 then 302 ending in 200 stays ok, with the final address still noted.
            entry.all_permanent = entry.all_permanent && (status == 301 || status == 308);
            entry.redirects += 1;
            entry.url = next;
            queue(active.job);
        }
    } else {
        LinkObservation seen{kind_of_status(status), status, final_url, {}};
        if (seen.kind == LinkObservation::Kind::ok && entry.redirects > 0 && entry.all_permanent)
            seen.kind = LinkObservation::Kind::moved;
        if (seen.kind != LinkObservation::Kind::ok)
            seen.reason = QStringLiteral("HTTP %1").arg(status);
        conclude(active.job, seen);
    }
    dispatch();
}

// Ends a job or sets it aside. A held job is neither over nor counted in m_done; it comes through
// here a second time from release_held, when m_answered is set and the test no longer stops it.
void LinkChecker::conclude(int job, LinkObservation seen)
{
    Job& entry = m_jobs[static_cast<size_t>(job)];
    if (entry.over)
        return;
    if (seen.kind == LinkObservation::Kind::gone && seen.status == 0 && !m_answered) {
        m_held.append({job, seen});
        finish_when_done();
        return;
    }
    entry.over = true;
    LinkOutcome outcome;
    outcome.url = entry.job.url;
    outcome.record = judge(entry.job.bookmark_id, seen, entry.job.previous, now());
    outcome.reason = seen.reason;
    ++m_done;
    Q_EMIT checked(outcome);
    Q_EMIT progress(m_done, total());
    finish_when_done();
}

// Works on a list taken out of m_held, since conclude emits signals whose receivers may start a
// run with held jobs of its own. With `as_unclear` the failures lose their weight: judge then
// keeps an earlier failure date but sets no new one.
void LinkChecker::release_held(bool as_unclear)
{
    const QList<std::pair<int, LinkObservation>> held = std::exchange(m_held, {});
    const int generation = m_generation;
    for (auto [job, seen] : held) {
        if (!m_running || generation != m_generation)
            return;
        if (as_unclear) {
            seen.kind = LinkObservation::Kind::unclear;
            seen.reason = QStringLiteral("没有任何服务器回答（网络可能不通）：") + seen.reason;
        }
        conclude(job, seen);
    }
}

// Settles what the held failures mean when the run itself heard from no server. Without usable
// witnesses nothing vouches for the network, so they are released as unclear.
void LinkChecker::ask_witnesses()
{
    if (m_asking_witnesses)
        return;
    QList<QUrl> witnesses;
    for (const QString& url : m_witnesses) {
        if (is_checkable_address(url) && witnesses.size() < 3)
            witnesses.append(QUrl(url));
    }
    if (witnesses.isEmpty()) {
        m_answered = true;
        release_held(true);
        return;
    }
    m_asking_witnesses = true;
    m_witness_replies = static_cast<int>(witnesses.size());
    const int generation = m_generation;
    for (const QUrl& url : witnesses) {
        QNetworkReply* reply = m_network->head(request_for(url));
        // The abort makes a silent witness finish too, so the count below is sure to reach 0.
        QTimer::singleShot(m_options.timeout_ms, reply, [reply]() { reply->abort(); });
        connect(reply, &QNetworkReply::finished, this, [this, reply, generation]() {
            reply->deleteLater();
            if (!m_running || generation != m_generation || !m_asking_witnesses)
                return;
            --m_witness_replies;
            const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() > 0;
            // The first answer settles it and the failures count as gone; the remaining replies
            // then find m_asking_witnesses false and do nothing. If three witnesses all stay
            // silent, the count goes 3, 2, 1, 0 and the last one releases the failures as unclear.
            if (answered || m_witness_replies == 0) {
                m_asking_witnesses = false;
                m_answered = true;
                release_held(!answered);
            }
        });
    }
}

// Jobs still queued are neither done nor held, so the sum falls short while work remains. With
// five jobs, two timed out and three held, 2 + 3 = 5 and the witnesses are asked.
void LinkChecker::finish_when_done()
{
    if (!m_running)
        return;
    // Only failures held back are left: no server answered at all.
    if (!m_held.isEmpty() && m_done + m_held.size() == total() && m_active.isEmpty()) {
        ask_witnesses();
        return;
    }
    if (m_done == total()) {
        // Cleared before the signal, so that a receiver can start the next run from it without
        // cancelling this one.
        m_running = false;
        Q_EMIT finished(false);
    }
}

} // namespace linkory
