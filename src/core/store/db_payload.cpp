// The backup payload: export of all user data and its restore by merging or replacing.
#include "core/store/db.h"

#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/outside_input.h"
#include "core/shell/settings.h"
#include "core/store/db_query.h"
#include "core/store/display_order.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <limits>

namespace linkory {

using namespace detail;
using json = nlohmann::ordered_json;

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

QVariant null_if_empty(const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); }

json text_or_null(const QVariant& value)
{
    const QString text = value.toString();
    if (value.isNull() || text.isEmpty())
        return nullptr;
    return utf8(text);
}

[[noreturn]] void bad_field(const char* key, const json& value)
{
    throw UserError(QStringLiteral("备份数据的字段「%1」取值无效：%2")
                        .arg(QString::fromUtf8(key), QString::fromStdString(value.dump()).left(80)));
}

// Whole-number fields: absent, null, zero, false and empty values read as 0;
// fractions are cut toward zero; a text holding a whole number is accepted.
qint64 read_int(const json& element, const char* key)
{
    const auto it = element.find(key);
    if (it == element.end())
        return 0;
    const json& value = *it;
    switch (value.type()) {
    case json::value_t::null:
        return 0;
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
        return value.get<qint64>();
    case json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            bad_field(key, value);
        return static_cast<qint64>(number);
    }
    case json::value_t::number_float: {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18)
            bad_field(key, value);
        return static_cast<qint64>(number);
    }
    case json::value_t::string: {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (text.isEmpty())
            return 0;
        bool ok = false;
        const qint64 number = text.toLongLong(&ok, 10);
        if (!ok)
            bad_field(key, value);
        return number;
    }
    case json::value_t::array:
    case json::value_t::object:
        if (value.empty())
            return 0;
        [[fallthrough]];
    default:
        bad_field(key, value);
    }
}

// Text fields: absent or null read as empty; anything but text fails.
QString read_text(const json& element, const char* key)
{
    const auto it = element.find(key);
    if (it == element.end() || it->is_null())
        return {};
    if (!it->is_string())
        bad_field(key, *it);
    return QString::fromStdString(it->get<std::string>());
}

// The three lists: absent, null or empty mean no entries.
const json& read_list(const json& payload, const char* key)
{
    static const json empty = json::array();
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null())
        return empty;
    if (it->is_array())
        return *it;
    const bool falsy = (it->is_object() && it->empty()) ||
                       (it->is_string() && it->get_ref<const std::string&>().empty()) ||
                       (it->is_boolean() && !it->get<bool>()) || (it->is_number() && it->get<double>() == 0);
    if (falsy)
        return empty;
    bad_field(key, *it);
}

const json& object_element(const json& element, const char* list)
{
    if (!element.is_object())
        bad_field(list, element);
    return element;
}

} // namespace

namespace {

// The payload's three lists in order ("categories", "bookmarks", "favorites"),
// each row handed to `visit(list, item)` as the object the list holds.
template <typename Visit>
void visit_payload_rows(const QSqlDatabase& conn, Visit visit)
{
    QSqlQuery cats =
        run(conn, "SELECT id, name, kind, pwd_hash, pwd_salt, sort FROM categories ORDER BY " LK_THING_ORDER(""));
    while (cats.next()) {
        json item = json::object();
        item["id"] = cats.value(0).toLongLong();
        item["name"] = utf8(cats.value(1).toString());
        item["kind"] = cats.value(2).toLongLong();
        item["pwd_hash"] = text_or_null(cats.value(3));
        item["pwd_salt"] = text_or_null(cats.value(4));
        item["sort"] = cats.value(5).toLongLong();
        visit(0, std::move(item));
    }
    QSqlQuery marks = run(conn, "SELECT id, category_id, title, url, hidden_flag, sort FROM bookmarks "
                                "ORDER BY category_id, " LK_THING_ORDER(""));
    while (marks.next()) {
        json item = json::object();
        item["id"] = marks.value(0).toLongLong();
        item["category_id"] = marks.value(1).toLongLong();
        item["title"] = utf8(marks.value(2).toString());
        item["url"] = utf8(marks.value(3).toString());
        item["hidden_flag"] = marks.value(4).toLongLong();
        item["sort"] = marks.value(5).toLongLong();
        visit(1, std::move(item));
    }
    QSqlQuery favs = run(conn, "SELECT bookmark_id, slot FROM favorites ORDER BY " LK_FAVORITE_ORDER(""));
    while (favs.next()) {
        json item = json::object();
        item["bookmark_id"] = favs.value(0).toLongLong();
        item["slot"] = favs.value(1).toLongLong();
        visit(2, std::move(item));
    }
}

constexpr const char* PAYLOAD_LISTS[] = {"categories", "bookmarks", "favorites"};

} // namespace

Payload Database::export_data() const
{
    json payload = json::object();
    payload["app"] = utf8(APP_NAME);
    payload["version"] = 1;
    payload["exported_at"] = utf8(now_stamp());
    payload["columns"] = columns();
    json lists[3] = {json::array(), json::array(), json::array()};
    visit_payload_rows(connection(), [&lists](int list, json&& item) { lists[list].push_back(std::move(item)); });
    for (int list = 0; list < 3; ++list)
        payload[PAYLOAD_LISTS[list]] = std::move(lists[list]);
    return payload;
}

QByteArray Database::export_text() const
{
    const auto dump = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
    std::string out = "{\"app\":" + dump(utf8(APP_NAME)) + ",\"version\":1,\"exported_at\":" + dump(utf8(now_stamp())) +
                      ",\"columns\":" + std::to_string(columns());
    // Row by row into the text: no tree of the whole payload is ever held.
    int open = -1;
    const auto start_lists_up_to = [&out, &open](int list) {
        for (; open < list; ++open)
            out += std::string(open < 0 ? "" : "]") + ",\"" + PAYLOAD_LISTS[open + 1] + "\":[";
    };
    bool first = true;
    visit_payload_rows(connection(), [&](int list, json&& item) {
        if (list != open) {
            start_lists_up_to(list);
            first = true;
        }
        out += (first ? "" : ",") + dump(item);
        first = false;
    });
    start_lists_up_to(2);
    out += "]}";
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

namespace {

// The payload's rows go in in three phases, each handing the next the map from
// the payload's ids to the stored ones.

// The addresses already stored, which a merge skips.
QSet<QString> stored_urls(const QSqlDatabase& conn)
{
    QSet<QString> urls;
    QSqlQuery stored = run(conn, "SELECT url FROM bookmarks");
    while (stored.next())
        urls.insert(stored.value(0).toString());
    return urls;
}

// Beyond these counts a payload is no backup of a real collection: refused
// whole, before anything is written, instead of leaving a database that takes
// minutes to open.
constexpr std::size_t MAX_CATEGORIES = 100000;
constexpr std::size_t MAX_BOOKMARKS = 1000000;
constexpr std::size_t MAX_FAVORITES = 1000000;

void check_counts(const Payload& payload)
{
    const struct {
        const char* key;
        std::size_t limit;
        const char* what;
    } lists[] = {{"categories", MAX_CATEGORIES, "个分类"},
                 {"bookmarks", MAX_BOOKMARKS, "个网址"},
                 {"favorites", MAX_FAVORITES, "个常用网址"}};
    for (const auto& list : lists) {
        const std::size_t count = read_list(payload, list.key).size();
        if (count > list.limit)
            throw UserError(QStringLiteral("备份数据含 %1 %3，超过上限 %2 %3，未恢复任何数据")
                                .arg(count)
                                .arg(list.limit)
                                .arg(QString::fromUtf8(list.what)));
    }
}

// Standard padded Base64 of exactly `bytes` bytes, as hash_password writes it.
bool is_base64_of(const QString& text, qsizetype bytes)
{
    if (text.size() != (bytes + 2) / 3 * 4)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && decoded.decoded.size() == bytes &&
           QString::fromLatin1(decoded.decoded.toBase64()) == text;
}

bool is_password_record(const QString& salt, const QString& hash) { return is_base64_of(salt, 16) && is_base64_of(hash, 32); }

// The largest sort already used (of all categories, or of one category's
// bookmarks) as the base after which restored rows go; when the rows to come
// would run past the largest number, the stored ones are first numbered 0..n-1
// in their order.
qint64 base_after(const QSqlDatabase& conn, const char* table, std::optional<qint64> category, qint64 coming)
{
    const QString where = category ? QStringLiteral(" WHERE category_id = ?") : QString();
    const QVariantList binds = category ? QVariantList{*category} : QVariantList{};
    QSqlQuery top = run(conn, QStringLiteral("SELECT max(sort) FROM %1%2").arg(QLatin1String(table), where), binds);
    if (!top.next() || top.value(0).isNull())
        return 0;
    const qint64 largest = top.value(0).toLongLong();
    if (largest < std::numeric_limits<qint64>::max() - coming)
        return largest + 1;
    QSqlQuery rows =
        run(conn, QStringLiteral("SELECT id FROM %1%2 ORDER BY " LK_THING_ORDER("")).arg(QLatin1String(table), where),
            binds);
    QList<qint64> ids;
    while (rows.next())
        ids.append(rows.value(0).toLongLong());
    const QString update = QStringLiteral("UPDATE %1 SET sort = ? WHERE id = ?").arg(QLatin1String(table));
    for (qsizetype i = 0; i < ids.size(); ++i)
        run(conn, update, {qint64(i), ids.at(i)});
    return ids.size();
}

// The sorts of rows restored together: their order in the payload's sorts (ties
// in payload order), numbered on from `base`. A payload's own numbers, however
// large, never reach the table.
QList<qint64> renumbered(const QList<qint64>& payload_sorts, qint64 base)
{
    QList<qsizetype> order(payload_sorts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return payload_sorts.at(a) < payload_sorts.at(b); });
    QList<qint64> sorts(payload_sorts.size());
    for (qsizetype rank = 0; rank < order.size(); ++rank)
        sorts[order.at(rank)] = base + rank;
    return sorts;
}

// One category element, read and judged: an unknown kind, or a protected kind
// without a password record that can be checked, is refused (such a category
// could never be opened, or would show what its owner meant to hide).
struct IncomingCategory {
    qint64 payload_id = 0;
    QString name;
    qint64 kind = KIND_NORMAL;
    QString hash;
    QString salt;
    qint64 sort = 0;
};

std::optional<IncomingCategory> read_category(const json& raw)
{
    const json& element = object_element(raw, "categories");
    IncomingCategory in;
    // An element that is skipped anyway is not judged by its other fields.
    in.name = clean_outside_name(read_text(element, "name")).trimmed();
    if (in.name.isEmpty())
        return std::nullopt;
    in.payload_id = read_int(element, "id");
    in.kind = read_int(element, "kind");
    in.sort = read_int(element, "sort");
    in.hash = read_text(element, "pwd_hash");
    in.salt = read_text(element, "pwd_salt");
    if (in.kind != KIND_NORMAL && in.kind != KIND_LOCKED && in.kind != KIND_HIDDEN)
        throw UserError(QStringLiteral("备份数据中分类「%1」的类型 %2 无法识别，未恢复任何数据").arg(in.name, QString::number(in.kind)));
    if (!is_password_record(in.salt, in.hash)) {
        if (in.kind != KIND_NORMAL)
            throw UserError(QStringLiteral("备份数据中%1「%2」的密码数据无效，未恢复任何数据")
                                .arg(kind_name(static_cast<int>(in.kind)), in.name));
        in.hash.clear(); // a normal category asks for no password: a damaged one is dropped
        in.salt.clear();
    }
    return in;
}

// Categories merge by name, but a merge never changes a stored category: its
// kind and password stay. A protected category meets only a protected one of its
// name; beside a normal one it comes in as "name（恢复）" (or 恢复2, …), so that
// a payload can never put the user's own bookmarks behind its password.
// Returns payload id -> stored id.
QHash<qint64, qint64> import_categories(const QSqlDatabase& conn, const Payload& payload, const QString& stamp,
                                        ImportStats& stats)
{
    // A stored category (id >= 0), or the index of one still to be created (-1 - index).
    struct Known {
        qint64 target;
        bool is_protected;
    };
    QHash<QString, Known> by_name;
    QSqlQuery stored_cats = run(conn, "SELECT id, name, kind FROM categories ORDER BY " LK_THING_ORDER(""));
    while (stored_cats.next()) {
        const qint64 kind = stored_cats.value(2).toLongLong();
        by_name.insert(stored_cats.value(1).toString(),
                       Known{stored_cats.value(0).toLongLong(), kind == KIND_LOCKED || kind == KIND_HIDDEN});
    }

    QList<IncomingCategory> created;
    QList<std::pair<qint64, qint64>> mapping; // payload id -> target as in Known
    QHash<QString, qint64> protected_home;    // where protected categories of a name went
    for (const json& raw : read_list(payload, "categories")) {
        std::optional<IncomingCategory> in = read_category(raw);
        if (!in)
            continue;
        const qint64 payload_id = in->payload_id;
        const bool is_protected = in->kind != KIND_NORMAL;
        const QString base = in->name;
        QString name = base;
        std::optional<qint64> target;
        if (is_protected) {
            if (const auto home = protected_home.constFind(base); home != protected_home.constEnd())
                target = *home;
        }
        for (int round = 1; !target; ++round) {
            const auto known = by_name.constFind(name);
            if (known == by_name.constEnd())
                break;
            if (!is_protected || known->is_protected) {
                target = known->target;
                break;
            }
            name = round == 1 ? base + QStringLiteral("（恢复）") : base + QStringLiteral("（恢复%1）").arg(round);
        }
        if (!target) {
            target = -1 - created.size();
            by_name.insert(name, Known{*target, is_protected});
            in->name = name;
            created.append(std::move(*in));
        }
        if (is_protected)
            protected_home.insert(base, *target);
        mapping.append({payload_id, *target});
    }

    QList<qint64> payload_sorts;
    payload_sorts.reserve(created.size());
    for (const IncomingCategory& in : created)
        payload_sorts.append(in.sort);
    const QList<qint64> sorts = renumbered(payload_sorts, base_after(conn, "categories", std::nullopt, created.size()));
    QList<qint64> created_ids;
    created_ids.reserve(created.size());
    QSqlQuery insert(conn);
    if (!insert.prepare(QStringLiteral("INSERT INTO categories(name, kind, pwd_hash, pwd_salt, sort, created_at) "
                                       "VALUES(?, ?, ?, ?, ?, ?)")))
        throw DbError(driver_text(insert.lastError()));
    for (qsizetype i = 0; i < created.size(); ++i) {
        const IncomingCategory& in = created.at(i);
        for (const QVariant& value :
             {QVariant(in.name), QVariant(in.kind), null_if_empty(in.hash), null_if_empty(in.salt), QVariant(sorts.at(i)),
              QVariant(stamp)})
            bind(insert, value);
        if (!insert.exec())
            throw DbError(driver_text(insert.lastError()));
        created_ids.append(insert.lastInsertId().toLongLong());
        ++stats.categories;
    }
    QHash<qint64, qint64> category_map;
    for (const auto& [payload_id, target] : mapping)
        category_map.insert(payload_id, target >= 0 ? target : created_ids.at(-1 - target));
    return category_map;
}

// Bookmarks of the imported categories; scripts are refused and, when `urls` is
// given, stored addresses skipped (it gains each one added). Which ones go in is
// decided in payload order; their sorts follow the payload's, after what each
// category holds. Returns payload id -> stored id.
QHash<qint64, qint64> import_bookmarks(const QSqlDatabase& conn, const Payload& payload, const QString& stamp,
                                       const QHash<qint64, qint64>& category_map, QSet<QString>* urls,
                                       ImportStats& stats)
{
    struct Accepted {
        const json* element;
        qint64 category;
        qint64 sort;
    };
    std::vector<Accepted> accepted;
    for (const json& raw : read_list(payload, "bookmarks")) {
        const json& element = object_element(raw, "bookmarks");
        const QString url = read_text(element, "url").trimmed();
        if (url.isEmpty())
            continue;
        if (is_script_address(url)) {
            ++stats.scripts;
            continue;
        }
        const qint64 category = read_int(element, "category_id");
        const auto mapped = category_map.constFind(category);
        if (mapped == category_map.constEnd())
            continue;
        if (urls && urls->contains(url)) {
            ++stats.skipped;
            continue;
        }
        // Read here so that a bad field fails before anything of the list is written.
        read_text(element, "title");
        read_int(element, "id");
        read_int(element, "hidden_flag");
        accepted.push_back({&element, *mapped, read_int(element, "sort")});
        if (urls)
            urls->insert(url);
    }

    // Per category: the payload's sorts, numbered on after the category's own bookmarks.
    QHash<qint64, QList<qsizetype>> by_category;
    for (std::size_t i = 0; i < accepted.size(); ++i)
        by_category[accepted[i].category].append(static_cast<qsizetype>(i));
    for (auto it = by_category.cbegin(); it != by_category.cend(); ++it) {
        QList<qint64> payload_sorts;
        payload_sorts.reserve(it->size());
        for (qsizetype index : *it)
            payload_sorts.append(accepted[static_cast<std::size_t>(index)].sort);
        const QList<qint64> sorts = renumbered(payload_sorts, base_after(conn, "bookmarks", it.key(), it->size()));
        for (qsizetype i = 0; i < it->size(); ++i)
            accepted[static_cast<std::size_t>(it->at(i))].sort = sorts.at(i);
    }

    QHash<qint64, qint64> bookmark_map;
    QSqlQuery insert_mark(conn);
    if (!insert_mark.prepare(QStringLiteral("INSERT INTO bookmarks(category_id, title, url, hidden_flag, sort, "
                                            "created_at) VALUES(?, ?, ?, ?, ?, ?)")))
        throw DbError(driver_text(insert_mark.lastError()));
    for (const Accepted& mark : accepted) {
        const json& element = *mark.element;
        const QString url = read_text(element, "url").trimmed();
        const QString title = clean_outside_name(read_text(element, "title")).trimmed();
        // Only 1 shows a bookmark of a locked hidden category: any other number hides it, as 0 does.
        const qint64 hidden = read_int(element, "hidden_flag") == 1 ? 1 : 0;
        bind(insert_mark, mark.category);
        bind(insert_mark, title.isEmpty() ? url : title);
        bind(insert_mark, url);
        bind(insert_mark, hidden);
        bind(insert_mark, mark.sort);
        bind(insert_mark, stamp);
        if (!insert_mark.exec())
            throw DbError(driver_text(insert_mark.lastError()));
        bookmark_map.insert(read_int(element, "id"), insert_mark.lastInsertId().toLongLong());
        ++stats.bookmarks;
    }
    return bookmark_map;
}

// Favourites of the imported bookmarks, into their slots (packed afterwards).
void import_favorites(const QSqlDatabase& conn, const Payload& payload, const QHash<qint64, qint64>& bookmark_map,
                      ImportStats& stats)
{
    for (const json& raw : read_list(payload, "favorites")) {
        const json& element = object_element(raw, "favorites");
        const qint64 bookmark = read_int(element, "bookmark_id");
        const auto mapped = bookmark_map.constFind(bookmark);
        if (mapped == bookmark_map.constEnd())
            continue;
        const qint64 slot = read_int(element, "slot");
        run(conn, "INSERT OR REPLACE INTO favorites(slot, bookmark_id) VALUES(?, ?)", {slot, *mapped});
        ++stats.favorites;
    }
}

} // namespace

ImportStats Database::import_data(const Payload& payload, bool clear, bool skip_existing)
{
    if (!payload.is_object())
        throw UserError(QStringLiteral("这不是本程序的备份数据"));
    check_counts(payload);
    ImportStats stats;
    const QSqlDatabase conn = connection();
    // One transaction to the end, packing of the favourites and the column count
    // included: a crash leaves the data exactly as before or as after.
    Transaction whole(*this);
    if (clear) {
        run(conn, "DELETE FROM favorites");
        run(conn, "DELETE FROM bookmarks");
        run(conn, "DELETE FROM categories");
    }
    std::optional<QSet<QString>> urls;
    if (skip_existing)
        urls = stored_urls(conn);
    const QString stamp = now_stamp();
    QSqlQuery newest = run(conn, "SELECT coalesce(max(id), 0) FROM favorites");
    const qint64 favorites_before = newest.next() ? newest.value(0).toLongLong() : 0;
    newest.finish();
    const QHash<qint64, qint64> category_map = import_categories(conn, payload, stamp, stats);
    const QHash<qint64, qint64> bookmark_map =
        import_bookmarks(conn, payload, stamp, category_map, urls ? &*urls : nullptr, stats);
    import_favorites(conn, payload, bookmark_map, stats);

    _compact_favorites(favorites_before);
    const auto columns_it = payload.find("columns");
    if (columns_it != payload.end() && columns_it->is_number_integer()) {
        // A count outside the setting's range is no count this program wrote: left alone.
        const auto value = columns_it->get<qint64>();
        const settings::Entry& entry = settings::entry(Setting::Columns);
        if (value >= entry.low && value <= entry.high)
            settings::set(*this, Setting::Columns, value);
    }
    if (!run(conn, "SELECT 1 FROM categories LIMIT 1").next())
        insert_default_category();
    whole.commit();
    return stats;
}

} // namespace linkory
