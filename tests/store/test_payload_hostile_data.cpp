/*
 * Builds the table of restore cases: each row pairs a backup text with the refusal it should meet,
 * or none, and with the categories and bookmarks expected afterwards. A row is written as one
 * statement, add(label) << payload << clear << error << categories << bookmarks, and enters the
 * table when the temporary Row dies at the semicolon. STORED and own_marks describe what was there
 * before the restore, so a refused payload ends in exactly these two lists, even where clear is
 * true. oversized() makes the payloads that break the count limits.
 */
#include "test_payload_hostile_data.h"

#include "support/test_support.h"

using linkory::test::strings;

// An entry reads name:kind:password, where "-" means no password and "own" the user's own one; the
// table below adds "payload" for a password that came with the backup.
const QStringList STORED = strings({"默认分类:0:-", "工作:0:-", "私密:1:own"});

const char* const NAMED_PAYLOAD = R"({"categories": [{"id": 1, "name": "x"}],
    "bookmarks": [{"id": 1, "category_id": 1, "url": "https://t.example/"}]})";

namespace
{

// A payload whose list `key` holds `count` elements, all but the first null.
QByteArray oversized(const QByteArray& key, int count)
{
    const QByteArray first = key == "categories" ? R"({"id": 1, "name": "大"})"
                             : key == "bookmarks"
                                 ? R"({"id": 1, "category_id": 1, "url": "https://big.example/"})"
                                 : R"({"bookmark_id": 1, "slot": 0})";
    // One element comes from first and count - 1 from the repeated nulls: a count of 3 gives
    // [first,null,null]. At 1000001 the nulls alone take 5,000,000 bytes, as ",null" is five long.
    const QByteArray list = "[" + first + QByteArray(",null").repeated(count - 1) + "]";
    if (key == "categories")
        return R"({"categories": )" + list + "}";
    return R"({"categories": [{"id": 1, "name": "大"}], ")" + key + R"(": )" + list + "}";
}

// Rows written as the test tables are: label, payload, clear, error, categories, bookmarks.
struct Table {
    std::vector<HostilePayload> rows;
    struct Row {
        Table& table;
        HostilePayload entry;
        // How many lists this row has been given: 0 sends the next one to categories, anything
        // later to bookmarks, so their order in the chain matters.
        int lists = 0;
        Row& operator<<(const QByteArray& payload)
        {
            entry.payload = payload;
            return *this;
        }
        // A bare string literal would land here, because a pointer turns into bool before it turns
        // into a QByteArray or QString. Payloads and errors therefore have to be wrapped, as in
        // QByteArray(...) and QStringLiteral(...).
        Row& operator<<(bool clear)
        {
            entry.clear = clear;
            return *this;
        }
        Row& operator<<(const QString& error)
        {
            entry.error = error;
            return *this;
        }
        Row& operator<<(const QStringList& list)
        {
            (lists++ == 0 ? entry.categories : entry.bookmarks) = list;
            return *this;
        }
        // Runs at the end of the full statement, after the last <<, so the entry is complete when
        // it is copied. A second Row holding the same entry would add it twice.
        ~Row() { table.rows.push_back(entry); }
    };
};

} // namespace

std::vector<HostilePayload> hostile_payload_table()
{
    Table table;
    // The Row is returned as a temporary built straight in the caller, with no copy whose
    // destructor would add a half-filled row. The label is kept as a pointer, so it must be a
    // literal.
    const auto add = [&table](const char* label) {
        return Table::Row{table, HostilePayload{label, {}, false, {}, {}, {}}};
    };
    const QStringList own_marks = strings({"https://own.example/@工作"});
    const auto with = [](QStringList list, std::initializer_list<const char*> more) {
        for (const char* item : more)
            list << QString::fromUtf8(item);
        return list;
    };

    // Takeover: the user's own categories keep their kind and (no) password.
    add("hidden over a normal category")
        << QByteArray(
               R"({"categories": [{"id": 1, "name": "工作", "kind": 2, "pwd_hash": "$H", "pwd_salt": "$S"}],
                "bookmarks": [{"id": 1, "category_id": 1, "url": "https://p.example/"}]})")
        << false << QString() << with(STORED, {"工作（恢复）:2:payload"})
        << with(own_marks, {"https://p.example/@工作（恢复）"});
    // The blanks around the name do not hide the clash: it is compared, and shown again, trimmed.
    add("locked over the default category")
        << QByteArray(
               R"({"categories": [{"id": 5, "name": " 默认分类 ", "kind": 1, "pwd_hash": "$H", "pwd_salt": "$S"}]})")
        << false << QString() << with(STORED, {"默认分类（恢复）:1:payload"}) << own_marks;
    // Category 1 comes in as a normal one under the very name a renamed 工作 would take, so category
    // 2 moves on to 工作（恢复2）. Category 3 joins it there and the kind stays 1, although its own is
    // 2; both bookmarks land in that category.
    add("the restored name taken by a normal one")
        << QByteArray(R"({"categories": [{"id": 1, "name": "工作（恢复）"},
                {"id": 2, "name": "工作", "kind": 1, "pwd_hash": "$H", "pwd_salt": "$S"},
                {"id": 3, "name": "工作", "kind": 2, "pwd_hash": "$H", "pwd_salt": "$S"}],
                "bookmarks": [{"id": 1, "category_id": 2, "url": "https://a.example/"},
                              {"id": 2, "category_id": 3, "url": "https://b.example/"}]})")
        << false << QString() << with(STORED, {"工作（恢复）:0:-", "工作（恢复2）:1:payload"})
        << with(own_marks, {"https://a.example/@工作（恢复2）", "https://b.example/@工作（恢复2）"});
    add("protected meets protected: the stored password stays")
        << QByteArray(
               R"({"categories": [{"id": 1, "name": "私密", "kind": 2, "pwd_hash": "$H", "pwd_salt": "$S"}],
                "bookmarks": [{"id": 1, "category_id": 1, "url": "https://p.example/"}]})")
        << false << QString() << STORED << with(own_marks, {"https://p.example/@私密"});
    add("normal meets protected: into the protected one")
        << QByteArray(R"({"categories": [{"id": 1, "name": "私密"}],
                "bookmarks": [{"id": 1, "category_id": 1, "url": "https://p.example/"}]})")
        << false << QString() << STORED << with(own_marks, {"https://p.example/@私密"});

    // Counts beyond any real collection: refused whole, nothing deleted or added.
    add("100,001 categories") << oversized("categories", 100001) << true
                              << QStringLiteral("备份数据含 100001 个分类，超过上限 100000 个分类") << STORED
                              << own_marks;
    add("1,000,001 bookmarks") << oversized("bookmarks", 1000001) << true
                               << QStringLiteral("备份数据含 1000001 个网址，超过上限 1000000 个网址")
                               << STORED << own_marks;
    add("1,000,001 favourites") << oversized("favorites", 1000001) << true
                                << QStringLiteral("超过上限 1000000 个常用网址") << STORED << own_marks;

    // Kinds and password records.
    add("kind 7") << QByteArray(R"({"categories": [{"id": 1, "name": "新", "kind": 7}]})") << true
                  << QStringLiteral("分类「新」的类型 7 无法识别") << STORED << own_marks;
    add("kind -1")
        << QByteArray(
               R"({"categories": [{"id": 1, "name": "新", "kind": -1, "pwd_hash": "$H", "pwd_salt": "$S"}]})")
        << false << QStringLiteral("类型 -1 无法识别") << STORED << own_marks;
    add("locked without a hash") << QByteArray(R"({"categories": [{"id": 1, "name": "新", "kind": 1}]})")
                                 << true << QStringLiteral("加密分类「新」的密码数据无效") << STORED
                                 << own_marks;
    add("hidden with a garbage hash")
        << QByteArray(
               R"({"categories": [{"id": 1, "name": "新", "kind": 2, "pwd_hash": "garbage!", "pwd_salt": "$S"}]})")
        << false << QStringLiteral("隐藏分类「新」的密码数据无效") << STORED << own_marks;
    // AAAA is proper base64 but carries just three bytes, so this row fails on length and not on
    // encoding.
    add("hidden with a short salt")
        << QByteArray(
               R"({"categories": [{"id": 1, "name": "新", "kind": 2, "pwd_hash": "$H", "pwd_salt": "AAAA"}]})")
        << false << QStringLiteral("隐藏分类「新」的密码数据无效") << STORED << own_marks;
    add("locked with the salt missing")
        << QByteArray(R"({"categories": [{"id": 1, "name": "新", "kind": 1, "pwd_hash": "$H"}]})") << false
        << QStringLiteral("加密分类「新」的密码数据无效") << STORED << own_marks;
    // No kind is given and the row expects 0, where a bad hash is dropped instead of refusing the
    // backup.
    add("normal with a garbage hash loses it")
        << QByteArray(R"({"categories": [{"id": 1, "name": "新", "pwd_hash": "x", "pwd_salt": null}]})")
        << false << QString() << with(STORED, {"新:0:-"}) << own_marks;

    // Sorts: the payload's order, numbered on after what is stored.
    add("sorts at the ends of the range")
        << QByteArray(R"({"categories": [{"id": 1, "name": "末", "sort": 9223372036854775807},
                {"id": 2, "name": "首", "sort": -9223372036854775807}, {"id": 3, "name": "中", "sort": 3}],
                "bookmarks": [{"id": 1, "category_id": 3, "url": "https://z.example/", "sort": 9223372036854775807},
                              {"id": 2, "category_id": 3, "url": "https://a.example/", "sort": -5},
                              {"id": 3, "category_id": 1, "url": "https://own.example/x", "sort": 9000000000000000000}]})")
        << false << QString() << with(STORED, {"首:0:-", "中:0:-", "末:0:-"})
        << with(own_marks, {"https://a.example/@中", "https://z.example/@中", "https://own.example/x@末"});
    return table.rows;
}
