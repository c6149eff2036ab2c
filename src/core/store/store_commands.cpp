/*
 * Runs a script command against the store, and turns commands and answers into JSON and back.
 * run_store_command picks the handler for the command's kind; the handler fills a CommandAnswer
 * with the exit status, the texts for both output streams and whether the store was written.
 * Exceptions from the handlers end there as status 1. The encode and decode pairs have to agree on
 * keys and command words, since the two ends can be different processes. Listing, finding
 * duplicates and deleting work on what is visible with nothing unlocked.
 */
#include "core/store/store_commands.h"

#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/shell/outside_input.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "core/store/tidy_store.h"
#include "core/tidy/same_page_finder.h"

#include <nlohmann/json.hpp>

namespace linkory {

namespace {

using json = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

// The caller must have checked that the value is a string: get_ref throws on any other type.
QString text_of(const json& value)
{
    const std::string& text = value.get_ref<const std::string&>();
    return decode_utf8_lossy(text.data(), text.size());
}

// The bookmarks of one category that may be shown while nothing is unlocked.
QList<BookmarkRow> visible_rows(const Database& db, const Category& category)
{
    // The false stands for "not unlocked", so the category's kind alone decides. A category that
    // shows nothing gives an empty list, and both list and remove then pass over it without an
    // error.
    switch (category_access(category.kind, false)) {
    case CategoryAccess::everything:
        return db.list_bookmark_rows(category.id);
    case CategoryAccess::shown_while_locked:
        return db.list_bookmark_rows(category.id, true);
    case CategoryAccess::nothing:
        break;
    }
    return {};
}

CommandAnswer failure(const QString& message) { return {1, {}, message + QLatin1Char('\n'), false}; }

CommandAnswer add(Database& db, const StoreCommand& command)
{
    const QString url = stored_url(command.url);
    if (url.isEmpty())
        return failure(QStringLiteral("网址不能为空"));
    std::optional<Category> category;
    if (command.category) {
        // A name that matches nothing is refused instead of falling back to the first category, so
        // a mistyped name never files the bookmark somewhere else.
        category = db.category_by_name(command.category->trimmed());
        if (!category)
            return failure(QStringLiteral("没有名为「%1」的分类").arg(escape_invisible(*command.category)));
    } else {
        const QList<Category> categories = db.list_categories();
        if (categories.isEmpty())
            return failure(QStringLiteral("还没有分类"));
        category = categories.first();
    }
    db.add_bookmark(category->id, command.title, url, true); // script addresses throw their message
    return {0, QStringLiteral("已添加到「%1」：%2").arg(escape_invisible(category->name), escape_invisible(url)) + QLatin1Char('\n'), {}, true};
}

CommandAnswer list(const Database& db)
{
    QString out;
    for (const Category& category : db.list_categories()) {
        const std::string name = utf8(category.name);
        for (const BookmarkRow& row : visible_rows(db, category)) {
            // An ordered_json keeps its keys as inserted, so each line reads category, title, url
            // in that order.
            json line = json::object();
            line["category"] = name;
            line["title"] = utf8(row.title);
            line["url"] = utf8(row.url);
            // Indent -1 keeps the object on one line, and the replace handler substitutes invalid
            // UTF-8 where the default would throw.
            const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
            out += escape_invisible(QString::fromStdString(text)) + QLatin1Char('\n');
        }
    }
    return {0, out, {}, false};
}

// One line per group of the same page, of what may be shown while nothing is unlocked.
CommandAnswer find_duplicates(const Database& db)
{
    QString out;
    const std::optional<QList<SamePageGroup>> groups = find_same_pages(db.path(), tidy_access(db, {}));
    // No result counts as no groups: the output is empty and the status still 0.
    for (const SamePageGroup& group : groups.value_or(QList<SamePageGroup>())) {
        json line = json::object();
        line["kind"] = group.kind == SamePageGroup::Kind::same ? "same" : "similar";
        json bookmarks = json::array();
        for (const TidyBookmark& bookmark : group.bookmarks) {
            json item = json::object();
            item["category"] = utf8(bookmark.category);
            item["title"] = utf8(bookmark.title);
            item["url"] = utf8(bookmark.url);
            item["added"] = utf8(bookmark.added);
            item["last_opened"] = bookmark.last_opened.isEmpty() ? json(nullptr) : json(utf8(bookmark.last_opened));
            bookmarks.push_back(std::move(item));
        }
        line["bookmarks"] = std::move(bookmarks);
        const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
        out += escape_invisible(QString::fromStdString(text)) + QLatin1Char('\n');
    }
    return {0, out, {}, false};
}

CommandAnswer remove(Database& db, const StoreCommand& command)
{
    // The same conversion as in add, because the rows are compared with the result by plain
    // equality.
    const QString url = stored_url(command.url);
    if (url.isEmpty())
        return failure(QStringLiteral("网址不能为空"));
    // Ids are gathered over all categories before anything is deleted. An address visible in three
    // categories gives three ids, and the answer reports 3.
    QList<qint64> ids;
    for (const Category& category : db.list_categories()) {
        for (const BookmarkRow& row : visible_rows(db, category)) {
            if (row.url == url)
                ids.append(row.id);
        }
    }
    if (ids.isEmpty())
        return failure(QStringLiteral("没有地址是 %1 的网址（加密分类和隐藏的网址不会被删除）").arg(escape_invisible(url)));
    Database::Transaction tx(db);
    for (const qint64 id : ids)
        db.delete_bookmark(id);
    tx.commit();
    return {0, QStringLiteral("已删除 %1 个网址：%2").arg(ids.size()).arg(escape_invisible(url)) + QLatin1Char('\n'), {}, true};
}

} // namespace

// These words are matched again in decode_command, so a change here needs the same change there.
// Note that Kind::remove travels as "delete".
const char* command_name(StoreCommand::Kind kind)
{
    switch (kind) {
    case StoreCommand::Kind::add:
        return "add";
    case StoreCommand::Kind::list:
        return "list";
    case StoreCommand::Kind::remove:
        return "delete";
    case StoreCommand::Kind::find_duplicates:
        return "find-duplicates";
    }
    return "";
}

namespace {

std::optional<json> parse_object(const QByteArray& bytes)
{
    // Checked before parsing, so deeply nested input never reaches the parser. The forms
    // themselves are flat objects, well within 4 levels.
    if (!json_depth_within(bytes, 4))
        return std::nullopt;
    // With exceptions off, malformed input gives a discarded value, which is not an object and so
    // fails the next test.
    json value = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

} // namespace

CommandAnswer run_store_command(Database& db, const StoreCommand& command)
{
    try {
        switch (command.kind) {
        case StoreCommand::Kind::add:
            return add(db, command);
        case StoreCommand::Kind::list:
            return list(db);
        case StoreCommand::Kind::remove:
            return remove(db, command);
        case StoreCommand::Kind::find_duplicates:
            return find_duplicates(db);
        }
    } catch (const MessageError& error) {
        return failure(error.message());
    } catch (const std::exception& error) {
        return failure(QString::fromUtf8(error.what()));
    }
    // Reached only when kind holds a value outside the enum; every named kind returns inside the
    // switch.
    return failure(QStringLiteral("未知的命令"));
}

QByteArray encode_command(const StoreCommand& command)
{
    json value = json::object();
    value["command"] = command_name(command.kind);
    value["url"] = utf8(command.url);
    value["title"] = utf8(command.title);
    // The key is left out when no category was named, so the decoder gives none again and add
    // takes the first category. An empty name is still sent, and stays a name to look up.
    if (command.category)
        value["category"] = utf8(*command.category);
    return QByteArray::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<StoreCommand> decode_command(const QByteArray& bytes)
{
    const std::optional<json> value = parse_object(bytes);
    if (!value)
        return std::nullopt;
    // A key that is missing or holds something other than a string counts as absent.
    const auto text = [&value](const char* key) -> std::optional<QString> {
        const auto found = value->find(key);
        if (found == value->end() || !found->is_string())
            return std::nullopt;
        return text_of(*found);
    };
    StoreCommand command;
    const std::optional<QString> kind = text("command");
    // An absent command compares unequal to every word and ends in the last branch, so the request
    // is refused. A missing url or title only becomes empty, which list needs neither of.
    if (kind == QLatin1String("add"))
        command.kind = StoreCommand::Kind::add;
    else if (kind == QLatin1String("list"))
        command.kind = StoreCommand::Kind::list;
    else if (kind == QLatin1String("delete"))
        command.kind = StoreCommand::Kind::remove;
    else if (kind == QLatin1String("find-duplicates"))
        command.kind = StoreCommand::Kind::find_duplicates;
    else
        return std::nullopt;
    command.url = text("url").value_or(QString());
    command.title = text("title").value_or(QString());
    command.category = text("category");
    return command;
}

QByteArray encode_answer(const CommandAnswer& answer)
{
    json value = json::object();
    value["status"] = answer.status;
    value["out"] = utf8(answer.out);
    value["err"] = utf8(answer.err);
    value["changed"] = answer.changed;
    return QByteArray::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<CommandAnswer> decode_answer(const QByteArray& bytes)
{
    const std::optional<json> value = parse_object(bytes);
    if (!value)
        return std::nullopt;
    const auto status = value->find("status");
    const auto out = value->find("out");
    const auto err = value->find("err");
    // These three are required; "changed" may be missing or of another type and then reads as
    // false.
    if (status == value->end() || !status->is_number_integer() || out == value->end() || !out->is_string() ||
        err == value->end() || !err->is_string())
        return std::nullopt;
    CommandAnswer answer;
    answer.status = status->get<int>();
    answer.out = text_of(*out);
    answer.err = text_of(*err);
    const auto changed = value->find("changed");
    answer.changed = changed != value->end() && changed->is_boolean() && changed->get<bool>();
    return answer;
}

// Works on UTF-16 units. The escaped ones are all single units, so both halves of a surrogate pair
// are copied untouched and characters beyond U+FFFF survive.
QString escape_invisible(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Covers the C0 and C1 controls with DEL, the direction marks, the line and paragraph
        // separators, and the bidirectional embeddings, overrides and isolates.
        const bool invisible = u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x061c || u == 0x200e || u == 0x200f ||
                               (u >= 0x2028 && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
        if (invisible)
            out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace linkory
