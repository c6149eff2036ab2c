// The dead-link check against servers on loopback addresses started here: every
// kind of answer, the limits per host and in all, the history that makes a link
// dead, cancelling, the tab with the access rule and its actions, the command
// line, and the stored results' table.

#include "core/shell/cli.h"
#include "core/shell/config.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "core/store/link_checks.h"
#include "core/store/schema.h"
#include "core/tidy/link_check.h"
#include "core/tidy/link_check_cli.h"
#include "support/link_server.h"
#include "support/test_support.h"
#include "ui/dialogs/link_check_tab.h"
#include "ui/shell/message_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>

#include <nlohmann/json.hpp>

using namespace linkory;
using test::LinkServer;
using test::s;

namespace {

// Milliseconds, like the values that now_ms returns; the tests reach a later time by adding
// multiples of HOUR to it.
constexpr qint64 T0 = 1'800'000'000'000; // a fixed "now"
constexpr qint64 HOUR = 3600 * 1000;

// The answers of the test server, by path.
LinkServer::Answer answer(const LinkServer::Request& request)
{
    // Static, so the counts last as long as the process, across servers and tests. The key is the
    // port followed by the path, which lets the same path start again from 1 on a server with
    // another port. HEAD and GET share one count.
    static QHash<QByteArray, int> seen;
    const QByteArray path = request.path;
    const int count = ++seen[QByteArray::number(request.port) + path];
    // An Answer left at its defaults is a plain 200, as the status recorded for /r301, whose chain
    // ends here, shows.
    if (path == "/ok")
        return {};
    if (path == "/head405")
        return {request.method == "HEAD" ? 405 : 200};
    if (path == "/head501")
        return {request.method == "HEAD" ? 501 : 200};
    if (path == "/head403")
        return {request.method == "HEAD" ? 403 : 200};
    if (path == "/big") // only the headers of its GET are read
        return {request.method == "HEAD" ? 405 : 200, {}, 0, QByteArray(8 * 1024 * 1024, 'x')};
    if (path == "/agent") // a firewall that lets browsers through
        return {request.headers.value("user-agent").contains("Chrome/") ? 200 : 403};
    // Two permanent hops in a row: /r301 leads to /r308 and that leads to /ok. The check must
    // follow both and report /ok as the final address.
    if (path == "/r301")
        return {301, "Location: /r308\r\n"};
    if (path == "/r308")
        return {308, "Location: /ok\r\n"};
    // A temporary redirect ends at the same page as /r301, but the link itself still counts as 正常,
    // because a 302 does not say that the address has changed for good.
    if (path == "/r302")
        return {302, "Location: /ok\r\n"};
    // Leads to itself without end, so the check finishes only if the checker gives up following;
    // the result is then 无法判断, not a failure.
    if (path == "/loop")
        return {301, "Location: /loop\r\n"};
    // Depends on one request per check: the first gets 404, later ones 200. If the checker
    // followed a 404 to HEAD with a GET, that GET would get 200 and the first check would no
    // longer end as suspect.
    if (path == "/flaky")
        return {count == 1 ? 404 : 200};
    if (path == "/gone" || path.startsWith("/gone"))
        return {410};
    if (path == "/forbidden")
        return {403};
    if (path == "/limited")
        return {429};
    if (path == "/down")
        return {503};
    // The delay of 5000 is well past the timeout_ms of 1500 set in the test that asks for this
    // path, so the request runs into the timeout.
    if (path == "/slow")
        return {200, {}, 5000};
    // A short delay keeps requests open long enough to overlap. Without it the peaks that the
    // server counts might stay below the limits, and a cancel might find nothing open.
    if (path.startsWith("/wait"))
        return {200, {}, 60};
    // Answers like any good page, so that a request made by mistake would succeed and show up in
    // the request counts the tests compare with 0.
    if (path.startsWith("/secret"))
        return {};
    return {404};
}

// A port nobody listens on.
quint16 refused_port()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port.
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), since a QTcpServer that is not listening reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Runs one check to its end; the outcomes by address.
QHash<QString, LinkOutcome> run_check(LinkChecker& checker, const QList<LinkJob>& jobs)
{
    QHash<QString, LinkOutcome> outcomes;
    // The outcomes are keyed by address, so two jobs with the same address would leave one entry.
    // Tests that compare the number of outcomes with the number of jobs need distinct addresses.
    QObject::connect(&checker, &LinkChecker::checked, &checker,
                     [&outcomes](const LinkOutcome& outcome) { outcomes.insert(outcome.url, outcome); });
    // Set up before start(), so that a finish signalled from inside start() is still recorded.
    QSignalSpy finished(&checker, &LinkChecker::finished);
    checker.start(jobs);
    // QSignalSpy::wait() waits for a new signal. If finished has already come, waiting would use
    // up the full 30 seconds. When the time runs out nothing is reported here; the caller sees it
    // as missing outcomes.
    if (finished.isEmpty())
        finished.wait(30000);
    // The lambda refers to the local outcomes, and tests run the same checker again, so the
    // connection has to go before this function returns. The call cuts all connections from the
    // checker to itself, not just this one.
    checker.disconnect(&checker);
    return outcomes;
}

QString result_of(const QHash<QString, LinkOutcome>& outcomes, const QString& url)
{
    // A missing address gives a text of its own; value() alone would return a default record and
    // hide that no outcome came.
    return outcomes.contains(url) ? link_result_text(outcomes.value(url).record.result) : QStringLiteral("(none)");
}

qint64 scalar(const Database& db, const QString& sql)
{
    QSqlQuery query(db.connection());
    query.exec(sql);
    // A query that fails or has no row gives -1, which no count(*) can return, so a broken
    // statement cannot pass for an empty table. An SQL NULL reads as 0.
    return query.next() ? query.value(0).toLongLong() : -1;
}

} // namespace

// Qt Test runs the private slots one after another as separate tests. Those that need a server or
// a database make their own, so no test relies on rows left by another. The servers answer from
// the same event loop as the checks, so waiting has to keep that loop running, by spy or by QTRY
// macros, and must not block.
class TestLinkCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Tests the rules without a network: how a status or failure is classed, how judge() combines
    // it with the previous record, and when needs_check() asks again. The times are passed in, so
    // a day passes without waiting.
    void answers_as_evidence()
    {
        using Kind = LinkObservation::Kind;
        // Only 404 and 410 in this list say that the page is gone. Refusals, rate limits and
        // server errors say nothing certain about the page, so they must not start or extend a
        // failure history.
        const QList<std::pair<int, Kind>> statuses{{200, Kind::ok},      {204, Kind::ok},      {404, Kind::gone},
                                                   {410, Kind::gone},    {403, Kind::unclear}, {401, Kind::unclear},
                                                   {429, Kind::unclear}, {500, Kind::unclear}, {503, Kind::unclear},
                                                   {400, Kind::unclear}};
        for (const auto& [status, kind] : statuses)
            QVERIFY2(kind_of_status(status) == kind, qPrintable(QString::number(status)));
        // An unknown host and a refused connection count against the link, while a failed
        // handshake, a timeout and a dropped connection leave it open.
        QVERIFY(kind_of_failure(QNetworkReply::HostNotFoundError) == Kind::gone);
        QVERIFY(kind_of_failure(QNetworkReply::ConnectionRefusedError) == Kind::gone);
        QVERIFY(kind_of_failure(QNetworkReply::SslHandshakeFailedError) == Kind::unclear);
        QVERIFY(kind_of_failure(QNetworkReply::TimeoutError) == Kind::unclear);
        QVERIFY(kind_of_failure(QNetworkReply::RemoteHostClosedError) == Kind::unclear);

        // Gone once: suspect; gone again within a day: still suspect; a day on: dead.
        const LinkObservation gone{Kind::gone, 404, {}, {}};
        const LinkCheckRecord first = judge(1, gone, std::nullopt, T0);
        QCOMPARE(first.result, LinkResult::suspect);
        QCOMPARE(first.failed_since, std::optional<qint64>(T0));
        // Two hours later the failure is confirmed but too recent. failed_since keeps the time of
        // the first failure, because the day is measured from there.
        const LinkCheckRecord soon = judge(1, gone, first, T0 + 2 * HOUR);
        QCOMPARE(soon.result, LinkResult::suspect);
        QCOMPARE(soon.failed_since, std::optional<qint64>(T0));
        // An unclear answer in between neither clears nor confirms.
        const LinkCheckRecord unclear = judge(1, {Kind::unclear, 503, {}, {}}, soon, T0 + 3 * HOUR);
        QCOMPARE(unclear.result, LinkResult::unknown);
        QCOMPARE(unclear.failed_since, std::optional<qint64>(T0));
        // The unclear record is from T0 + 3 h, only 22 hours before this check. The link is dead
        // because the span runs from failed_since, T0, and comes to 25 hours.
        QCOMPARE(judge(1, gone, unclear, T0 + 25 * HOUR).result, LinkResult::dead);
        // An answer clears the history.
        const LinkCheckRecord back = judge(1, {Kind::ok, 200, {}, {}}, soon, T0 + 25 * HOUR);
        QCOMPARE(back.result, LinkResult::ok);
        QVERIFY(!back.failed_since);
        // Fifty hours after T0, yet only suspect: the good answer at 25 h removed failed_since, so
        // this counts as a first failure.
        QCOMPARE(judge(1, gone, back, T0 + 50 * HOUR).result, LinkResult::suspect);

        // What is checked again: never checked, doubtful, or a week old.
        QVERIFY(needs_check(std::nullopt, T0));
        QVERIFY(!needs_check(judge(1, {Kind::ok, 200, {}, {}}, std::nullopt, T0), T0 + 6 * 24 * HOUR));
        // The bound is inclusive: at exactly seven days a good result is due again, while at six
        // days it is not.
        QVERIFY(needs_check(judge(1, {Kind::ok, 200, {}, {}}, std::nullopt, T0), T0 + 7 * 24 * HOUR));
        QVERIFY(needs_check(first, T0 + HOUR));
        QVERIFY(needs_check(unclear, T0 + HOUR));
        // Dead is a settled result, so an hour later it is left alone, unlike the suspect and the
        // unclear ones above.
        QVERIFY(!needs_check(judge(1, gone, unclear, T0 + 25 * HOUR), T0 + 26 * HOUR));

        for (const char* url : {"http://a.example/", "https://a.example/x?y"})
            QVERIFY2(is_checkable_address(s(url)), url);
        // Besides other schemes this covers an http address with no host and a bare host name with
        // no scheme.
        for (const char* url : {"ftp://a.example/", "file:///etc/passwd", "javascript:alert(1)", "http://", "a.example"})
            QVERIFY2(!is_checkable_address(s(url)), url);
    }

    // One run mixes all kinds of answers with enough slow requests to fill both limits; two later
    // runs then feed the records back in to let the history grow. The addresses come from four
    // loopback hosts because the limits apply per host and in total.
    void every_answer_of_a_real_server()
    {
        LinkServer server(4, answer);
        QVERIFY2(server.listening(), "cannot listen on 127.0.0.1-4");
        const QString tls = tls_base();
        // An empty base means that no TLS server could be set up; the whole test is then skipped,
        // the plain http cases included.
        if (tls.isEmpty())
            QSKIP("openssl or TLS support is missing");
        const QString a = server.base(1);
        // Ends as suspect here, because other addresses in the same run do answer. With no answer
        // at all it would be left open, as no_answer_at_all_is_not_evidence shows.
        const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(refused_port());
        // The labels of link_result_text: 正常 is fine, 已跳转 moved for good, 疑似失效 suspected dead, 已失效
        // dead, and 无法判断 cannot be judged. A first check cannot give 已失效, since there is no
        // earlier failure to confirm.
        const QList<std::pair<QString, QString>> expected{
            {a + s("/ok"), s("正常")},
            {a + s("/head405"), s("正常")},
            {a + s("/head501"), s("正常")},
            {a + s("/head403"), s("正常")},
            {a + s("/big"), s("正常")},
            {a + s("/agent"), s("正常")},
            {a + s("/r301"), s("已跳转")},
            {a + s("/r302"), s("正常")},
            {a + s("/loop"), s("无法判断")},
            {a + s("/flaky"), s("疑似失效")},
            {a + s("/gone"), s("疑似失效")},
            {a + s("/forbidden"), s("无法判断")},
            {a + s("/limited"), s("无法判断")},
            {a + s("/down"), s("无法判断")},
            {server.base(2) + s("/slow"), s("无法判断")},
            {refused, s("疑似失效")},
            {tls + s("/ok"), s("无法判断")},
        };
        QList<LinkJob> jobs;
        qint64 id = 1;
        for (const auto& [url, result] : expected)
            jobs.append({id++, url, std::nullopt});
        // Enough on every host to meet both limits.
        for (int host = 1; host <= 4; ++host) {
            // Twelve waiting requests on four hosts. At two per host the hosts could take 4 x 2 =
            // 8 at once, more than the total of 6, so both limits come into play. The number in
            // the path keeps the addresses distinct.
            for (int i = 0; i < 12; ++i)
                jobs.append({id++, server.base(host) + QStringLiteral("/wait%1").arg(i), std::nullopt});
        }
        qint64 now = T0;
        LinkCheckOptions options;
        options.timeout_ms = 1500;
        // Holds a reference, so changing now between runs moves the checker's clock. now is
        // declared before the checker and so outlives it.
        options.now_ms = [&now]() { return now; };
        LinkChecker checker(options);
        QHash<QString, LinkOutcome> outcomes = run_check(checker, jobs);
        // Each job must end in an outcome, including those that time out, loop or are refused.
        QCOMPARE(outcomes.size(), jobs.size());
        for (const auto& [url, result] : expected)
            QVERIFY2(result_of(outcomes, url) == result, qPrintable(url + s(": ") + result_of(outcomes, url)));
        QCOMPARE(outcomes.value(a + s("/r301")).record.final_url, a + s("/ok"));
        // The recorded status is that of the last answer in the chain, not the 301 it began with.
        QCOMPARE(outcomes.value(a + s("/r301")).record.status, 200);
        QCOMPARE(outcomes.value(a + s("/r302")).record.final_url, a + s("/ok"));
        QCOMPARE(outcomes.value(a + s("/forbidden")).record.status, 403);
        QCOMPARE(outcomes.value(a + s("/gone")).record.status, 410);
        QCOMPARE(outcomes.value(a + s("/gone")).record.checked_at, T0);
        // HEAD first, then GET where HEAD was refused: two requests, no more.
        for (const char* path : {"/head405", "/head501", "/head403", "/big"})
            QVERIFY2(server.requests_for(path) == 2, path);
        QCOMPARE(server.requests_for("/ok"), 3); // itself and the ends of two redirect chains
        // The same browser name goes out on each request, which is also why /agent gives 200.
        for (const QByteArray& agent : server.agents())
            QVERIFY2(agent == BROWSER_USER_AGENT, agent.constData());
        // The limits held, and were reached.
        QCOMPARE(server.peak_per_host(), 2);
        QCOMPARE(server.peak_total(), 6);

        // Later checks: 404 once is forgiven, 410 a day later is dead.
        QList<LinkJob> again;
        for (const char* path : {"/flaky", "/gone"}) {
            // A reference into outcomes; the job copies what it needs before the next run replaces
            // the hash.
            const LinkOutcome& last = outcomes[a + s(path)];
            again.append({last.record.bookmark_id, last.url, last.record});
        }
        now = T0 + 2 * HOUR;
        outcomes = run_check(checker, again);
        QCOMPARE(result_of(outcomes, a + s("/flaky")), s("正常"));
        // Two failures two hours apart are still within the day, so the link stays suspect.
        QCOMPARE(result_of(outcomes, a + s("/gone")), s("疑似失效"));
        // Hands on the record of the second run, not the first: failed_since must have survived a
        // run to reach T0 + 25 h with its old value.
        again = {{2, a + s("/gone"), outcomes.value(a + s("/gone")).record}};
        now = T0 + 25 * HOUR;
        outcomes = run_check(checker, again);
        QCOMPARE(result_of(outcomes, a + s("/gone")), s("已失效"));
        QCOMPARE(outcomes.value(a + s("/gone")).record.failed_since, std::optional<qint64>(T0));
    }

    // If no address in a run answers, the fault may lie with the local network, so refusals must
    // not count against the links. A witness, an address that worked before, settles the question
    // when the jobs themselves cannot.
    void no_answer_at_all_is_not_evidence()
    {
        // As a computer without a network sees it: every address refused.
        const QString first = QStringLiteral("http://127.0.0.1:%1/").arg(refused_port());
        // The path keeps this address distinct from the first even if the system hands out the
        // same port again; run_check stores outcomes by address.
        const QString second = QStringLiteral("http://127.0.0.1:%1/x").arg(refused_port());
        LinkChecker checker;
        const QHash<QString, LinkOutcome> outcomes = run_check(checker, {{1, first, {}}, {2, second, {}}});
        QCOMPARE(result_of(outcomes, first), s("无法判断"));
        QCOMPARE(result_of(outcomes, second), s("无法判断"));
        QVERIFY2(outcomes.value(first).reason.contains(s("网络可能不通")), qPrintable(outcomes.value(first).reason));
        // No failure time is kept, so an hour offline cannot become the first half of a dead link.
        QVERIFY(!outcomes.value(first).record.failed_since);

        // A recheck of nothing but vanished hosts: an address that answered lately says the network is there.
        LinkServer server(1, answer);
        LinkCheckRecord fine;
        fine.result = LinkResult::ok;
        fine.checked_at = T0;
        const QList<LinkJob> known{{7, server.base(1) + s("/ok"), fine}, {8, first, {}}};
        // The address with a good earlier record is chosen; the one without a record is not.
        QCOMPARE(pick_witnesses(known), QStringList{server.base(1) + s("/ok")});
        checker.set_witnesses(pick_witnesses(known));
        QHash<QString, LinkOutcome> witnessed = run_check(checker, {{1, first, {}}});
        QCOMPARE(result_of(witnessed, first), s("疑似失效"));
        // The witness is not among the jobs, so this one request was made only to test the
        // network.
        QCOMPARE(server.requests_for("/ok"), 1);
        // A witness that does not answer either leaves it open.
        checker.set_witnesses({second});
        witnessed = run_check(checker, {{1, first, {}}});
        QCOMPARE(result_of(witnessed, first), s("无法判断"));
    }

    // Cancels from inside a progress signal, while other requests are still open, and checks that
    // the run stops right there and reports itself as cancelled once.
    void cancel_half_way()
    {
        LinkServer server(2, answer);
        QList<LinkJob> jobs;
        for (int i = 0; i < 40; ++i)
            jobs.append({i + 1, server.base(1 + i % 2) + QStringLiteral("/wait%1").arg(i), std::nullopt});
        LinkChecker checker;
        QSignalSpy finished(&checker, &LinkChecker::finished);
        QObject::connect(&checker, &LinkChecker::progress, &checker, [&checker](int done, int) {
            if (done == 10)
                checker.cancel();
        });
        checker.start(jobs);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 1);
        // The argument of finished tells whether the run was cancelled.
        QCOMPARE(finished.first().value(0).toBool(), true);
        // The requests open at the time of cancelling are not counted as done.
        QCOMPARE(checker.done(), 10);
        QVERIFY(!checker.running());
        // What was open is closed, and nothing more is asked.
        QTRY_COMPARE_WITH_TIMEOUT(server.open(), 0, 10000);
        // Ten finished requests plus at most four open ones, two on each of the two hosts, make
        // 14.
        QVERIFY2(server.requests() <= 14, qPrintable(QString::number(server.requests())));
    }

    // Takes the tab through a whole session: check, recheck, update addresses, move, delete,
    // unlock and lock again. The steps build on each other, so the row counts further down depend
    // on the ones before.
    void tab_checks_what_may_be_seen_and_acts_on_the_ticked()
    {
        LinkServer server(1, answer);
        const QString a = server.base(1);
        test::TempDatabase db;
        const qint64 common = db->list_categories().first().id;
        const qint64 other = db->add_category(s("其他"));
        const qint64 locked = db->add_category(s("私密"), KIND_LOCKED, s("pw123"));
        const qint64 hidden = db->add_category(s("半隐藏"), KIND_HIDDEN, s("pw123"));
        const qint64 ok = *db->add_bookmark(common, s("好 & 坏"), a + s("/ok"));
        const qint64 moved = *db->add_bookmark(common, s("搬家"), a + s("/r301"));
        const qint64 marked = *db->add_bookmark(common, s("<b>旧</b>"), a + s("/flaky"));
        db->add_bookmark(common, s("文件"), s("ftp://files.example/"));
        QList<qint64> gone;
        // 21 bookmarks, one more than the 20 that can be deleted without a question.
        for (int i = 0; i < 21; ++i)
            gone.append(*db->add_bookmark(other, QStringLiteral("没了%1").arg(i), a + QStringLiteral("/gone%1").arg(i)));
        db->add_bookmark(locked, s("秘密"), a + s("/secret-locked"));
        const qint64 shown = *db->add_bookmark(hidden, s("露面"), a + s("/secret-shown"));
        // With this flag a bookmark of a hidden category is shown while the category is locked;
        // the one added next lacks it and must stay out of the check.
        db->set_hidden_flag(shown, true);
        db->add_bookmark(hidden, s("藏着"), a + s("/secret-hidden"));

        CategoryUnlocks unlocks(*db);
        qint64 now = T0;
        LinkCheckTab tab(*db, unlocks);
        LinkCheckOptions options;
        options.now_ms = [&now]() { return now; };
        tab.set_options(options);
        QTemporaryDir snapshots;
        // Copies made before deleting go to a folder of their own, where they can be counted.
        tab.set_snapshot_dir(snapshots.path());
        tab.resize(900, 500);
        tab.show();
        // Like run_check, the spy comes before the start, and a run that has already finished is
        // not waited for.
        const auto check = [&tab]() {
            QSignalSpy finished(tab.checker(), &LinkChecker::finished);
            tab.start_check();
            return !finished.isEmpty() || finished.wait(20000);
        };
        QVERIFY(check());
        // Locked: nothing; hidden: only what is shown while locked; ftp: not checked.
        QCOMPARE(tab.model()->rowCount(), 25);
        QCOMPARE(server.requests_for("/secret-locked"), 0);
        QCOMPARE(server.requests_for("/secret-hidden"), 0);
        QCOMPARE(server.requests_for("/secret-shown"), 1);
        // One row for each address checked: ok, moved and marked, the 21 gone and the one flagged
        // bookmark make 25.
        QCOMPARE(scalar(*db, QStringLiteral("SELECT count(*) FROM link_checks")), 25);
        // Looks the row up anew for each use, since actions can change the list. Gives -1 for a
        // bookmark that is not listed.
        const auto row_of = [&tab](qint64 id) {
            const QList<LinkCheckModel::Entry>& entries = tab.model()->entries();
            for (int i = 0; i < entries.size(); ++i) {
                if (entries.at(i).target.bookmark_id == id)
                    return i;
            }
            return -1;
        };
        const auto text = [&tab](int row, int column) {
            return tab.model()->index(row, column).data().toString();
        };
        QCOMPARE(text(row_of(ok), LinkCheckModel::title), s("好 & 坏"));
        QCOMPARE(text(row_of(ok), LinkCheckModel::result), s("正常"));
        QCOMPARE(text(row_of(moved), LinkCheckModel::result), s("已跳转"));
        QCOMPARE(text(row_of(moved), LinkCheckModel::final_address), a + s("/ok"));
        QCOMPARE(text(row_of(gone.first()), LinkCheckModel::result), s("疑似失效"));
        QCOMPARE(text(row_of(gone.first()), LinkCheckModel::category), s("其他"));
        // A title that looks like markup is shown as typed, in the list and in its tip.
        QCOMPARE(text(row_of(marked), LinkCheckModel::title), s("<b>旧</b>"));
        QTextDocument tip;
        // The tip is read as rich text, so the title must be escaped there. Parsing it as HTML and
        // taking the plain text has to give back the tags as typed.
        tip.setHtml(tab.model()->index(row_of(marked), LinkCheckModel::title).data(Qt::ToolTipRole).toString());
        QCOMPARE(tip.toPlainText(), s("<b>旧</b>"));

        // An hour later only the doubtful are asked again.
        now = T0 + HOUR;
        QVERIFY(check());
        QCOMPARE(server.requests_for("/ok"), 2); // once itself, once at the end of the redirects
        // The second request gets 200, so this one is no longer suspect after the recheck.
        QCOMPARE(server.requests_for("/flaky"), 2);
        QCOMPARE(server.requests_for("/gone0"), 2);
        QCOMPARE(text(row_of(gone.first()), LinkCheckModel::result), s("疑似失效"));

        // The redirected address is updated; the result of the new address is 正常.
        tab.model()->set_ticked(row_of(moved), true);
        QSignalSpy changed(&tab, &LinkCheckTab::store_changed);
        tab.update_ticked_addresses();
        // One signal for the whole action.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(db->get_bookmark(moved)->url, a + s("/ok"));
        QCOMPARE(text(row_of(moved), LinkCheckModel::result), s("正常"));
        // Changing an address through update_bookmark drops its stored result, as the last test
        // shows. A result must nevertheless be stored after this action, so the row has to be
        // there for the new address.
        QCOMPARE(load_link_checks(*db).value(moved).result, LinkResult::ok);

        // Moved to another category, the result stays.
        tab.tick_all(false);
        tab.model()->set_ticked(row_of(ok), true);
        tab.move_ticked(other);
        QCOMPARE(db->get_bookmark(ok)->category_id, other);
        QCOMPARE(text(row_of(ok), LinkCheckModel::result), s("正常"));

        // Deleting more than 20: asked first, a copy of the file first, one transaction.
        tab.tick_all(false);
        for (const qint64 id : gone)
            tab.model()->set_ticked(row_of(id), true);
        message_box::clear();
        message_box::set_next_answer(QMessageBox::No);
        tab.delete_ticked();
        // After a No nothing is gone: the 21 bookmarks and the one just moved here make 22.
        QCOMPARE(scalar(*db, QStringLiteral("SELECT count(*) FROM bookmarks WHERE category_id = %1").arg(other)), 22);
        message_box::set_next_answer(QMessageBox::Yes);
        tab.delete_ticked();
        QCOMPARE(scalar(*db, QStringLiteral("SELECT count(*) FROM bookmarks WHERE category_id = %1").arg(other)), 1);
        // Exactly one copy after two attempts.
        QCOMPARE(QDir(snapshots.path()).entryList({QStringLiteral("before-tidy-*.db")}, QDir::Files).size(), 1);
        // The results go with their bookmarks: 25 - 21 leaves ok, moved, marked and the flagged
        // one.
        QCOMPARE(scalar(*db, QStringLiteral("SELECT count(*) FROM link_checks")), 4);
        QCOMPARE(tab.model()->rowCount(), 4);

        // Unlocked, the locked category's bookmarks come in; locked again, they go.
        unlocks.unlock(locked);
        tab.reload();
        // The locked bookmark is listed although it has not been checked.
        QCOMPARE(tab.model()->rowCount(), 5);
        // Moves the clock far ahead so that the unlock runs out. Half the largest value leaves
        // room for adding ordinary times without overflow.
        unlocks.set_clock([]() { return std::numeric_limits<qint64>::max() / 2; });
        // No reload() follows: the tab must drop the row by itself when the category locks again.
        unlocks.check();
        QCOMPARE(tab.model()->rowCount(), 4);
    }

    void cancel_in_the_tab_keeps_what_was_found()
    {
        LinkServer server(1, answer);
        test::TempDatabase db;
        const qint64 common = db->list_categories().first().id;
        for (int i = 0; i < 30; ++i)
            db->add_bookmark(common, QStringLiteral("等%1").arg(i), server.base(1) + QStringLiteral("/wait%1").arg(i));
        CategoryUnlocks unlocks(*db);
        LinkCheckTab tab(*db, unlocks);
        QSignalSpy finished(tab.checker(), &LinkChecker::finished);
        // Presses the real button during the run, so the path from button to checker is tested as
        // well, not just cancel().
        QObject::connect(tab.checker(), &LinkChecker::progress, &tab, [&tab](int done, int) {
            if (done == 5)
                tab.findChild<QPushButton*>(QStringLiteral("linkCheckCancel"))->click();
        });
        tab.findChild<QPushButton*>(QStringLiteral("linkCheckStart"))->click();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().value(0).toBool(), true);
        // The five results that came before the cancel are stored; the other 25 bookmarks have no
        // row.
        QCOMPARE(scalar(*db, QStringLiteral("SELECT count(*) FROM link_checks")), 5);
        // A cancelled run must leave the tab ready to start again.
        QVERIFY(tab.findChild<QPushButton*>(QStringLiteral("linkCheckStart"))->isEnabled());
    }

    void command_line_prints_and_records_nothing()
    {
        LinkServer server(1, answer);
        const QString a = server.base(1);
        test::TempDatabase db;
        const qint64 common = db->list_categories().first().id;
        const qint64 other = db->add_category(s("其他"));
        const qint64 locked = db->add_category(s("私密"), KIND_LOCKED, s("pw123"));
        db->add_bookmark(common, s("好"), a + s("/ok"));
        db->add_bookmark(common, s("搬家"), a + s("/r301"));
        const qint64 gone = *db->add_bookmark(other, s("没了"), a + s("/gone"));
        db->add_bookmark(locked, s("秘密"), a + s("/secret"));
        // A failure a day ago makes today's failure final, though nothing is written.
        LinkCheckRecord earlier;
        earlier.bookmark_id = gone;
        earlier.result = LinkResult::suspect;
        // Uses the real clock instead of T0, because run_check_links is given no clock. Thirty
        // hours back is safely more than a day.
        earlier.checked_at = QDateTime::currentMSecsSinceEpoch() - 30 * HOUR;
        earlier.failed_since = earlier.checked_at;
        save_link_checks(*db, {earlier});

        CheckLinksAnswer all = run_check_links(*db, std::nullopt);
        QCOMPARE(all.status, 0);
        const QStringList lines = all.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Four bookmarks but three lines, because the locked category is left out.
        QCOMPARE(lines.size(), 3);
        const auto line = [&lines](int i) { return nlohmann::json::parse(lines.at(i).toStdString()); };
        // The outer parentheses of json(...) keep the commas of the nested braces from being taken
        // as macro arguments.
        QCOMPARE_JSON(line(0), nlohmann::json({{"url", (a + s("/ok")).toStdString()}, {"result", "正常"}, {"status", 200},
                                               {"final_url", ""}}));
        QCOMPARE_JSON(line(1), nlohmann::json({{"url", (a + s("/r301")).toStdString()}, {"result", "已跳转"},
                                               {"status", 200}, {"final_url", (a + s("/ok")).toStdString()}}));
        QCOMPARE_JSON(line(2)["result"], nlohmann::json("已失效"));
        QCOMPARE(server.requests_for("/secret"), 0);
        // The one row is the record saved above; the next line shows that the check has not
        // touched it.
        QCOMPARE(scalar(*db, QStringLiteral("SELECT count(*) FROM link_checks")), 1);
        QCOMPARE(load_link_checks(*db).value(gone).checked_at, earlier.checked_at);

        const CheckLinksAnswer one = run_check_links(*db, s("其他"));
        QCOMPARE(one.out.count(QLatin1Char('\n')), 1);
        const CheckLinksAnswer secret = run_check_links(*db, s("私密"));
        // Naming a locked category prints no result and explains why on the error side; an unknown
        // name also sets the status to 1.
        QCOMPARE(secret.out, QString());
        QVERIFY(secret.err.contains(s("已加密")));
        const CheckLinksAnswer missing = run_check_links(*db, s("没有这个"));
        QCOMPARE(missing.status, 1);
        QVERIFY(missing.err.contains(s("没有名为「没有这个」的分类")));

        // The command and its option.
        CommandLine parsed = parse_command_line({s("--check-links"), s("--category"), s("其他")});
        QCOMPARE(parsed.error, QString());
        QCOMPARE(int(parsed.action), int(CliAction::check_links));
        QCOMPARE(parsed.value(s("--category")), s("其他"));
        QVERIFY(parse_command_line({s("--add"), s("http://x.example/"), s("--category"), s("其他")}).error.isEmpty());
        QCOMPARE(parse_command_line({s("--list"), s("--category"), s("其他")}).error,
                 s("选项 --category 只能和 --add 或 --check-links 一起用"));
        QVERIFY(usage_text().contains(s("--check-links")));
    }

    // Runs the built program as a process of its own, to test what reaches standard output and the
    // exit code, from the arguments through to the database file.
    void the_program_answers_check_links()
    {
        LinkServer server(1, answer);
        QTemporaryDir data;
        QTemporaryDir runtime;
        // A runtime directory must be open to its owner alone, mode 0700, which Qt checks on Unix.
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            // In a block of its own, so that the database is closed before the program opens the
            // same file.
            Database db(data.filePath(QStringLiteral("fav.db")));
            const qint64 first = db.list_categories().first().id;
            db.add_bookmark(first, s("好"), server.base(1) + s("/ok"));
            db.add_bookmark(db.add_category(s("其他")), s("没了"), server.base(1) + s("/gone"));
        }
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LINKORY_DATA_DIR"), data.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        program.setProcessEnvironment(env);
        // The server lives in this event loop: wait by signal, never blocking it.
        QSignalSpy ended(&program, &QProcess::finished);
        program.start(QStringLiteral(LINKORY_EXECUTABLE), {s("--check-links"), s("--category"), s("其他")});
        QVERIFY(ended.wait(30000));
        QCOMPARE(program.exitCode(), 0);
        const QByteArray out = program.readAllStandardOutput();
        // Compared byte by byte, so the order of the fields, the missing spaces and the single
        // line end are all fixed for scripts that read the output.
        QCOMPARE(out, "{\"url\":\"" + (server.base(1) + s("/gone")).toUtf8() +
                          "\",\"result\":\"" + s("疑似失效").toUtf8() + "\",\"status\":410,\"final_url\":\"\"}\n");
        // Shows that --category limits what is asked, not just what is printed.
        QCOMPARE(server.requests_for("/ok"), 0);
        Database db(data.filePath(QStringLiteral("fav.db")));
        QCOMPARE(load_link_checks(db).size(), 0);
    }

    void a_file_of_the_version_before_gains_the_table()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fav.db"));
        qint64 id = 0;
        {
            // Makes a file of the current form and takes away what version 2 lacked. The block
            // closes it, so that opening it again below runs the upgrade.
            Database db(path);
            id = *db.add_bookmark(db.list_categories().first().id, s("甲"),
                                  s("https://a.example/"));
            // The file as the program before wrote it.
            QSqlQuery query(db.connection());
            // Dropped before the table: SQLite removes a table's own triggers along with it, while
            // a trigger on another table would stay behind and name a table that is gone.
            QVERIFY(query.exec(QStringLiteral("DROP TRIGGER link_checks_address")));
            QVERIFY(query.exec(QStringLiteral("DROP TABLE link_checks")));
            QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = 2")));
        }
        Database db(path);
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA user_version")), schema::CURRENT);
        // A copy of the old file, named by its version, must be left beside the upgrade.
        QVERIFY(QFileInfo::exists(schema::upgrade_snapshot_path(path, 2)));
        LinkCheckRecord record;
        record.bookmark_id = id;
        record.result = LinkResult::ok;
        record.checked_at = T0;
        save_link_checks(db, {record});
        QCOMPARE(load_link_checks(db).value(id).checked_at, T0);
        QCOMPARE(db.get_bookmark(id)->title, s("甲"));
    }

    // Check results belong to this computer: saving them must not look like an edit to
    // synchronisation, and they must not outlive the address they were found for.
    void results_are_local_and_go_with_their_bookmark()
    {
        test::TempDatabase db;
        QCOMPARE(scalar(*db, QStringLiteral("PRAGMA user_version")), schema::CURRENT);
        const qint64 common = db->list_categories().first().id;
        const qint64 a = *db->add_bookmark(common, s("甲"), s("https://a.example/"));
        const qint64 b = *db->add_bookmark(common, s("乙"), s("https://b.example/"));
        // The values before saving; they are compared again after save_link_checks.
        const qint64 clock = scalar(*db, QStringLiteral("SELECT clock FROM sync_meta"));
        const qint64 changed = scalar(*db, QStringLiteral("SELECT changed_at FROM bookmarks WHERE id = %1").arg(a));
        const qint64 tombstones = scalar(*db, QStringLiteral("SELECT count(*) FROM tombstones"));
        QList<LinkCheckRecord> records;
        // No bookmark has the id 9999. Saving must skip it without losing the other two, as
        // happens when a bookmark is deleted while its check is running.
        for (const qint64 id : {a, b, qint64(9999)}) {
            LinkCheckRecord record;
            record.bookmark_id = id;
            record.result = LinkResult::suspect;
            record.status = 404;
            record.checked_at = T0;
            record.failed_since = T0;
            records.append(record);
        }
        save_link_checks(*db, records);
        // A bookmark that is gone gets no row; the others read back whole.
        const QHash<qint64, LinkCheckRecord> stored = load_link_checks(*db);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.value(a).status, 404);
        QCOMPARE(stored.value(a).failed_since, std::optional<qint64>(T0));
        // Nothing of it counts as a change to synchronise.
        QCOMPARE(scalar(*db, QStringLiteral("SELECT clock FROM sync_meta")), clock);
        QCOMPARE(scalar(*db, QStringLiteral("SELECT changed_at FROM bookmarks WHERE id = %1").arg(a)), changed);
        // A new address has no result yet; a deleted bookmark takes its row along.
        db->update_bookmark(a, s("甲"), s("https://a2.example/"));
        db->delete_bookmark(b);
        QCOMPARE(load_link_checks(*db).size(), 0);
        // The one new tombstone is for the deleted bookmark; neither the changed address nor the
        // dropped results add another.
        QCOMPARE(scalar(*db, QStringLiteral("SELECT count(*) FROM tombstones")), tombstones + 1);
        QVERIFY(!db->export_text().contains("link_checks"));
    }

private:
    // An https server with a self-signed certificate made now: every client that
    // checks certificates refuses it.
    QString tls_base()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        // An empty text means that the server cannot be had on this computer, and the calling test
        // skips.
        if (openssl.isEmpty() || !QSslSocket::supportsSsl())
            return {};
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        // -nodes leaves the key without a passphrase, so QSslKey can read it as it is.
        make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                             m_dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                             m_dir.filePath(QStringLiteral("cert.pem"))});
        // Also covers a program that did not start, since waitForFinished() then returns false.
        if (!make.waitForFinished(20000) || make.exitCode() != 0)
            return {};
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(test::read_file(m_dir.filePath(QStringLiteral("cert.pem")))));
        // QSslKey has to be told the algorithm; Ec matches the ec key requested above.
        config.setPrivateKey(QSslKey(test::read_file(m_dir.filePath(QStringLiteral("key.pem"))), QSsl::Ec));
        m_tls.setSslConfiguration(config);
        if (!m_tls.listen(QHostAddress::LocalHost, 0))
            return {};
        return QStringLiteral("https://127.0.0.1:%1").arg(m_tls.serverPort());
    }

    // Holds the key and the certificate, and removes them with the test object.
    QTemporaryDir m_dir;
    // A member, so that it goes on listening after tls_base() has returned.
    QSslServer m_tls;
};

// Provides the QApplication that the tab's widgets need. The moc file comes after the class
// because Q_OBJECT stands in a .cpp file, where its generated code has to be included by hand.
QTEST_MAIN(TestLinkCheck)
#include "test_link_check.moc"
