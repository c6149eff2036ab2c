// Restores of payloads made to harm: taking over the user's categories, counts
// that ruin every later start, kinds and password records that cannot be right,
// sorts at the ends of the number range, names that hide or reorder text.
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/passwords.h"

#include "support/hostile_names.h"
#include "support/test_support.h"
#include "test_payload_hostile_data.h"

#include <QSqlQuery>
#include <QTest>

#include <limits>

using namespace linkory;
using test::TempDatabase;
using json = nlohmann::ordered_json;

namespace
{

// Password records made once: deriving one takes a while (seconds under the sanitizers).
const std::pair<QString, QString>& payload_record()
{
    static const auto record = hash_password(QStringLiteral("payload"));
    return record;
}

const std::pair<QString, QString>& own_record()
{
    static const auto record = hash_password(QStringLiteral("own"));
    return record;
}

// "$S" and "$H" stand for the payload password's salt and hash.
json payload_of(const QByteArray& text)
{
    QByteArray filled = text;
    filled.replace("$S", payload_record().first.toUtf8()).replace("$H", payload_record().second.toUtf8());
    return json::parse(filled.toStdString());
}

// The user's own data: a default category, "工作" with a bookmark, "私密" locked under "own".
void fill_stored(Database& db)
{
    const qint64 work = db.add_category(QStringLiteral("工作"));
    db.add_bookmark(work, QStringLiteral("自己的"), QStringLiteral("https://own.example/"));
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("INSERT INTO categories(name, kind, pwd_hash, pwd_salt, sort, created_at) "
                             "VALUES('私密', 1, ?, ?, 2, '')"));
    q.addBindValue(own_record().second);
    q.addBindValue(own_record().first);
    QVERIFY(q.exec());
}

// Each category as "name:kind:password" in the order shown ("-" for none,
// "?" for a password that is neither of the two).
QStringList categories(Database& db)
{
    QStringList out;
    for (const Category& row : db.list_categories()) {
        // A record is the payload's or the user's exactly (one each proves it verifies).
        const auto record = std::make_pair(row.pwd_salt,
                                           row.pwd_hash);
        QString password = QStringLiteral("?");
        if (row.pwd_hash.isNull() && row.pwd_salt.isNull())
            password = QStringLiteral("-");
        else if (record == payload_record())
            password = QStringLiteral("payload");
        else if (record == own_record())
            password = QStringLiteral("own");
        out << QStringLiteral("%1:%2:%3")
                   .arg(row.name)
                   .arg(row.kind)
                   .arg(password);
    }
    return out;
}

// Each bookmark as "url@category", in category order and then as shown.
QStringList bookmarks(Database& db)
{
    QStringList out;
    for (const Category& category : db.list_categories()) {
        for (const Bookmark& row : db.list_bookmarks(category.id))
            out << row.url + QLatin1Char('@') +
                       category.name;
    }
    return out;
}

qint64 largest_sort(Database& db, const char* table)
{
    QSqlQuery q(db.connection());
    q.exec(QStringLiteral("SELECT max(abs(sort)) FROM %1").arg(QLatin1String(table)));
    return q.next() ? q.value(0).toLongLong() : -1;
}

} // namespace

class TestPayloadHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostile_payloads_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QString>("error"); // a part of the refusal; empty when it restores
        QTest::addColumn<QStringList>("categories");
        QTest::addColumn<QStringList>("bookmarks");
        for (const HostilePayload& row : hostile_payload_table())
            QTest::newRow(row.label) << row.payload << row.clear << row.error << row.categories
                                     << row.bookmarks;
    }

    void hostile_payloads()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, clear);
        QFETCH(QString, error);
        QFETCH(QStringList, categories);
        QFETCH(QStringList, bookmarks);
        TempDatabase db;
        fill_stored(*db);
        const json parsed = payload_of(payload);
        if (error.isEmpty()) {
            db->import_data(parsed, clear);
        } else {
            try {
                db->import_data(parsed, clear);
                QFAIL("the payload was taken");
            } catch (const UserError& refused) {
                QVERIFY2(refused.message().contains(error), qPrintable(refused.message()));
                QVERIFY2(refused.message().endsWith(QStringLiteral("未恢复任何数据")),
                         qPrintable(refused.message()));
            }
        }
        QCOMPARE(::categories(*db), categories);
        QCOMPARE(::bookmarks(*db), bookmarks);
        QVERIFY(largest_sort(*db, "categories") < 100);
        QVERIFY(largest_sort(*db, "bookmarks") < 100);
        // What the user adds afterwards still goes last.
        const qint64 added = db->add_category(QStringLiteral("之后"));
        QCOMPARE(db->list_categories().last().id, added);
    }

    // The records the table compares are real ones: each opens its category.
    void compared_records_verify()
    {
        TempDatabase db;
        fill_stored(*db);
        db->import_data(payload_of(
            QByteArray(R"({"categories": [{"id": 1, "name": "工作", "kind": 1, "pwd_hash": "$H", "pwd_salt": "$S"}]})")));
        QVERIFY(db->check_category_password(db->category_by_name(QStringLiteral("私密"))->id,
                                            QStringLiteral("own")));
        QVERIFY(db->check_category_password(
            db->category_by_name(QStringLiteral("工作（恢复）"))->id,
            QStringLiteral("payload")));
    }

    // Sorts already at the largest number (left by an earlier restore) never wrap:
    // the rows are numbered again from 0 in their order, so that what is added
    // still comes last and shares its place with none.
    void next_sorts_never_overflow()
    {
        TempDatabase db;
        const qint64 cat = db->list_categories().at(0).id;
        const qint64 first = *db->add_bookmark(cat, QString(), QStringLiteral("https://first.example/"));
        QSqlQuery q(db->connection());
        QVERIFY(q.exec(QStringLiteral("UPDATE categories SET sort = 9223372036854775807")));
        QVERIFY(q.exec(QStringLiteral("UPDATE bookmarks SET sort = 9223372036854775807")));
        const qint64 added = db->add_category(QStringLiteral("新"));
        const qint64 again = db->add_category(QStringLiteral("再"));
        QList<qint64> order;
        for (const Category& row : db->list_categories())
            order << row.id;
        QCOMPARE(order, (QList<qint64>{cat, added, again}));
        const qint64 mark = *db->add_bookmark(cat, QString(), QStringLiteral("https://second.example/"));
        const qint64 other = *db->add_bookmark(added, QString(), QStringLiteral("https://moved.example/"));
        db->move_bookmark(other, cat);
        order.clear();
        for (const Bookmark& row : db->list_bookmarks(cat))
            order << row.id;
        QCOMPARE(order, (QList<qint64>{first, mark, other}));
        QCOMPARE(largest_sort(*db, "categories"), 2);
        QCOMPARE(largest_sort(*db, "bookmarks"), 2);
    }

    // Names and titles of a payload lose their control and invisible characters.
    void payload_names_are_cleaned_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("stored");
        for (const test::HostileName& name : test::hostile_names())
            QTest::newRow(name.label) << name.raw << name.stored;
    }

    void payload_names_are_cleaned()
    {
        QFETCH(QString, raw);
        QFETCH(QString, stored);
        TempDatabase db;
        json payload = json::parse(NAMED_PAYLOAD);
        payload["categories"][0]["name"] = (QStringLiteral("名") + raw).toStdString();
        payload["bookmarks"][0]["title"] = raw.toStdString();
        db->import_data(payload, true);
        const auto category = db->category_by_name(QStringLiteral("名") + stored);
        QVERIFY(category);
        const QList<Bookmark> marks = db->list_bookmarks(category->id);
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.at(0).title,
                 stored.isEmpty() ? QStringLiteral("https://t.example/") : stored);
    }
};

QTEST_GUILESS_MAIN(TestPayloadHostile)
#include "test_payload_hostile.moc"
