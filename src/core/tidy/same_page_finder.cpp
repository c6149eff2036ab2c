#include "core/tidy/same_page_finder.h"

#include "core/tidy/same_page.h"

#include <algorithm>

namespace linkory {

namespace {

bool older(const TidyBookmark& a, const TidyBookmark& b)
{
    // A bookmark without a date (a damaged row) sorts last.
    if (a.added.isEmpty() != b.added.isEmpty())
        return b.added.isEmpty();
    if (a.added != b.added)
        return a.added < b.added;
    return a.id < b.id;
}

} // namespace

void SamePageFinder::add(const TidyBookmark& bookmark)
{
    const PageKeys keys = page_keys(bookmark.url);
    const int row = static_cast<int>(m_rows.size());
    m_rows.append(bookmark);
    auto same = m_same_index.constFind(keys.same);
    if (same != m_same_index.constEnd()) {
        m_same[*same].members.append(row);
        return;
    }
    const int same_class = static_cast<int>(m_same.size());
    m_same_index.insert(keys.same, same_class);
    auto similar = m_similar_index.constFind(keys.similar);
    int similar_class = 0;
    if (similar == m_similar_index.constEnd()) {
        similar_class = static_cast<int>(m_similar.size());
        m_similar_index.insert(keys.similar, similar_class);
        m_similar.append(QList<int>());
    } else {
        similar_class = *similar;
    }
    m_similar[similar_class].append(same_class);
    m_same.append(Same{{row}, similar_class});
}

QList<SamePageGroup> SamePageFinder::groups() const
{
    QList<SamePageGroup> out;
    const auto group_of = [this](SamePageGroup::Kind kind, const QList<int>& rows) {
        SamePageGroup group;
        group.kind = kind;
        group.bookmarks.reserve(rows.size());
        for (const int row : rows)
            group.bookmarks.append(m_rows.at(row));
        std::stable_sort(group.bookmarks.begin(), group.bookmarks.end(), older);
        return group;
    };
    // The classes are numbered in the order their first bookmark was read: the panels' order.
    for (const Same& same : m_same) {
        if (same.members.size() > 1)
            out.append(group_of(SamePageGroup::Kind::same, same.members));
    }
    for (const QList<int>& classes : m_similar) {
        if (classes.size() < 2)
            continue;
        QList<int> rows;
        for (const int same_class : classes)
            rows += m_same.at(same_class).members;
        out.append(group_of(SamePageGroup::Kind::similar, rows));
    }
    return out;
}

std::optional<QList<SamePageGroup>> find_same_pages(const QSqlDatabase& conn, const TidyAccess& access,
                                                    TidyControl* control)
{
    const int total = control ? count_bookmarks(conn) : 0;
    if (control)
        control->total = total;
    SamePageFinder finder;
    int done = 0;
    const bool finished = visit_tidy_bookmarks(conn, access, [&](const TidyBookmark& bookmark) {
        finder.add(bookmark);
        if (!control)
            return true;
        if (++done % TidyControl::STEP == 0) {
            control->done = done;
            if (control->progress)
                control->progress(done, total);
        }
        return !control->cancel.load(std::memory_order_relaxed);
    });
    if (!finished || (control && control->cancel))
        return std::nullopt;
    if (control)
        control->done = total;
    return finder.groups();
}

std::optional<QList<SamePageGroup>> find_same_pages_in(const QString& db_path, const TidyAccess& access,
                                                       TidyControl* control)
{
    ReadConnection read(db_path);
    return find_same_pages(read.connection(), access, control);
}

} // namespace linkory
