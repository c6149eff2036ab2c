/*
 * Turns a synchronisation state into the text of a state file and back, sealing it with the pass
 * phrase on the way out. On writing, seal_state or encrypt_state has state_text write the records
 * in sorted order, and the digest of that text tells whether anything changed. On reading,
 * decrypt_state passes the decrypted text to state_from_text, where StateReader fills the records
 * during parsing and finish decides whether to accept them. state_payload and state_from_payload
 * do the same through a JSON tree, so a change of format or of a check has to be made in both
 * pairs. The record keys at the end count which of a computer's own changes are new since an
 * earlier list.
 */
#include "core/sync/sync_file.h"

#include "core/backup/backup_string.h"
#include "core/backup/crypto.h"
#include "core/shell/errors.h"
#include "core/shell/outside_input.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <array>
#include <string>
#include <vector>

namespace linkory::sync {

using json = nlohmann::ordered_json;

namespace {

// A file with a higher number is refused with a request to upgrade; this number and lower ones are
// read. The same constant is written into each file.
constexpr int FORMAT_VERSION = 1;
const char* const FORMAT = "linkory-sync";

// Records as arrays: a 20,000-bookmark state is half the size it would be as objects.
const char* const CATEGORY_FIELDS[] = {"uid", "name", "sort", "created_at", "changed_at", "computer",
                                       "kind", "pwd_hash", "pwd_salt", "prot_changed_at", "prot_computer"};
// The order of these names is the order of the values in a row. Both writers put values at these
// positions, both readers fetch them by index, and the array's length is the row width they insist
// on. A field added here must be added at all four places.
const char* const BOOKMARK_FIELDS[] = {"uid", "category", "title", "url", "hidden_flag", "sort",
                                       "created_at", "changed_at", "computer"};
const char* const FAVORITE_FIELDS[] = {"uid", "slot", "changed_at", "computer"};
// One list carries the deletions of all three kinds, told apart by the first field. `into` may be
// empty, otherwise it must be an id.
const char* const TOMBSTONE_FIELDS[] = {"kind", "uid", "deleted_at", "computer", "into"};

// `what` is a section's name when its shape is wrong, such as "bookmarks", and a single record's
// name when a field is wrong, such as "bookmark".
[[noreturn]] void bad(const char* what)
{
    throw UserError(QStringLiteral("同步文件已损坏或不是本程序写的（%1）").arg(QLatin1String(what)));
}

std::string utf8(const QString& text) { return text.toStdString(); }

// Fetches one text field, refusing anything longer than 64 KiB, counted in UTF-8 bytes: 65536
// pass, 65537 do not. With `id` set, an empty text is refused too, since it is no id.
QString text_at(const json& row, size_t i, const char* what, bool id = false)
{
    const json& v = row.at(i);
    if (!v.is_string())
        bad(what);
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() > 64 * 1024)
        bad(what);
    QString out = QString::fromStdString(s);
    if (id && !is_sync_id(out))
        bad(what);
    return out;
}

// The computer of a stamp: an id, or nothing for what no computer made.
QString computer_at(const json& row, size_t i, const char* what)
{
    QString out = text_at(row, i, what);
    if (!out.isEmpty() && !is_sync_id(out))
        bad(what);
    return out;
}

// Refuses fractions and numbers written as text, which the JSON library would not report as
// integers.
qint64 int_at(const json& row, size_t i, const char* what)
{
    const json& v = row.at(i);
    if (!v.is_number_integer())
        bad(what);
    return v.get<qint64>();
}

// N comes from the field list passed in, whose names are not used here. Every row's width is
// checked before the caller reads a field, so the fixed indexes used afterwards are in range.
template <size_t N>
const json& rows(const json& payload, const char* key, const char* const (&)[N])
{
    const auto found = payload.find(key);
    if (found == payload.end() || !found->is_array())
        bad(key);
    for (const json& row : *found) {
        if (!row.is_array() || row.size() != N)
            bad(key);
    }
    return *found;
}

template <size_t N>
json field_names(const char* const (&fields)[N])
{
    json names = json::array();
    for (const char* f : fields)
        names.push_back(f);
    return names;
}

// QHash has no stable order and may list the same keys differently in another run. Sorting is what
// makes the text, and so its digest, depend on the contents alone.
template <class Map>
QStringList sorted_keys(const Map& map)
{
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

QString state_file_name(const QString& computer) { return computer + STATE_FILE_SUFFIX; }

// The inverse of state_file_name. Returns an empty string for a wrong suffix and also for a right
// suffix after something that is no id, so other files in the folder can be told apart by an empty
// result.
QString computer_of_state_file(const QString& name)
{
    if (!name.endsWith(STATE_FILE_SUFFIX))
        return {};
    const QString computer = name.left(name.size() - STATE_FILE_SUFFIX.size());
    return is_sync_id(computer) ? computer : QString();
}

// Exactly 32 characters, digits or lower-case a to f. Upper-case digits are refused, so one id
// cannot appear in two spellings that would miss each other as hash keys.
bool is_sync_id(const QString& text)
{
    if (text.size() != 32)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// Builds the tree form of what state_text writes directly. The ordered JSON type keeps keys as
// they are inserted, so the order of these assignments is the order in the output.
json state_payload(const StateFile& file)
{
    const State& s = file.state;
    json out = json::object();
    out["format"] = FORMAT;
    out["version"] = FORMAT_VERSION;
    out["computer"] = utf8(file.computer);
    out["clock"] = s.clock;
    out["fields"] = {{"categories", field_names(CATEGORY_FIELDS)},
                     {"bookmarks", field_names(BOOKMARK_FIELDS)},
                     {"favorites", field_names(FAVORITE_FIELDS)},
                     {"tombstones", field_names(TOMBSTONE_FIELDS)}};
    // Sorted, so that the same state always reads the same (and digests the same).
    json categories = json::array();
    for (const QString& uid : sorted_keys(s.categories)) {
        const CategoryRecord& r = s.categories[uid];
        categories.push_back({utf8(r.uid), utf8(r.name), r.sort, utf8(r.created_at), r.changed.at,
                              utf8(r.changed.computer), r.kind, utf8(r.pwd_hash), utf8(r.pwd_salt),
                              r.prot_changed.at, utf8(r.prot_changed.computer)});
    }
    out["categories"] = std::move(categories);
    json bookmarks = json::array();
    for (const QString& uid : sorted_keys(s.bookmarks)) {
        const BookmarkRecord& r = s.bookmarks[uid];
        bookmarks.push_back({utf8(r.uid), utf8(r.category_uid), utf8(r.title), utf8(r.url), r.hidden_flag, r.sort,
                             utf8(r.created_at), r.changed.at, utf8(r.changed.computer)});
    }
    out["bookmarks"] = std::move(bookmarks);
    json favorites = json::array();
    for (const QString& uid : sorted_keys(s.favorites)) {
        const FavoriteRecord& r = s.favorites[uid];
        favorites.push_back({utf8(r.uid), r.slot, r.changed.at, utf8(r.changed.computer)});
    }
    out["favorites"] = std::move(favorites);
    json tombstones = json::array();
    // Categories, bookmarks, favourites: a fixed order of kinds, with ids sorted inside each,
    // makes the combined list repeatable.
    const std::pair<const QString*, const QHash<QString, Tombstone>*> kinds[] = {
        {&KIND_CATEGORY, &s.deleted_categories}, {&KIND_BOOKMARK, &s.deleted_bookmarks},
        {&KIND_FAVORITE, &s.deleted_favorites}};
    for (const auto& [kind, dead] : kinds) {
        for (const QString& uid : sorted_keys(*dead)) {
            const Tombstone& t = (*dead)[uid];
            tombstones.push_back({utf8(*kind), utf8(t.uid), t.deleted.at, utf8(t.deleted.computer), utf8(t.into)});
        }
    }
    out["tombstones"] = std::move(tombstones);
    return out;
}

// Checks go from the outside in and stop at the first failure: format, version, computer, clock,
// then the sections one after another. StateReader::finish follows the same order, so both readers
// name the same fault for a file with several.
StateFile state_from_payload(const json& payload)
{
    // A missing key yields null, which differs from the format name, so an object without "format"
    // gets the same refusal as one with another format.
    if (!payload.is_object() || payload.value("format", json()) != FORMAT)
        throw UserError(QStringLiteral("这不是本程序的同步文件"));
    const json version = payload.value("version", json());
    if (!version.is_number_integer())
        bad("version");
    if (version.get<qint64>() > FORMAT_VERSION)
        throw UserError(QStringLiteral("同步文件来自更新版本的程序，请先升级本程序"));
    StateFile file;
    const json computer = payload.value("computer", json());
    if (!computer.is_string() || !is_sync_id(QString::fromStdString(computer.get<std::string>())))
        bad("computer");
    file.computer = QString::fromStdString(computer.get<std::string>());
    const json clock = payload.value("clock", json());
    if (!clock.is_number_integer())
        bad("clock");
    State& s = file.state;
    s.clock = clock.get<qint64>();
    for (const json& row : rows(payload, "categories", CATEGORY_FIELDS)) {
        CategoryRecord r{text_at(row, 0, "category", true), text_at(row, 1, "category"), int_at(row, 2, "category"),
                         text_at(row, 3, "category"),
                         Stamp{int_at(row, 4, "category"), computer_at(row, 5, "category")},
                         int(int_at(row, 6, "category")), text_at(row, 7, "category"), text_at(row, 8, "category"),
                         Stamp{int_at(row, 9, "category"), computer_at(row, 10, "category")}};
        // A name of nothing but spaces is refused, and the kind must be 0, 1 or 2.
        if (r.name.trimmed().isEmpty() || r.kind < 0 || r.kind > 2)
            bad("category");
        // Two rows with the same id do not fail; the later one replaces the earlier. StateReader
        // inserts the same way.
        s.categories.insert(r.uid, r);
    }
    for (const json& row : rows(payload, "bookmarks", BOOKMARK_FIELDS)) {
        BookmarkRecord r{text_at(row, 0, "bookmark", true), text_at(row, 1, "bookmark", true),
                         text_at(row, 2, "bookmark"), text_at(row, 3, "bookmark"), int(int_at(row, 4, "bookmark")),
                         int_at(row, 5, "bookmark"), text_at(row, 6, "bookmark"),
                         Stamp{int_at(row, 7, "bookmark"), computer_at(row, 8, "bookmark")}};
        // The address must already be trimmed: one with a leading space is refused, not repaired.
        // The flag may be only 0 or 1.
        if (r.url.trimmed().isEmpty() || r.url != r.url.trimmed() || (r.hidden_flag != 0 && r.hidden_flag != 1))
            bad("bookmark");
        s.bookmarks.insert(r.uid, r);
    }
    for (const json& row : rows(payload, "favorites", FAVORITE_FIELDS)) {
        FavoriteRecord r{text_at(row, 0, "favorite", true), int(int_at(row, 1, "favorite")),
                         Stamp{int_at(row, 2, "favorite"), computer_at(row, 3, "favorite")}};
        if (r.slot < 0 || r.slot > 10000)
            bad("favorite");
        s.favorites.insert(r.uid, r);
    }
    for (const json& row : rows(payload, "tombstones", TOMBSTONE_FIELDS)) {
        const QString kind = text_at(row, 0, "tombstone");
        Tombstone t{text_at(row, 1, "tombstone", true),
                    Stamp{int_at(row, 2, "tombstone"), computer_at(row, 3, "tombstone")},
                    text_at(row, 4, "tombstone")};
        // Checked separately and not through text_at's `id` argument, because an empty `into` is
        // allowed here.
        if (!t.into.isEmpty() && !is_sync_id(t.into))
            bad("tombstone");
        if (kind == KIND_CATEGORY)
            s.deleted_categories.insert(t.uid, t);
        else if (kind == KIND_BOOKMARK)
            s.deleted_bookmarks.insert(t.uid, t);
        else if (kind == KIND_FAVORITE)
            s.deleted_favorites.insert(t.uid, t);
        else
            bad("tombstone");
    }
    return file;
}

namespace {

// The compact JSON text of state_payload, written straight from the records: a
// state of 20,000 bookmarks is never held as a tree of values.
class TextWriter {
public:
    // Copies the text unescaped, so it is for JSON punctuation and constants only. Values from
    // records go through text().
    void raw(const char* text) { m_out += text; }
    void number(qint64 value) { m_out += QByteArray::number(value); }
    void text(const QString& value)
    {
        const QByteArray bytes = value.toUtf8();
        m_out += '"';
        for (const char c : bytes) {
            // Made unsigned first: where char is signed, bytes from 0x80 up would be negative and
            // be taken for control characters by the test below.
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                m_out += '\\';
                m_out += c;
            } else if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                m_out += "\\u00";
                m_out += hex[u >> 4];
                m_out += hex[u & 15];
            } else {
                m_out += c;
            }
        }
        m_out += '"';
    }
    void names(const char* const* names, size_t n)
    {
        m_out += '[';
        for (size_t i = 0; i < n; ++i) {
            if (i)
                m_out += ',';
            m_out += '"';
            m_out += names[i];
            m_out += '"';
        }
        m_out += ']';
    }
    // Moves the buffer out instead of copying it, so the writer is spent afterwards.
    QByteArray take() { return std::move(m_out); }
    void reserve(qsizetype n) { m_out.reserve(n); }

private:
    QByteArray m_out;
};

template <size_t N>
void write_names(TextWriter& w, const char* const (&names)[N])
{
    w.names(names, N);
}

} // namespace

// Needs no tree, but must keep to the key order, field order and sorting of state_payload. The
// text contains only the state, its computer and constants, which is what lets its digest stand
// for the state.
QByteArray state_text(const StateFile& file)
{
    const State& s = file.state;
    TextWriter w;
    // An estimate that spares repeated growing, not a limit: 20,000 bookmarks reserve 256 + 20,000
    // * 220 = 4,400,256 bytes, and longer texts simply make the buffer grow.
    w.reserve(256 + s.bookmarks.size() * 220);
    w.raw("{\"format\":\"");
    w.raw(FORMAT);
    w.raw("\",\"version\":");
    w.number(FORMAT_VERSION);
    w.raw(",\"computer\":");
    w.text(file.computer);
    w.raw(",\"clock\":");
    w.number(s.clock);
    w.raw(",\"fields\":{\"categories\":");
    write_names(w, CATEGORY_FIELDS);
    w.raw(",\"bookmarks\":");
    write_names(w, BOOKMARK_FIELDS);
    w.raw(",\"favorites\":");
    write_names(w, FAVORITE_FIELDS);
    w.raw(",\"tombstones\":");
    write_names(w, TOMBSTONE_FIELDS);
    w.raw("},\"categories\":[");
    bool first = true;
    // Opens a row, with a comma before all but the first of a section. `first` must be set back to
    // true before each section, or that section would begin with a comma.
    const auto next_row = [&]() {
        w.raw(first ? "[" : ",[");
        first = false;
    };
    for (const QString& uid : sorted_keys(s.categories)) {
        const CategoryRecord& r = s.categories[uid];
        next_row();
        w.text(r.uid), w.raw(","), w.text(r.name), w.raw(","), w.number(r.sort), w.raw(","), w.text(r.created_at);
        w.raw(","), w.number(r.changed.at), w.raw(","), w.text(r.changed.computer), w.raw(","), w.number(r.kind);
        w.raw(","), w.text(r.pwd_hash), w.raw(","), w.text(r.pwd_salt), w.raw(","), w.number(r.prot_changed.at);
        w.raw(","), w.text(r.prot_changed.computer), w.raw("]");
    }
    w.raw("],\"bookmarks\":[");
    first = true;
    for (const QString& uid : sorted_keys(s.bookmarks)) {
        const BookmarkRecord& r = s.bookmarks[uid];
        next_row();
        w.text(r.uid), w.raw(","), w.text(r.category_uid), w.raw(","), w.text(r.title), w.raw(","), w.text(r.url);
        w.raw(","), w.number(r.hidden_flag), w.raw(","), w.number(r.sort), w.raw(","), w.text(r.created_at);
        w.raw(","), w.number(r.changed.at), w.raw(","), w.text(r.changed.computer), w.raw("]");
    }
    w.raw("],\"favorites\":[");
    first = true;
    for (const QString& uid : sorted_keys(s.favorites)) {
        const FavoriteRecord& r = s.favorites[uid];
        next_row();
        w.text(r.uid), w.raw(","), w.number(r.slot), w.raw(","), w.number(r.changed.at), w.raw(",");
        w.text(r.changed.computer), w.raw("]");
    }
    w.raw("],\"tombstones\":[");
    first = true;
    const std::pair<const QString*, const QHash<QString, Tombstone>*> kinds[] = {
        {&KIND_CATEGORY, &s.deleted_categories}, {&KIND_BOOKMARK, &s.deleted_bookmarks},
        {&KIND_FAVORITE, &s.deleted_favorites}};
    // `first` is not reset between the kinds, because all three share one array: the first deleted
    // bookmark needs a comma when a deleted category came before it.
    for (const auto& [kind, dead] : kinds) {
        for (const QString& uid : sorted_keys(*dead)) {
            const Tombstone& t = (*dead)[uid];
            next_row();
            w.text(*kind), w.raw(","), w.text(t.uid), w.raw(","), w.number(t.deleted.at), w.raw(",");
            w.text(t.deleted.computer), w.raw(","), w.text(t.into), w.raw("]");
        }
    }
    w.raw("]}");
    return w.take();
}

QByteArray encrypt_state(StateFile file, const QString& passphrase)
{
    QByteArray text = state_text(file);
    // Drops this function's hold on the records once the text exists, so that they need not stay
    // in memory beside it during encryption.
    file = StateFile();
    return encrypt_payload_text(std::move(text), passphrase, KeyReuse::Yes);
}

namespace {

// Reads the decrypted text event by event straight into the records, with the
// checks and messages of state_from_payload: no tree of the whole file is built,
// and the ids every row repeats (categories, computers) are held once.
class StateReader final : public nlohmann::json_sax<json> {
public:
    // Null, booleans, fractions and binary values all become a Value of kind Other. No field
    // accepts that kind, but it still takes its place in the row, so the row's width is counted
    // correctly.
    bool null() override { return scalar(Value{}); }
    bool boolean(bool) override { return scalar(Value{}); }
    bool number_integer(number_integer_t v) override { return scalar(Value{Value::Int, {}, v}); }
    // The parser reports integers without a minus sign through this event and negative ones
    // through number_integer; both end up as Int.
    bool number_unsigned(number_unsigned_t v) override { return scalar(Value{Value::Int, {}, qint64(v)}); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Value{}); }
    bool string(string_t& v) override { return scalar(Value{Value::Text, std::move(v), 0}); }
    bool binary(binary_t&) override { return scalar(Value{}); }
    // Only keys of the outermost object matter. Keys inside a skipped value are ignored, so a
    // nested "version" cannot replace the real one.
    bool key(string_t& k) override
    {
        if (m_skip == 0 && m_where == Where::Top)
            m_key = std::move(k);
        return true;
    }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Returning false ends the parse, and state_from_text turns that into its own message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    StateFile finish();

private:
    struct Value {
        enum Kind { Other, Text, Int } kind = Other;
        std::string text;
        qint64 number = 0;
    };
    // Where the parser stands: before the outermost value, in its object, in a section's array, in
    // one row, or past the end. A value that is passed over does not change this; m_skip counts
    // its depth instead.
    enum class Where { Before, Top, Section, Row, After };
    enum Section { CATEGORIES, BOOKMARKS, FAVORITES, TOMBSTONES, NONE };
    // Faults are noted here and not thrown at once, so that finish can report them in its fixed
    // order even if the file has its sections in another.
    struct SectionState {
        bool present = false;
        bool shape_bad = false; // not an array, or a row of the wrong length
        bool field_bad = false; // a row's field of the wrong kind or value
    };

    static Section section_of(const std::string& key)
    {
        static const char* const names[] = {"categories", "bookmarks", "favorites", "tombstones"};
        for (int i = 0; i < NONE; ++i) {
            if (key == names[i])
                return Section(i);
        }
        return NONE;
    }
    static size_t width_of(Section s)
    {
        // In the order of the Section enum, which is used as the index. The names in section_of
        // and the two lists in finish depend on that order as well.
        static const size_t widths[] = {std::size(CATEGORY_FIELDS), std::size(BOOKMARK_FIELDS),
                                        std::size(FAVORITE_FIELDS), std::size(TOMBSTONE_FIELDS)};
        return widths[s];
    }

    // Takes any value that is not an object or array. What it means depends on the place: a
    // top-level setting, a field of the current row, or a fault when it stands directly in a
    // section, where only rows belong.
    bool scalar(Value v)
    {
        if (m_skip > 0)
            return true;
        switch (m_where) {
        case Where::Before:
            m_where = Where::After;
            m_not_object = true;
            break;
        case Where::Top:
            top_value(std::move(v));
            break;
        case Where::Section:
            m_sections[m_section].shape_bad = true;
            break;
        case Where::Row:
            m_row.push_back(std::move(v));
            break;
        case Where::After:
            break;
        }
        return true;
    }
    // Handles the start of an object or array. Anything that has no place here is passed over by
    // setting m_skip to 1; further openings raise it and closings lower it. For a field [[1]] in a
    // row, one Other value is added, m_skip goes 1, 2, 1, 0, and the row continues.
    bool open(bool array = false)
    {
        // Counted inside skipped values too, so nesting is limited everywhere. Returning false
        // ends the parse as a syntax error would.
        if (++m_depth > JSON_DEPTH_LIMIT)
            return false;
        if (m_skip > 0) {
            ++m_skip;
            return true;
        }
        switch (m_where) {
        case Where::Before:
            if (array) {
                m_not_object = true;
                m_skip = 1;
            } else {
                m_where = Where::Top;
            }
            break;
        case Where::Top: {
            const Section s = section_of(m_key);
            if (s != NONE) {
                // A section key that appears twice starts afresh: faults and records of the
                // earlier one are dropped and the last one counts.
                m_sections[s] = SectionState{true, !array, false};
                clear_section(s);
                if (array) {
                    m_section = s;
                    m_where = Where::Section;
                    break;
                }
            } else {
                // An object or array is no valid setting, so a "clock" holding one wipes the clock
                // read before and finish refuses the file. Unknown keys have no effect.
                top_value(Value{});
            }
            // Reached for an unknown key's object or array, for a setting holding one, and for a
            // section that is an object where an array is needed.
            m_skip = 1;
            break;
        }
        case Where::Section:
            if (array) {
                m_row.clear();
                m_where = Where::Row;
            } else {
                m_sections[m_section].shape_bad = true;
                m_skip = 1;
            }
            break;
        case Where::Row:
            m_row.push_back(Value{});
            m_skip = 1;
            break;
        case Where::After:
            m_skip = 1;
            break;
        }
        return true;
    }
    // The counterpart of open. A closing inside a skipped value only lowers m_skip; otherwise the
    // reader steps one place outwards, and leaving a row hands it to end_row.
    bool close()
    {
        --m_depth;
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        switch (m_where) {
        case Where::Top:
            m_where = Where::After;
            break;
        case Where::Section:
            m_where = Where::Top;
            break;
        case Where::Row:
            m_where = Where::Section;
            end_row();
            break;
        default:
            break;
        }
        return true;
    }

    void top_value(Value v)
    {
        if (m_key == "format") {
            m_format_ok = v.kind == Value::Text && v.text == FORMAT;
        } else if (m_key == "version") {
            m_version = v.kind == Value::Int ? std::optional<qint64>(v.number) : std::nullopt;
        } else if (m_key == "computer") {
            m_computer = v.kind == Value::Text ? std::optional<std::string>(std::move(v.text)) : std::nullopt;
        } else if (m_key == "clock") {
            m_clock = v.kind == Value::Int ? std::optional<qint64>(v.number) : std::nullopt;
        } else if (const Section s = section_of(m_key); s != NONE) {
            // A section holding a single value, such as "bookmarks": 5, is present but of the
            // wrong shape. Records of an earlier section of the same name are cleared with it.
            m_sections[s] = SectionState{true, true, false};
            clear_section(s);
        }
    }
    void clear_section(Section s)
    {
        State& st = m_file.state;
        switch (s) {
        case CATEGORIES:
            st.categories.clear();
            break;
        case BOOKMARKS:
            st.bookmarks.clear();
            break;
        case FAVORITES:
            st.favorites.clear();
            break;
        case TOMBSTONES:
            // The one tombstones section feeds three maps, so all three are emptied.
            st.deleted_categories.clear();
            st.deleted_bookmarks.clear();
            st.deleted_favorites.clear();
            break;
        case NONE:
            break;
        }
    }

    // A field's failure marks the section; the row is then dropped.
    struct Bad {};
    QString text(size_t i, bool id = false)
    {
        // The index needs no check: end_row has compared the row's width with the field list
        // before add_row asks for a field.
        const Value& v = m_row[i];
        if (v.kind != Value::Text || v.text.size() > 64 * 1024)
            throw Bad{};
        QString out = QString::fromStdString(v.text);
        if (id && !is_sync_id(out))
            throw Bad{};
        return out;
    }
    // An id many rows repeat, held once.
    QString shared(QString id)
    {
        // QString shares its data between copies, so returning the stored copy lets the newly
        // parsed one go. With thousands of bookmarks in one category, its id is then held once.
        const auto found = m_ids.constFind(id);
        if (found != m_ids.cend())
            return *found;
        m_ids.insert(id);
        return id;
    }
    QString computer(size_t i)
    {
        QString out = text(i);
        if (!out.isEmpty() && !is_sync_id(out))
            throw Bad{};
        return shared(std::move(out));
    }
    qint64 number(size_t i)
    {
        const Value& v = m_row[i];
        if (v.kind != Value::Int)
            throw Bad{};
        return v.number;
    }

    // Widths are still checked after a fault, though no more records are added. If row 3 has a bad
    // field and row 5 a wrong width, the section is reported for its shape, as in
    // state_from_payload, where rows() checks every width before any field is read.
    void end_row()
    {
        SectionState& section = m_sections[m_section];
        if (m_row.size() != width_of(m_section)) {
            section.shape_bad = true;
            return;
        }
        if (section.shape_bad || section.field_bad)
            return;
        try {
            add_row();
        } catch (const Bad&) {
            section.field_bad = true;
        }
    }
    // Converts the collected row by position. The value checks come before the insert, so a row
    // that fails leaves no record behind.
    void add_row()
    {
        State& s = m_file.state;
        switch (m_section) {
        case CATEGORIES: {
            CategoryRecord r;
            // Category ids go through shared() because the bookmarks' category_uid repeats them.
            // The ids of bookmarks and favourites do not.
            r.uid = shared(text(0, true));
            r.name = text(1);
            r.sort = number(2);
            r.created_at = text(3);
            r.changed = Stamp{number(4), computer(5)};
            r.kind = int(number(6));
            r.pwd_hash = text(7);
            r.pwd_salt = text(8);
            r.prot_changed = Stamp{number(9), computer(10)};
            if (r.name.trimmed().isEmpty() || r.kind < 0 || r.kind > 2)
                throw Bad{};
            // The key is copied out before the record is moved into the map.
            const QString uid = r.uid;
            s.categories.insert(uid, std::move(r));
            break;
        }
        case BOOKMARKS: {
            BookmarkRecord r;
            r.uid = text(0, true);
            r.category_uid = shared(text(1, true));
            r.title = text(2);
            r.url = text(3);
            r.hidden_flag = int(number(4));
            r.sort = number(5);
            r.created_at = text(6);
            r.changed = Stamp{number(7), computer(8)};
            if (r.url.trimmed().isEmpty() || r.url != r.url.trimmed() || (r.hidden_flag != 0 && r.hidden_flag != 1))
                throw Bad{};
            const QString uid = r.uid;
            s.bookmarks.insert(uid, std::move(r));
            break;
        }
        case FAVORITES: {
            FavoriteRecord r;
            r.uid = text(0, true);
            r.slot = int(number(1));
            r.changed = Stamp{number(2), computer(3)};
            if (r.slot < 0 || r.slot > 10000)
                throw Bad{};
            const QString uid = r.uid;
            s.favorites.insert(uid, std::move(r));
            break;
        }
        case TOMBSTONES: {
            const QString kind = text(0);
            Tombstone t;
            t.uid = text(1, true);
            t.deleted = Stamp{number(2), computer(3)};
            t.into = text(4);
            if (!t.into.isEmpty() && !is_sync_id(t.into))
                throw Bad{};
            QHash<QString, Tombstone>* dead = kind == KIND_CATEGORY   ? &s.deleted_categories
                                              : kind == KIND_BOOKMARK ? &s.deleted_bookmarks
                                              : kind == KIND_FAVORITE ? &s.deleted_favorites
                                                                      : nullptr;
            // An unknown kind spoils the section and so the whole file; such a deletion is not
            // silently ignored.
            if (!dead)
                throw Bad{};
            const QString uid = t.uid;
            dead->insert(uid, std::move(t));
            break;
        }
        case NONE:
            break;
        }
    }

    StateFile m_file;
    Where m_where = Where::Before;
    int m_depth = 0;
    int m_skip = 0; // the depth within a value that is passed over
    std::string m_key;
    Section m_section = NONE;
    std::vector<Value> m_row;
    // NONE comes last in the enum, so its value, 4, is the number of real sections.
    std::array<SectionState, NONE> m_sections{};
    QSet<QString> m_ids;
    bool m_not_object = false;
    bool m_format_ok = false;
    // These three stay empty both when the key is missing and when its value has the wrong type,
    // so finish needs one test for both cases.
    std::optional<qint64> m_version;
    std::optional<std::string> m_computer;
    std::optional<qint64> m_clock;
};

// Called once the parse has succeeded. Until then the records in m_file are provisional, because a
// fault in any section refuses the file as a whole.
StateFile StateReader::finish()
{
    // In the order state_from_payload checks, whatever order the file had.
    if (m_not_object || !m_sections[CATEGORIES].present)
        throw UserError(QStringLiteral("这不是本程序的备份数据"));
    if (!m_format_ok)
        throw UserError(QStringLiteral("这不是本程序的同步文件"));
    if (!m_version)
        bad("version");
    if (*m_version > FORMAT_VERSION)
        throw UserError(QStringLiteral("同步文件来自更新版本的程序，请先升级本程序"));
    if (!m_computer || !is_sync_id(QString::fromStdString(*m_computer)))
        bad("computer");
    m_file.computer = shared(QString::fromStdString(*m_computer));
    if (!m_clock)
        bad("clock");
    m_file.state.clock = *m_clock;
    static const char* const section_names[] = {"categories", "bookmarks", "favorites", "tombstones"};
    static const char* const row_names[] = {"category", "bookmark", "favorite", "tombstone"};
    // For each section, a missing one or a wrong shape is reported before a bad field, and an
    // earlier section's fault before a later one's.
    for (int i = 0; i < NONE; ++i) {
        if (!m_sections[i].present || m_sections[i].shape_bad)
            bad(section_names[i]);
        if (m_sections[i].field_bad)
            bad(row_names[i]);
    }
    // Moves the state out without copying the records; the reader is not to be used again.
    return std::move(m_file);
}

} // namespace

StateFile state_from_text(const QByteArray& plaintext)
{
    // The same refusals as a backup's text, before the state's own.
    if (!json_depth_within(plaintext))
        throw UserError(QStringLiteral("解密后的内容不是有效的备份数据"));
    // The reader can return false for nesting that is too deep, but wrong contents do not stop it.
    // A false result here therefore means the text could not be parsed, and all other refusals
    // come from finish.
    StateReader reader;
    if (!json::sax_parse(plaintext.constData(), plaintext.constData() + plaintext.size(), &reader))
        throw UserError(QStringLiteral("解密后的内容不是有效的备份数据"));
    return reader.finish();
}

StateFile decrypt_state(QByteArray content, const QString& passphrase)
{
    // Tells a foreign file apart before any decryption is tried, so it is not reported as a wrong
    // pass phrase. White space around the content does not matter for this test.
    if (!content.trimmed().startsWith(BACKUP_PREFIX.toLatin1()))
        throw UserError(QStringLiteral("这不是本程序的同步文件"));
    // Each buffer goes as soon as the next is made: the file, its decoding, its text.
    QByteArray plaintext;
    try {
        // `content` is moved in, so this function does not keep the encrypted file alive beside
        // the plain text.
        plaintext = decrypt_payload_bytes(std::move(content), passphrase, KeyReuse::Yes);
    } catch (const UserError& error) {
        // The backup string's words ("导入字符串") mean nothing here; the likely cause
        // is another pass phrase on the other computer.
        if (error.message().startsWith(QStringLiteral("口令错误")))
            throw UserError(QStringLiteral("备份口令错误：和写这个文件的那台电脑填的不一样（每台电脑要填同一个备份口令），"
                                           "或文件已损坏"));
        // Other messages are passed on with only the name of the thing replaced, so the user reads
        // about a synchronisation file and not an import string.
        throw UserError(QString(error.message()).replace(QStringLiteral("导入字符串"), QStringLiteral("同步文件")));
    }
    return state_from_text(plaintext);
}

namespace {

QByteArray text_digest(const QByteArray& text) { return crypto::sha256(text).toHex(); }

} // namespace

QByteArray state_digest(const StateFile& file)
{
    // The text is written in one order (records sorted by id, no time of writing):
    // the same state always gives the same text.
    return text_digest(state_text(file));
}

namespace {

// FNV-1a over the kind, the id and the time: no seed, so the same on every run.
quint64 record_key(char kind, const QString& uid, qint64 at)
{
    // Each byte is mixed in with an exclusive or and then a multiplication, which overflows on
    // purpose: unsigned arithmetic wraps. The constants must not change, or keys stored earlier
    // would match nothing.
    quint64 h = 1469598103934665603ULL;
    const auto add = [&h](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= bytes[i];
            h *= 1099511628211ULL;
        }
    };
    add(&kind, 1);
    // Hashes the id's UTF-16 units and the time's bytes as they lie in memory, so keys can be
    // compared only between machines of the same byte order.
    add(uid.constData(), static_cast<std::size_t>(uid.size()) * sizeof(QChar));
    add(&at, sizeof at);
    return h;
}

std::vector<quint64> unpack_keys(const QByteArray& packed)
{
    // Eight bytes make a key, and an incomplete rest is dropped: 20 bytes give 2 keys.
    std::vector<quint64> out(static_cast<std::size_t>(packed.size()) / sizeof(quint64));
    // Copied and not read in place, because the bytes of a QByteArray need not be aligned for
    // 64-bit numbers.
    if (!out.empty())
        std::memcpy(out.data(), packed.constData(), out.size() * sizeof(quint64));
    return out;
}

} // namespace

// One key for each record or tombstone whose stamp names `me`. The key includes the time of the
// change, so a record changed again gets a new key, while changes made by other computers leave no
// trace here.
QByteArray own_record_keys(const State& state, const QString& me)
{
    std::vector<quint64> keys;
    keys.reserve(static_cast<std::size_t>(state.bookmarks.size() + state.categories.size() + state.favorites.size()));
    const auto add = [&](char kind, const QString& uid, const Stamp& stamp) {
        if (stamp.computer == me)
            keys.push_back(record_key(kind, uid, stamp.at));
    };
    for (const CategoryRecord& r : state.categories)
        add('c', r.uid, r.latest());
    for (const BookmarkRecord& r : state.bookmarks)
        add('b', r.uid, r.changed);
    for (const FavoriteRecord& r : state.favorites)
        add('f', r.uid, r.changed);
    // Capital letters mark deletions and small ones live records, so deleting a bookmark gives a
    // key different from the one it had while it existed, even at the same time stamp.
    for (const auto& [kind, dead] : {std::pair{'C', &state.deleted_categories}, std::pair{'B', &state.deleted_bookmarks},
                                     std::pair{'F', &state.deleted_favorites}}) {
        for (const Tombstone& t : *dead)
            add(kind, t.uid, t.deleted);
    }
    // keys_not_in searches a stored list by halving, which works only on sorted keys. Sorting also
    // makes the result independent of the hash order.
    std::sort(keys.begin(), keys.end());
    return QByteArray(reinterpret_cast<const char*>(keys.data()), static_cast<qsizetype>(keys.size() * sizeof(quint64)));
}

// Counts the keys in `keys` that `sent` lacks: with 3, 5, 9 now and 3, 9 before, the answer is 1.
// An empty `sent` makes every key count as new. Keys that have disappeared are not counted.
int keys_not_in(const QByteArray& keys, const QByteArray& sent)
{
    const std::vector<quint64> now = unpack_keys(keys);
    const std::vector<quint64> before = unpack_keys(sent);
    int fresh = 0;
    for (quint64 key : now)
        fresh += std::binary_search(before.begin(), before.end(), key) ? 0 : 1;
    return fresh;
}

// Writes the text once and uses it for both the digest and the encryption. The digest is taken of
// the plain text, so it can be compared without encrypting anything.
SealedState seal_state(StateFile file, const QString& passphrase, const QByteArray& unchanged_digest)
{
    QByteArray text = state_text(file);
    file = StateFile();
    SealedState out;
    out.digest = text_digest(text);
    // For an unchanged state the result has its digest but no content set, and the work of
    // encrypting is saved. An empty `unchanged_digest` means there is nothing to compare with, so
    // the state is sealed in any case.
    if (!unchanged_digest.isEmpty() && out.digest == unchanged_digest)
        return out;
    out.content = encrypt_payload_text(std::move(text), passphrase, KeyReuse::Yes);
    return out;
}

} // namespace linkory::sync
