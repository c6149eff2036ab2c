/*
 * Sorts a stream of bookmarks into classes while they arrive and builds the ordered groups on
 * request. Each bookmark joins the chain of its "same" key, and each new "same" key joins the
 * chain of its "similar" key; the chains are indices into flat vectors, ended by -1. groups()
 * walks them without changing them, so every bookmark has to be added before it is called.
 * find_same_pages feeds the finder from the store, reports progress and heeds a cancel.
 */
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
    // The id settles equal dates, so the order does not hang on the order of reading.
    return a.id < b.id;
}

} // namespace

const TidyBookmark& SamePageGroup::first_listed() const
{
    const TidyBookmark* first = &bookmarks.at(0);
    for (const TidyBookmark& bookmark : bookmarks) {
        if (bookmark.listed_before(*first))
            first = &bookmark;
    }
    return *first;
}

// One count fits all the arrays, since a bookmark opens at most one class of each kind.
void SamePageFinder::reserve(int count)
{
    m_rows.reserve(count);
    m_next_row.reserve(static_cast<size_t>(count));
    m_same.reserve(static_cast<size_t>(count));
    m_next_same.reserve(static_cast<size_t>(count));
    m_similar.reserve(static_cast<size_t>(count));
    m_similar_index.reserve(count);
}

// Appends at the tail, so a chain keeps the order of adding. The item's own slot in `next` must
// already exist and hold -1; linking 0 and then 3 gives first 0, next[0] = 3, last 3 and count 2.
void SamePageFinder::link(Chain& chain, std::vector<int>& next, int item)
{
    if (chain.last >= 0)
        next[static_cast<size_t>(chain.last)] = item;
    else
        chain.first = item;
    chain.last = item;
    ++chain.count;
}

void SamePageFinder::add(const TidyBookmark& bookmark)
{
    const PageKeys keys = page_keys(bookmark.url);
    const int row = static_cast<int>(m_rows.size());
    m_rows.append(bookmark);
    m_next_row.push_back(-1);
    // The index a new class would get, read before emplace_back() makes it true.
    int similar_class = static_cast<int>(m_similar.size());
    const auto similar = m_similar_index.constFind(keys.similar);
    if (similar == m_similar_index.constEnd()) {
        m_similar_index.insert(keys.similar, similar_class);
        m_similar.emplace_back();
    } else {
        similar_class = *similar;
        // Searching this one similar class is enough, because page_keys cuts the similar key out
        // of the "same" key.
        for (int same = m_similar[static_cast<size_t>(similar_class)].first; same >= 0;
             same = m_next_same[static_cast<size_t>(same)]) {
            if (m_same[static_cast<size_t>(same)].key == keys.same) {
                // The similar chain is left alone here, so its count is the number of different
                // "same" keys, not of bookmarks.
                link(m_same[static_cast<size_t>(same)].rows, m_next_row, row);
                return;
            }
        }
    }
    const int same_class = static_cast<int>(m_same.size());
    m_same.push_back(Same{{}, keys.same});
    m_next_same.push_back(-1);
    link(m_same.back().rows, m_next_row, row);
    link(m_similar[static_cast<size_t>(similar_class)], m_next_same, same_class);
}

QList<int> SamePageFinder::bookmarks_of(int same_class) const
{
    QList<int> rows;
    for (int row = m_same[static_cast<size_t>(same_class)].rows.first; row >= 0; row = m_next_row[static_cast<size_t>(row)])
        rows.append(row);
    return rows;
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
    for (size_t same = 0; same < m_same.size(); ++same) {
        if (m_same[same].rows.count > 1)
            out.append(group_of(SamePageGroup::Kind::same, bookmarks_of(static_cast<int>(same))));
    }
    // Groups before this index are "same", those from it on "similar"; the two sorts below keep
    // the halves apart.
    const qsizetype strict = out.size();
    for (const Chain& similar : m_similar) {
        // With a single "same" class the group would only repeat one listed above, or hold a lone
        // bookmark.
        if (similar.count < 2)
            continue;
        QList<int> rows;
        for (int same = similar.first; same >= 0; same = m_next_same[static_cast<size_t>(same)])
            rows += bookmarks_of(same);
        out.append(group_of(SamePageGroup::Kind::similar, rows));
    }
    // Each kind in the order the panels list the groups' first bookmarks.
    struct Place {
        qsizetype group;
        const TidyBookmark* first;
    };
    std::vector<Place> places;
    places.reserve(static_cast<size_t>(out.size()));
    for (qsizetype i = 0; i < out.size(); ++i)
        places.push_back({i, &out.at(i).first_listed()});
    const auto listed = [](const Place& a, const Place& b) { return a.first->listed_before(*b.first); };
    std::stable_sort(places.begin(), places.begin() + strict, listed);
    std::stable_sort(places.begin() + strict, places.end(), listed);
    QList<SamePageGroup> sorted;
    sorted.reserve(out.size());
    // Groups are moved out only after both sorts, since each Place points to a bookmark inside its
    // group.
    for (const Place& place : places)
        sorted.append(std::move(out[place.group]));
    return sorted;
}

std::optional<QList<SamePageGroup>> find_same_pages(const QString& db_path, const TidyAccess& access,
                                                    TidyControl* control)
{
    SamePageFinder finder;
    int done = 0;
    int total = 0;
    const auto counted = [control, &total, &finder](int count) {
        total = count;
        finder.reserve(count);
        if (control)
            control->total = count;
    };
    const bool finished = visit_tidy_bookmarks(
        db_path, access,
        [&](const TidyBookmark& bookmark) {
            finder.add(bookmark);
            if (!control)
                return true;
            // Only each thousandth bookmark is reported, so 2500 bookmarks give calls at 1000 and
            // 2000; `done` reaches the total at the end of the search.
            if (++done % TidyControl::STEP == 0) {
                control->done = done;
                if (control->progress)
                    control->progress(done, total);
            }
            return !control->cancel.load(std::memory_order_relaxed);
        },
        counted);
    // The flag is read again because it may have been set after the last bookmark was visited.
    if (!finished || (control && control->cancel))
        return std::nullopt;
    QList<SamePageGroup> groups = finder.groups();
    if (control) {
        // groups() does not look at the flag, so a cancel during the grouping is noticed here.
        if (control->cancel)
            return std::nullopt;
        control->done = total;
    }
    return groups;
}

} // namespace linkory
