// The backup payload: export of all user data and its restore by merging or replacing.
#include "core/store/db.h"

#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/settings.h"
#include "core/store/db_query.h"

#include <QHash>
#include <QSet>

#include <cmath>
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

Payload Database::export_data() const
{
    json payload = json::object();
    payload["app"] = utf8(APP_NAME);
    payload["version"] = 1;
    payload["exported_at"] = utf8(now_stamp());
    payload["columns"] = columns();

    json categories = json::array();
    QSqlQuery cats = run(connection(), "SELECT id, name, kind, pwd_hash, pwd_salt, sort FROM categories "
                                       "ORDER BY sort, id");
    while (cats.next()) {
        json item = json::object();
        item["id"] = cats.value(0).toLongLong();
        item["name"] = utf8(cats.value(1).toString());
        item["kind"] = cats.value(2).toLongLong();
        item["pwd_hash"] = text_or_null(cats.value(3));
        item["pwd_salt"] = text_or_null(cats.value(4));
        item["sort"] = cats.value(5).toLongLong();
        categories.push_back(std::move(item));
    }
    payload["categories"] = std::move(categories);

    json bookmarks = json::array();
    QSqlQuery marks = run(connection(), "SELECT id, category_id, title, url, hidden_flag, sort FROM bookmarks "
                                        "ORDER BY category_id, sort, id");
    while (marks.next()) {
        json item = json::object();
        item["id"] = marks.value(0).toLongLong();
        item["category_id"] = marks.value(1).toLongLong();
        item["title"] = utf8(marks.value(2).toString());
        item["url"] = utf8(marks.value(3).toString());
        item["hidden_flag"] = marks.value(4).toLongLong();
        item["sort"] = marks.value(5).toLongLong();
        bookmarks.push_back(std::move(item));
    }
    payload["bookmarks"] = std::move(bookmarks);

    json favorites = json::array();
    QSqlQuery favs = run(connection(), "SELECT bookmark_id, slot FROM favorites ORDER BY slot, id");
    while (favs.next()) {
        json item = json::object();
        item["bookmark_id"] = favs.value(0).toLongLong();
        item["slot"] = favs.value(1).toLongLong();
        favorites.push_back(std::move(item));
    }
    payload["favorites"] = std::move(favorites);
    return payload;
}

QByteArray Database::export_text() const
{
    const auto dump = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
    std::string out = "{\"app\":" + dump(utf8(APP_NAME)) + ",\"version\":1,\"exported_at\":" + dump(utf8(now_stamp())) +
                      ",\"columns\":" + std::to_string(columns()) + ",\"categories\":[";
    QSqlQuery cats = run(connection(), "SELECT id, name, kind, pwd_hash, pwd_salt, sort FROM categories "
                                       "ORDER BY sort, id");
    bool first = true;
    while (cats.next()) {
        json item = json::object();
        item["id"] = cats.value(0).toLongLong();
        item["name"] = utf8(cats.value(1).toString());
        item["kind"] = cats.value(2).toLongLong();
        item["pwd_hash"] = text_or_null(cats.value(3));
        item["pwd_salt"] = text_or_null(cats.value(4));
        item["sort"] = cats.value(5).toLongLong();
        out += (first ? "" : ",") + dump(item);
        first = false;
    }
    out += "],\"bookmarks\":[";
    QSqlQuery marks = run(connection(), "SELECT id, category_id, title, url, hidden_flag, sort FROM bookmarks "
                                        "ORDER BY category_id, sort, id");
    marks.setForwardOnly(true);
    first = true;
    while (marks.next()) {
        json item = json::object();
        item["id"] = marks.value(0).toLongLong();
        item["category_id"] = marks.value(1).toLongLong();
        item["title"] = utf8(marks.value(2).toString());
        item["url"] = utf8(marks.value(3).toString());
        item["hidden_flag"] = marks.value(4).toLongLong();
        item["sort"] = marks.value(5).toLongLong();
        out += (first ? "" : ",") + dump(item);
        first = false;
    }
    out += "],\"favorites\":[";
    QSqlQuery favs = run(connection(), "SELECT bookmark_id, slot FROM favorites ORDER BY slot, id");
    first = true;
    while (favs.next()) {
        json item = json::object();
        item["bookmark_id"] = favs.value(0).toLongLong();
        item["slot"] = favs.value(1).toLongLong();
        out += (first ? "" : ",") + dump(item);
        first = false;
    }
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

// Categories merge by name: a stored one of the same name takes the payload's
// bookmarks, and its password when it has none. Returns payload id -> stored id.
QHash<qint64, qint64> import_categories(const QSqlDatabase& conn, const Payload& payload, const QString& stamp,
                                        ImportStats& stats)
{
    struct Known {
        qint64 id;
        bool has_password;
    };
    QHash<QString, Known> by_name;
    QSqlQuery stored_cats = run(conn, "SELECT id, name, pwd_hash FROM categories ORDER BY sort, id");
    while (stored_cats.next()) {
        by_name.insert(stored_cats.value(1).toString(),
                       Known{stored_cats.value(0).toLongLong(), !stored_cats.value(2).toString().isEmpty()});
    }

    QHash<qint64, qint64> category_map;
    for (const json& raw : read_list(payload, "categories")) {
        const json& element = object_element(raw, "categories");
        // An element that is skipped anyway is not judged by its other fields.
        const QString name = read_text(element, "name").trimmed();
        if (name.isEmpty())
            continue;
        const qint64 payload_id = read_int(element, "id");
        const qint64 kind = read_int(element, "kind");
        const qint64 sort = read_int(element, "sort");
        const QString hash = read_text(element, "pwd_hash");
        const QString salt = read_text(element, "pwd_salt");
        auto known = by_name.find(name);
        if (known != by_name.end()) {
            category_map.insert(payload_id, known->id);
            if (!known->has_password && !hash.isEmpty()) {
                run(conn, "UPDATE categories SET pwd_hash = ?, pwd_salt = ?, kind = ? WHERE id = ?",
                    {hash, null_if_empty(salt), kind, known->id});
                known->has_password = true;
            }
            continue;
        }
        QSqlQuery insert = run(conn,
                               "INSERT INTO categories(name, kind, pwd_hash, pwd_salt, sort, created_at) "
                               "VALUES(?, ?, ?, ?, ?, ?)",
                               {name, kind, null_if_empty(hash), null_if_empty(salt), sort, stamp});
        const qint64 id = insert.lastInsertId().toLongLong();
        by_name.insert(name, Known{id, !hash.isEmpty()});
        category_map.insert(payload_id, id);
        ++stats.categories;
    }
    return category_map;
}

// Bookmarks of the imported categories; scripts are refused and, when `urls` is
// given, stored addresses skipped (it gains each one added). Returns payload id -> stored id.
QHash<qint64, qint64> import_bookmarks(const QSqlDatabase& conn, const Payload& payload, const QString& stamp,
                                       const QHash<qint64, qint64>& category_map, QSet<QString>* urls,
                                       ImportStats& stats)
{
    QHash<qint64, qint64> bookmark_map;
    QSqlQuery insert_mark(conn);
    if (!insert_mark.prepare(QStringLiteral("INSERT INTO bookmarks(category_id, title, url, hidden_flag, sort, "
                                            "created_at) VALUES(?, ?, ?, ?, ?, ?)")))
        throw DbError(driver_text(insert_mark.lastError()));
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
        const QString title = read_text(element, "title");
        const qint64 payload_id = read_int(element, "id");
        const qint64 hidden = read_int(element, "hidden_flag");
        const qint64 sort = read_int(element, "sort");
        bind(insert_mark, *mapped);
        bind(insert_mark, (title.isEmpty() ? url : title).trimmed());
        bind(insert_mark, url);
        bind(insert_mark, hidden);
        bind(insert_mark, sort);
        bind(insert_mark, stamp);
        if (!insert_mark.exec())
            throw DbError(driver_text(insert_mark.lastError()));
        bookmark_map.insert(payload_id, insert_mark.lastInsertId().toLongLong());
        if (urls)
            urls->insert(url);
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
    const QHash<qint64, qint64> category_map = import_categories(conn, payload, stamp, stats);
    const QHash<qint64, qint64> bookmark_map =
        import_bookmarks(conn, payload, stamp, category_map, urls ? &*urls : nullptr, stats);
    import_favorites(conn, payload, bookmark_map, stats);

    _compact_favorites();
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
