/*
 * Decides for each address of an import whether it is added, skipped or put to the user. check()
 * only reads; answer() and admit() also record accepted addresses in m_added, so a verdict depends
 * on those given earlier in the run.
 */
#include "core/imports/duplicate_filter.h"

#include "core/store/db.h"

namespace linkory {

DuplicateFilter::DuplicateFilter(const Database& db, DuplicatePolicy policy) : m_db(db), m_policy(policy) {}

DuplicateFilter::Verdict DuplicateFilter::check(const QString& url) const
{
    const QString stored = stored_url(url);
    if (stored.isEmpty())
        return Verdict::skip; // the store would add nothing
    // An accepted address may not be written to the database yet, and then only the set knows it.
    // The policy matters for duplicates alone.
    if (!m_added.contains(stored) && !m_db.url_exists(stored))
        return Verdict::add;
    switch (m_policy) {
    case DuplicatePolicy::keep_all:
        return Verdict::add;
    case DuplicatePolicy::skip_all:
        return Verdict::skip;
    case DuplicatePolicy::ask:
        break;
    }
    return Verdict::ask;
}

bool DuplicateFilter::answer(const QString& url, DuplicateAnswer answer)
{
    if (answer == DuplicateAnswer::add_all)
        m_policy = DuplicatePolicy::keep_all;
    else if (answer == DuplicateAnswer::skip_all)
        m_policy = DuplicatePolicy::skip_all;
    const bool add = answer == DuplicateAnswer::add || answer == DuplicateAnswer::add_all;
    if (add)
        added(url);
    return add;
}

void DuplicateFilter::added(const QString& url) { m_added.insert(stored_url(url)); }

DuplicateFilter::Verdict DuplicateFilter::admit(const QString& url)
{
    const Verdict verdict = check(url);
    if (verdict == Verdict::add)
        added(url);
    return verdict;
}

} // namespace linkory
