#include "core/search/search_index.h"

#include "core/search/pinyin.h"
#include "core/shell/errors.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace linkory {

namespace {

bool is_han(char32_t c) { return !pinyin::readings(c).empty(); }

uint32_t letter_bit(char32_t c) { return c >= 'a' && c <= 'z' ? 1u << (c - 'a') : 0u; }

// The letters of every syllable, once.
const std::vector<uint32_t>& syllable_letters()
{
    static const std::vector<uint32_t> table = []() {
        std::vector<uint32_t> out(static_cast<size_t>(pinyin::syllable_count()));
        for (size_t i = 0; i < out.size(); ++i) {
            for (const char* p = pinyin::syllable(static_cast<uint16_t>(i)); *p; ++p)
                out[i] |= letter_bit(static_cast<char32_t>(*p));
        }
        return out;
    }();
    return table;
}

// A unit's readings as text: one syllable per reading, or the ASCII character itself.
template <typename Visit>
bool for_each_reading(char32_t unit, Visit&& visit)
{
    if (unit < 0x80) {
        const char text[2] = {static_cast<char>(unit), 0};
        return visit(text, size_t(1));
    }
    for (const uint16_t index : pinyin::readings(unit)) {
        const char* text = pinyin::syllable(index);
        if (visit(text, std::strlen(text)))
            return true;
    }
    return false;
}

// Does `word[pos..]` continue from the start of unit `i`? The last unit reached, or -1.
int continue_match(const std::vector<char32_t>& units, size_t i, const QByteArray& word, qsizetype pos)
{
    if (i >= units.size())
        return -1;
    int reached = -1;
    for_each_reading(units[i], [&](const char* text, size_t length) {
        const qsizetype rest = word.size() - pos;
        const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(length), rest);
        if (std::memcmp(text, word.constData() + pos, static_cast<size_t>(n)) != 0)
            return false;
        if (n == rest) {
            reached = static_cast<int>(i);
            return true;
        }
        reached = continue_match(units, i + 1, word, pos + n);
        return reached >= 0;
    });
    return reached;
}

// Does `word[pos..]` spell units `i..` to the end, each by one whole reading?
bool spells_rest(const std::vector<char32_t>& units, size_t i, const QByteArray& word, qsizetype pos)
{
    if (i >= units.size())
        return pos == word.size();
    return for_each_reading(units[i], [&](const char* text, size_t length) {
        const auto n = static_cast<qsizetype>(length);
        return n <= word.size() - pos && std::memcmp(text, word.constData() + pos, length) == 0 &&
               spells_rest(units, i + 1, word, pos + n);
    });
}

bool is_ideograph(QChar c) { return c.unicode() >= 0x2E80 && c.isLetter(); }

// Where a word of the title may begin: its start, after a blank or a sign, at
// every Chinese character (Chinese titles carry no breaks between words), where
// Latin follows Chinese, and at an upper-case letter after a lower-case one.
bool word_starts_at(QStringView title, qsizetype pos)
{
    if (pos <= 0)
        return true;
    const QChar before = title.at(pos - 1);
    const QChar here = title.at(pos);
    if (!before.isLetterOrNumber() || is_ideograph(here) || is_ideograph(before))
        return true;
    return before.isLower() && here.isUpper();
}

// The first place of `word` in `title` at a word start, else its first place at all.
qsizetype best_place(QStringView title, const QString& word, bool* at_word_start)
{
    const qsizetype first = title.indexOf(word, 0, Qt::CaseInsensitive);
    *at_word_start = first >= 0 && word_starts_at(title, first);
    if (first < 0 || *at_word_start)
        return first;
    for (qsizetype at = title.indexOf(word, first + 1, Qt::CaseInsensitive); at >= 0;
         at = title.indexOf(word, at + 1, Qt::CaseInsensitive)) {
        if (word_starts_at(title, at)) {
            *at_word_start = true;
            return at;
        }
    }
    return first;
}

} // namespace

SearchIndex::SearchIndex(const Database& db) : m_db(db) {}

SearchIndex::Entry SearchIndex::make_entry(qint64 id, qint64 category_id, QString title, QString url, bool hidden_flag,
                                           bool is_favorite, QString last_open)
{
    Entry entry;
    entry.id = id;
    entry.category_id = category_id;
    entry.title = std::move(title);
    entry.url = std::move(url);
    entry.hidden_flag = hidden_flag;
    entry.is_favorite = is_favorite;
    entry.last_open = std::move(last_open);
    const QStringView text = QStringView(entry.title).left(MATCHED_TITLE_CHARS);
    // Most titles hold no Han character: they need no pinyin units at all.
    const bool maybe_han = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x3400; });
    if (!maybe_han)
        return entry;
    entry.units.reserve(static_cast<size_t>(text.size()));
    entry.unit_pos.reserve(static_cast<size_t>(text.size()));
    const std::vector<uint32_t>& letters = syllable_letters();
    bool others = false; // a character pinyin cannot spell (a sign, kana), blanks aside
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (QChar::isHighSurrogate(c) && i + 1 < text.size()) {
            c = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
            ++i;
        }
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            entry.units.push_back(c);
            entry.unit_pos.push_back(static_cast<int>(i));
            entry.letters |= letter_bit(c);
        } else if (is_han(c)) {
            entry.units.push_back(c);
            entry.unit_pos.push_back(static_cast<int>(i));
            entry.has_han = true;
            for (const uint16_t index : pinyin::readings(c))
                entry.letters |= letters[index];
        } else if (!QChar::isSpace(c)) {
            others = true;
        }
    }
    entry.only_units = !others;
    if (!entry.has_han) {
        // Pinyin matching has nothing to add to a title without Han characters.
        entry.units = {};
        entry.unit_pos = {};
    }
    return entry;
}

void SearchIndex::refresh()
{
    const qint64 now = m_db.change_count();
    if (now != m_changes || now < 0) {
        build();
        m_changes = now;
    }
}

void SearchIndex::build()
{
    m_categories.clear();
    for (const linkory::Category& category : m_db.list_categories())
        m_categories.insert(category.id, Category{category.name, category.kind});
    std::vector<Entry> entries;
    entries.reserve(m_entries.size() + 64);
    m_db.visit_bookmarks([&entries](const IndexedBookmark& mark) {
        entries.push_back(make_entry(mark.id, mark.category_id, mark.title, mark.url, mark.shown_while_locked,
                                     mark.is_favorite, mark.last_open_at));
    });
    m_entries = std::move(entries);
}

SearchIndex::WordMatch SearchIndex::match_word(const Entry& entry, const QString& word, uint32_t word_letters,
                                               bool ascii_word)
{
    WordMatch match;
    const QStringView title = QStringView(entry.title).left(MATCHED_TITLE_CHARS);
    bool at_word_start = false;
    const qsizetype in_title = best_place(title, word, &at_word_start);
    if (in_title >= 0) {
        match.found = true;
        match.in_title = true;
        if (in_title == 0)
            match.place = word.size() == title.size() ? WHOLE : PREFIX;
        else
            match.place = at_word_start ? WORD_START : INSIDE;
        match.mark = {static_cast<int>(in_title), static_cast<int>(word.size())};
        // A pinyin spelling of the whole title outranks a piece of its Latin letters.
        if (match.place != WHOLE && entry.has_han && ascii_word && entry.only_units &&
            spells_rest(entry.units, 0, word.toLatin1(), 0))
            match.place = WHOLE;
        return match;
    }
    // The title's pinyin before the address: a title match is the stronger one.
    match = match_pinyin(entry, word, word_letters, ascii_word);
    if (!match.found && QStringView(entry.url).left(MATCHED_URL_CHARS).contains(word, Qt::CaseInsensitive))
        match.found = true;
    return match;
}

SearchIndex::WordMatch SearchIndex::match_pinyin(const Entry& entry, const QString& word, uint32_t word_letters,
                                                 bool ascii_word)
{
    WordMatch match;
    if (!ascii_word || !entry.has_han || (word_letters & ~entry.letters) != 0)
        return match;
    const QByteArray bytes = word.toLatin1();
    const std::vector<char32_t>& units = entry.units;
    const auto mark_units = [&entry](size_t first, size_t last) {
        const int start = entry.unit_pos[first];
        return std::pair<int, int>{start, entry.unit_pos[last] - start + 1};
    };
    // The title's first unit starts it (blanks and signs before it aside).
    const bool first_is_start = std::all_of(entry.title.cbegin(), entry.title.cbegin() + entry.unit_pos[0],
                                            [](QChar c) { return !c.isLetterOrNumber(); });
    // Initials: one letter per unit, consecutive units from a word start, in order.
    if (static_cast<size_t>(bytes.size()) <= units.size()) {
        for (size_t i = 0; i + static_cast<size_t>(bytes.size()) <= units.size(); ++i) {
            bool all = true;
            for (qsizetype k = 0; k < bytes.size() && all; ++k) {
                const char wanted = bytes.at(k);
                all = for_each_reading(units[i + static_cast<size_t>(k)],
                                       [wanted](const char* text, size_t) { return text[0] == wanted; });
            }
            if (all && !word_starts_at(entry.title, entry.unit_pos[i]))
                all = false;
            if (all) {
                match.found = true;
                match.in_title = true;
                if (i == 0 && first_is_start)
                    match.place = entry.only_units && static_cast<size_t>(bytes.size()) == units.size() ? WHOLE : PREFIX;
                else
                    match.place = WORD_START;
                match.mark = mark_units(i, i + static_cast<size_t>(bytes.size()) - 1);
                return match;
            }
        }
    }
    // Full pinyin, from anywhere inside a unit's reading onwards.
    for (size_t i = 0; i < units.size(); ++i) {
        int reached = -1;
        bool from_start = false;
        for_each_reading(units[i], [&](const char* text, size_t length) {
            for (size_t offset = 0; offset < length; ++offset) {
                if (text[offset] != bytes.at(0))
                    continue;
                const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(length - offset), bytes.size());
                if (std::memcmp(text + offset, bytes.constData(), static_cast<size_t>(n)) != 0)
                    continue;
                reached = n == bytes.size() ? static_cast<int>(i) : continue_match(units, i + 1, bytes, n);
                if (reached >= 0) {
                    from_start = offset == 0;
                    return true;
                }
            }
            return false;
        });
        if (reached >= 0) {
            match.found = true;
            match.in_title = true;
            if (!from_start)
                match.place = INSIDE;
            else if (i == 0 && first_is_start)
                match.place = entry.only_units && spells_rest(units, 0, bytes, 0) ? WHOLE : PREFIX;
            else
                match.place = word_starts_at(entry.title, entry.unit_pos[i]) ? WORD_START : INSIDE;
            match.mark = mark_units(i, static_cast<size_t>(reached));
            return match;
        }
    }
    return match;
}

QList<SearchHit> SearchIndex::search(const QString& query, const std::function<bool(qint64)>& unlocked) const
{
    return search(query, unlocked, MAX_RESULTS, nullptr);
}

QList<SearchHit> SearchIndex::search(const QString& query, const std::function<bool(qint64)>& unlocked, int limit,
                                     int* total) const
{
    if (total)
        *total = 0;
    // What is typed beyond the bounds is not looked for; a word typed twice once.
    QStringList words = query.left(MAX_QUERY_CHARS).simplified().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    words.removeDuplicates();
    if (words.size() > MAX_QUERY_WORDS)
        words.resize(MAX_QUERY_WORDS);
    if (words.isEmpty())
        return {};
    struct Word {
        QString text;
        uint32_t letters = 0;
        bool ascii = true;
    };
    std::vector<Word> prepared;
    for (const QString& text : words) {
        Word word{text};
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
                word.ascii = false;
            word.letters |= letter_bit(u);
        }
        prepared.push_back(word);
    }

    struct Found {
        const Entry* entry;
        bool in_title;
        Place place;
        QList<std::pair<int, int>> marks;
        // Title matches by place, best first; the address alone after them all.
        int rank() const { return in_title ? static_cast<int>(place) : -1; }
    };
    const QString whole_query = words.join(QLatin1Char(' '));
    std::vector<Found> found;
    QHash<qint64, bool> open_cache;
    for (const Entry& entry : m_entries) {
        const auto category = m_categories.constFind(entry.category_id);
        if (category == m_categories.cend())
            continue;
        if (category->kind != KIND_NORMAL) {
            auto cached = open_cache.constFind(entry.category_id);
            if (cached == open_cache.cend())
                cached = open_cache.insert(entry.category_id, unlocked && unlocked(entry.category_id));
            const CategoryAccess access = category_access(category->kind, cached.value());
            if (access == CategoryAccess::nothing ||
                (access == CategoryAccess::shown_while_locked && !entry.shown_while_locked()))
                continue;
        }
        Found hit{&entry, true, INSIDE, {}};
        bool all = true;
        for (size_t w = 0; w < prepared.size() && all; ++w) {
            const WordMatch match = match_word(entry, prepared[w].text, prepared[w].letters, prepared[w].ascii);
            all = match.found;
            hit.in_title = hit.in_title && match.in_title;
            if (w == 0)
                hit.place = match.place;
            if (match.found && match.mark.first >= 0)
                hit.marks.append(match.mark);
        }
        if (all && prepared.size() > 1 && hit.place >= PREFIX)
            hit.place = entry.title.simplified().compare(whole_query, Qt::CaseInsensitive) == 0 ? WHOLE : PREFIX;
        if (all)
            found.push_back(std::move(hit));
    }

    const auto better = [](const Found& a, const Found& b) {
        if (a.rank() != b.rank())
            return a.rank() > b.rank();
        if (a.entry->is_favorite != b.entry->is_favorite)
            return a.entry->is_favorite;
        if (a.entry->last_open != b.entry->last_open)
            return a.entry->last_open > b.entry->last_open; // stamps sort as text; never opened is ""
        return a.entry < b.entry;
    };
    if (total)
        *total = static_cast<int>(found.size());
    const size_t count = std::min<size_t>(found.size(), static_cast<size_t>(std::max(limit, 0)));
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count), found.end(), better);
    QList<SearchHit> hits;
    hits.reserve(static_cast<qsizetype>(count));
    for (size_t i = 0; i < count; ++i) {
        const Entry& entry = *found[i].entry;
        hits.append(SearchHit{entry.id, entry.category_id, entry.title, entry.url,
                              m_categories.value(entry.category_id).name, entry.is_favorite, found[i].marks});
    }
    return hits;
}

} // namespace linkory
