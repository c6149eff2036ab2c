#pragma once

#include "core/shell/config.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace linkory {

class Database;

// One result: what a row shows, and where the title matched.
struct SearchHit {
    qint64 id = 0;
    qint64 category_id = 0;
    QString title;
    QString url;
    QString category_name;
    bool is_favorite = false;
    // (start, length) ranges of the title to highlight.
    QList<std::pair<int, int>> title_marks;
};

// Every bookmark in a compact form for finding it by typing: in its title or
// address, or by the full pinyin or the initials of a Chinese title. Built once,
// and again only when the database has changed since.
class SearchIndex {
public:
    // Results shown at first, and how many more each request for more adds.
    static constexpr int MAX_RESULTS = 50;
    // Bounds that keep every keystroke as cheap as a normal one, whatever is typed
    // or stored: the query's length and words, and how much of a title and an
    // address is looked through (far more than a result row shows).
    static constexpr int MAX_QUERY_CHARS = 64;
    static constexpr int MAX_QUERY_WORDS = 6;
    static constexpr int MATCHED_TITLE_CHARS = 256;
    static constexpr int MATCHED_URL_CHARS = 1024;

    explicit SearchIndex(const Database& db);

    // Rebuilds when anything was written to the database since the last build.
    void refresh();
    void build();
    int size() const { return static_cast<int>(m_entries.size()); }

    // Up to MAX_RESULTS matches, best first. `unlocked` says whether a locked or
    // hidden category is open in the category panel right now: a locked one
    // shows nothing until then, a hidden one only its always-visible bookmarks.
    QList<SearchHit> search(const QString& query, const std::function<bool(qint64)>& unlocked) const;
    // The best `limit` matches; `total` receives how many matched in all.
    QList<SearchHit> search(const QString& query, const std::function<bool(qint64)>& unlocked, int limit,
                            int* total) const;

private:
    struct Entry {
        qint64 id = 0;
        qint64 category_id = 0;
        QString title;
        QString url;
        QString last_open;
        // Title characters that take part in pinyin matching: a lower-case ASCII
        // letter or digit stands for itself, a Han character for its readings.
        std::vector<char32_t> units;
        std::vector<int> unit_pos; // where each unit is in the title (both empty without Han)
        uint32_t letters = 0;      // every letter any unit can give
        bool has_han = false;
        bool only_units = false;  // the title is its units and blanks alone: pinyin can spell all of it
        bool hidden_flag = false; // the column's value: see shown_while_locked
        bool is_favorite = false;

        // Found while its hidden category is locked (hidden_flag 1).
        bool shown_while_locked() const { return hidden_flag; }
    };
    struct Category {
        QString name;
        int kind = KIND_NORMAL;
    };
    // How well a word matched the title, best last: ranking goes by it first.
    enum Place { INSIDE = 0, WORD_START = 1, PREFIX = 2, WHOLE = 3 };
    struct WordMatch {
        bool found = false;
        bool in_title = false; // by its characters, full pinyin or initials; else by the address only
        Place place = INSIDE;
        std::pair<int, int> mark{-1, 0};
    };

    static Entry make_entry(qint64 id, qint64 category_id, QString title, QString url, bool hidden_flag,
                            bool is_favorite, QString last_open);
    static WordMatch match_word(const Entry& entry, const QString& word, uint32_t word_letters, bool ascii_word);
    static WordMatch match_pinyin(const Entry& entry, const QString& word, uint32_t word_letters, bool ascii_word);

    const Database& m_db;
    qint64 m_changes = -1;
    std::vector<Entry> m_entries;
    QHash<qint64, Category> m_categories;
};

} // namespace linkory
