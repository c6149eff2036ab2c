/*
 * Turns the signal-driven LinkChecker into one blocking call and writes its results as JSON lines.
 * The bookmarks that may be shown become jobs, a nested event loop gathers the outcomes by
 * bookmark id, and the jobs are then walked a second time, so the output keeps their order
 * whatever order the answers came in. Text for both streams is collected in the answer first; the
 * command wrapper does the printing.
 */
#include "core/tidy/link_check_cli.h"

#include "core/shell/cli.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/store_commands.h"

#include <QEventLoop>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace linkory {

CheckLinksAnswer run_check_links(const Database& db, const std::optional<QString>& category,
                                 const LinkCheckOptions& options)
{
    std::optional<qint64> category_id;
    if (category) {
        const std::optional<Category> found = db.category_by_name(category->trimmed());
        if (!found)
            return {1, {}, QStringLiteral("没有名为「%1」的分类\n").arg(escape_invisible(*category))};
        category_id = found->id;
        // A locked category is no error for a script: the status stays 0, and `err` says why `out`
        // is empty.
        if (category_access(found->kind, false) == CategoryAccess::nothing)
            return {0, {}, QStringLiteral("分类「%1」已加密，其中的网址不检查\n").arg(escape_invisible(*category))};
    }
    // What may be shown while nothing is unlocked, as for --list.
    const QList<LinkTarget> targets =
        link_targets(db, [](qint64, int kind) { return category_access(kind, false); }, category_id);
    const QHash<qint64, LinkCheckRecord> stored = load_link_checks(db);
    QList<LinkJob> jobs;
    QList<QString> order;
    for (const LinkTarget& target : targets) {
        if (!is_checkable_address(target.url))
            continue;
        LinkJob job{target.bookmark_id, target.url, std::nullopt};
        if (const auto it = stored.constFind(target.bookmark_id); it != stored.constEnd())
            job.previous = *it;
        jobs.append(job);
    }
    QHash<qint64, LinkOutcome> outcomes;
    LinkChecker checker(options);
    QEventLoop loop;
    // Both connections are made before start(), so that an outcome reported early is not missed.
    QObject::connect(&checker, &LinkChecker::checked, &loop,
                     [&outcomes](const LinkOutcome& outcome) { outcomes.insert(outcome.record.bookmark_id, outcome); });
    QObject::connect(&checker, &LinkChecker::finished, &loop, &QEventLoop::quit);
    checker.set_witnesses(pick_witnesses(jobs));
    checker.start(jobs);
    // A quit() that comes before exec() is lost, so entering the loop with nothing running would
    // wait for ever.
    if (checker.running())
        loop.exec();
    CheckLinksAnswer answer;
    for (const LinkJob& job : jobs) {
        const auto it = outcomes.constFind(job.bookmark_id);
        // A job without an outcome gets no line at all.
        if (it == outcomes.constEnd())
            continue;
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["url"] = it->url.toStdString();
        line["result"] = link_result_text(it->record.result).toStdString();
        // A status of 0 or less is written as null: 404 stays 404, 0 becomes null.
        line["status"] = it->record.status > 0 ? nlohmann::ordered_json(it->record.status) : nlohmann::ordered_json();
        line["final_url"] = it->record.final_url.toStdString();
        // Indent -1 keeps the object on one line, and `replace` turns invalid UTF-8 into U+FFFD
        // where dump() would otherwise throw.
        const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        answer.out += escape_invisible(QString::fromStdString(text)) + QLatin1Char('\n');
    }
    return answer;
}

int run_check_links_command(const CommandLine& line, const Database& db)
{
    std::optional<QString> category;
    if (line.has(QStringLiteral("--category")))
        category = line.value(QStringLiteral("--category"));
    try {
        const CheckLinksAnswer answer = run_check_links(db, category);
        print_console(stdout, answer.out);
        print_console(stderr, answer.err);
        return answer.status;
    } catch (const MessageError& error) {
        print_console(stderr, QStringLiteral("无法检查网址：%1\n").arg(error.message()));
        return 1;
    }
}

} // namespace linkory
