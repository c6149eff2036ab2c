#pragma once

// The one rule for "already stored" as every import applies it: an address is
// compared as the store keeps it (trimmed, then exactly), and an address this
// run adds counts as stored from then on.

#include <QSet>
#include <QString>

namespace linkory {

class Database;

// The standing answer for addresses that are already stored.
enum class DuplicatePolicy { ask, keep_all, skip_all };
// The user's answer to one "网址已存在" question.
enum class DuplicateAnswer { add, skip, add_all, skip_all };

class DuplicateFilter {
public:
    enum class Verdict { add, skip, ask };

    explicit DuplicateFilter(const Database& db, DuplicatePolicy policy = DuplicatePolicy::ask);

    // What to do with this address now; `ask` until the user answered.
    Verdict check(const QString& url) const;
    // Applies the user's answer about `url` (the "all" answers stand from now
    // on) and says whether it is added; an added address is noted as by added().
    bool answer(const QString& url, DuplicateAnswer answer);
    // The address will be stored: later copies of it in this run are duplicates.
    void added(const QString& url);
    // check(), and added() when it says add; `ask` is left to the caller.
    Verdict admit(const QString& url);

    DuplicatePolicy policy() const { return m_policy; }
    void reserve(qsizetype count) { m_added.reserve(count); }

private:
    const Database& m_db;
    DuplicatePolicy m_policy;
    QSet<QString> m_added; // as the store will hold them
};

} // namespace linkory
