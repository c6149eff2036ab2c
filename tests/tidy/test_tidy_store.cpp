// Finding the same page saved twice over the store, what locked and hidden
// categories let through, the merge the user chose, and a search cancelled half way.
#include "core/shell/config.h"
#include "core/store/db.h"
#include "core/store/db_query.h"
#include "core/store/tidy_store.h"
#include "core/tidy/same_page_finder.h"

#include "support/test_support.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

qint64 first_category(const Database& db) { return db.list_categories().first().id; }

QVariant column(const Database& db, const char* sql, const QVariantList& binds = {})
{
    QSqlQuery query = detail::run(db.connection(), sql, binds);
    return query.next() ? query.value(0) : QVariant();
}

void set_dates(Database& db, qint64 id, const QString& added, const QVariant& opened)
{
    Database::Transaction tx(db);
    detail::run(db.connection(), "UPDATE bookmarks SET created_at = ?, last_open_at = ? WHERE id = ?", {added, opened, id});
    tx.commit();
}

QStringList urls_of(const SamePageGroup& group)
{
    QStringList urls;
    for (const TidyBookmark& bookmark : group.bookmarks)
        urls << bookmark.url;
    return urls;
}

QList<SamePageGroup> find(const Database& db, const std::function<bool(qint64)>& is_open)
{
    const std::optional<QList<SamePageGroup>> groups = find_same_pages(db.path(), tidy_access(db, is_open));
    return groups.value_or(QList<SamePageGroup>());
}

} // namespace

class TestTidyStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;
    qint64 m_normal = 0;
    qint64 m_locked = 0;
    qint64 m_hidden = 0;

private Q_SLOTS:
    void init()
    {
        m_db.reset();
        QFile::remove(m_dir.filePath(QStringLiteral("fav.db")));
        m_db = std::make_unique<Database>(m_dir.filePath(QStringLiteral("fav.db")));
        m_normal = first_category(*m_db);
        m_locked = m_db->add_category(s("私密"), KIND_LOCKED, QStringLiteral("pw"));
        m_hidden = m_db->add_category(s("隐藏"), KIND_HIDDEN, QStringLiteral("pw"));
    }
    void cleanup() { m_db.reset(); }

    // What is hidden is not offered while locked, and is once it is open.
    void groups_respect_locked_and_hidden_categories()
    {
        m_db->add_bookmark(m_normal, s("甲"), s("https://example.com/a"));
        m_db->add_bookmark(m_normal, s("乙"), s("https://EXAMPLE.com:443/a"));
        m_db->add_bookmark(m_locked, s("锁"), s("https://example.com/a#"));
        const qint64 shown = *m_db->add_bookmark(m_hidden, s("显"), s("https://example.com/b"));
        m_db->set_hidden_flag(shown, true);
        m_db->add_bookmark(m_hidden, s("藏"), s("https://example.com/b/"));
        m_db->add_bookmark(m_hidden, s("藏二"), s("https://example.com/%62"));
        m_db->add_bookmark(m_normal, s("丙"), s("https://www.example.com/b?utm_source=feed"));

        QList<SamePageGroup> groups = find(*m_db, [](qint64) { return false; });
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups.at(0).kind, SamePageGroup::Kind::same);
        QCOMPARE(urls_of(groups.at(0)), (QStringList{s("https://example.com/a"), s("https://EXAMPLE.com:443/a")}));
        QCOMPARE(groups.at(0).bookmarks.at(0).category, s("默认分类"));
        QCOMPARE(groups.at(1).kind, SamePageGroup::Kind::similar);
        QCOMPARE(urls_of(groups.at(1)), (QStringList{s("https://example.com/b"), s("https://www.example.com/b?utm_source=feed")}));

        const qint64 hidden = m_hidden;
        groups = find(*m_db, [hidden](qint64 id) { return id == hidden; });
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups.at(0).bookmarks.size(), 2); // the locked one still shut
        QCOMPARE(groups.at(1).kind, SamePageGroup::Kind::same); // b and %62 in the hidden category
        QCOMPARE(urls_of(groups.at(1)), (QStringList{s("https://example.com/b"), s("https://example.com/%62")}));
        QCOMPARE(groups.at(2).kind, SamePageGroup::Kind::similar);
        QCOMPARE(groups.at(2).bookmarks.size(), 3);

        groups = find(*m_db, [](qint64) { return true; });
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups.at(0).bookmarks.size(), 3);
        QCOMPARE(groups.at(0).bookmarks.at(2).category, s("私密"));
    }

    // The kept bookmark takes the oldest date added, the latest opening and a
    // favourite slot; the rest go in one transaction, as tombstones for the other computers.
    void merge_keeps_dates_and_favourite()
    {
        const qint64 a = *m_db->add_bookmark(m_normal, s("旧"), s("https://example.com/a"));
        const qint64 b = *m_db->add_bookmark(m_normal, s("新"), s("https://example.com/a/#"));
        const qint64 c = *m_db->add_bookmark(m_normal, s("最早"), s("https://example.com:443/a/"));
        const qint64 other = *m_db->add_bookmark(m_normal, s("别的"), s("https://other.example/"));
        set_dates(*m_db, a, s("2024-03-01 10:00:00"), QVariant());
        set_dates(*m_db, b, s("2024-05-01 10:00:00"), s("2026-01-02 08:00:00"));
        set_dates(*m_db, c, s("2023-01-01 10:00:00"), s("2025-01-01 08:00:00"));
        QVERIFY(m_db->add_favorite(other));
        QVERIFY(m_db->add_favorite(c));
        const qint64 clock_before = column(*m_db, "SELECT changed_at FROM bookmarks WHERE id = ?", {b}).toLongLong();
        const QString uid_c = column(*m_db, "SELECT uid FROM bookmarks WHERE id = ?", {c}).toString();

        const MergeResult result = merge_bookmarks(*m_db, {MergeChoice{{b}, {a, c}}}, tidy_access(*m_db, {}));
        QCOMPARE(result.groups, 1);
        QCOMPARE(result.removed, 2);
        QVERIFY(!m_db->get_bookmark(a));
        QVERIFY(!m_db->get_bookmark(c));
        const Bookmark kept = *m_db->get_bookmark(b);
        QCOMPARE(kept.title, s("新")); // its own title and address
        QCOMPARE(kept.created_at, s("2023-01-01 10:00:00"));
        QCOMPARE(kept.last_open_at, s("2026-01-02 08:00:00"));
        QCOMPARE(m_db->favorite_ids(), (QList<qint64>{other, b}));
        QCOMPARE(m_db->slot_of(b), std::optional<int>(1));
        QVERIFY(column(*m_db, "SELECT changed_at FROM bookmarks WHERE id = ?", {b}).toLongLong() > clock_before);
        QVERIFY(column(*m_db, "SELECT computer FROM bookmarks WHERE id = ?", {b}).isNull());
        QCOMPARE(column(*m_db, "SELECT count(*) FROM tombstones WHERE kind = 'bookmark' AND uid = ?", {uid_c}).toInt(), 1);
        QCOMPARE(column(*m_db, "SELECT count(*) FROM tombstones WHERE kind = 'favorite' AND uid = ?", {uid_c}).toInt(), 1);
    }

    // A kept bookmark with a slot of its own keeps it; the deleted one's slot goes and the rest close up.
    void merge_with_two_favourites()
    {
        const qint64 a = *m_db->add_bookmark(m_normal, s("甲"), s("https://example.com/"));
        const qint64 b = *m_db->add_bookmark(m_normal, s("乙"), s("https://example.com"));
        const qint64 c = *m_db->add_bookmark(m_normal, s("丙"), s("https://c.example/"));
        QVERIFY(m_db->add_favorite(b));
        QVERIFY(m_db->add_favorite(c));
        QVERIFY(m_db->add_favorite(a));
        const MergeResult result = merge_bookmarks(*m_db, {MergeChoice{{a}, {b}}}, tidy_access(*m_db, {}));
        QCOMPARE(result.removed, 1);
        QCOMPARE(m_db->favorite_ids(), (QList<qint64>{c, a}));
    }

    // Nothing is merged that the user cannot see now, nor without one bookmark kept.
    void merge_skips_what_is_locked_or_unchosen()
    {
        const qint64 a = *m_db->add_bookmark(m_normal, s("甲"), s("https://example.com/"));
        const qint64 b = *m_db->add_bookmark(m_locked, s("乙"), s("https://example.com"));
        const qint64 c = *m_db->add_bookmark(m_normal, s("丙"), s("https://example.com"));
        const qint64 locked = m_locked;
        MergeResult result = merge_bookmarks(*m_db, {MergeChoice{{a}, {b}}, MergeChoice{{}, {a, c}}, MergeChoice{{a, c}, {}}},
                                             tidy_access(*m_db, [](qint64) { return false; }));
        QCOMPARE(result.groups, 0);
        QCOMPARE(result.skipped, 3);
        QVERIFY(m_db->get_bookmark(b));
        QVERIFY(m_db->get_bookmark(c));
        // Once open, and with a bookmark gone meanwhile: the rest is merged.
        m_db->delete_bookmark(c);
        result = merge_bookmarks(*m_db, {MergeChoice{{a}, {c, b}}}, tidy_access(*m_db, [locked](qint64 id) { return id == locked; }));
        QCOMPARE(result.groups, 1);
        QCOMPARE(result.removed, 1);
        QVERIFY(!m_db->get_bookmark(b));
    }

    // A search stopped half way hands back nothing; one left alone finds every group,
    // on a read-only connection of its own beside the store's.
    void cancel_half_way()
    {
        {
            Database::Transaction tx(*m_db);
            for (int i = 0; i < 3 * TidyControl::STEP; ++i)
                m_db->add_bookmark(m_normal, QString(), QStringLiteral("https://site%1.example/").arg(i % (TidyControl::STEP * 2)));
            tx.commit();
        }
        const TidyAccess access = tidy_access(*m_db, {});
        TidyControl control;
        QList<int> seen;
        control.progress = [&control, &seen](int done, int) {
            seen << done;
            if (done >= TidyControl::STEP)
                control.cancel = true;
        };
        QVERIFY(!find_same_pages(m_db->path(), access, &control));
        QCOMPARE(seen, QList<int>{TidyControl::STEP});
        QCOMPARE(control.total.load(), 3 * TidyControl::STEP);

        TidyControl whole;
        const std::optional<QList<SamePageGroup>> groups = find_same_pages(m_db->path(), access, &whole);
        QVERIFY(groups);
        QCOMPARE(groups->size(), TidyControl::STEP);
        QCOMPARE(whole.done.load(), whole.total.load());
    }
};

QTEST_GUILESS_MAIN(TestTidyStore)
#include "test_tidy_store.moc"
