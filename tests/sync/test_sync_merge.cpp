// The merge of two computers' states: newest change per id, deletions by time,
// joins of the same things made apart; the same result in any order, and
// merging again changes nothing. A seeded model checks it over many random runs.
#include "core/sync/sync_state.h"

#include "support/test_support.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using namespace linkory::sync;
using linkory::test::s;

namespace {

// A sorts before B. Tests that use equal times rely on this: the tie goes to the greater computer
// id, so B's change wins.
const QString A = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString B = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

Stamp at(qint64 t, const QString& computer = A) { return Stamp{t, computer}; }

// One stamp serves both the name and the protection, so a test that wants them to differ changes
// the record afterwards. The salt follows from the hash ("hash-a" gives "hash-a-salt"), so records
// given equal hashes carry equal protection, and an empty hash leaves both empty.
CategoryRecord category(const QString& uid, const QString& name, Stamp when, int kind = 0, const QString& hash = {})
{
    CategoryRecord r;
    r.uid = uid;
    r.name = name;
    r.changed = when;
    r.prot_changed = when;
    r.kind = kind;
    r.pwd_hash = hash;
    r.pwd_salt = hash.isEmpty() ? QString() : hash + QStringLiteral("-salt");
    return r;
}

// Without a title the address becomes the title, which is what titles() then returns for such a
// bookmark.
BookmarkRecord bookmark(const QString& uid, const QString& cat, const QString& url, Stamp when,
                        const QString& title = {})
{
    BookmarkRecord r;
    r.uid = uid;
    r.category_uid = cat;
    r.url = url;
    r.title = title.isEmpty() ? url : title;
    r.changed = when;
    return r;
}

// The put overloads replace a record that has the same uid and leave st.clock alone. A test that
// expects a clock after a merge therefore expects merge to work it out from the stamps.
void put(State& st, const CategoryRecord& r) { st.categories.insert(r.uid, r); }
void put(State& st, const BookmarkRecord& r) { st.bookmarks.insert(r.uid, r); }
void put(State& st, const FavoriteRecord& r) { st.favorites.insert(r.uid, r); }

// Checks the laws every merge keeps and gives the result.
State checked_merge(const State& a, const State& b, const QString& where = {})
{
    // Both directions are computed, since a merge that favoured its left side would leave two
    // computers different after exchanging files.
    const State ab = merge(a, b);
    const State ba = merge(b, a);
    if (!(ab == ba))
        QTest::qFail(qPrintable(QStringLiteral("not commutative ") + where), __FILE__, __LINE__);
    // Three repeats must change nothing: the result with itself, the result with an input it
    // already holds, and an input with the finished result. qFail records the failure but does not
    // leave the caller, so the state is returned either way and the test runs on until it checks.
    if (!(merge(ab, ab) == ab) || !(merge(ab, b) == ab) || !(merge(a, ab) == ab))
        QTest::qFail(qPrintable(QStringLiteral("not idempotent ") + where), __FILE__, __LINE__);
    return ab;
}

QStringList titles(const State& st)
{
    QStringList out;
    for (const BookmarkRecord& r : st.bookmarks)
        out << r.title;
    // Sorted so that a comparison does not depend on the order in which the container gives its
    // records.
    out.sort();
    return out;
}

// The names the categories show.
QStringList names(const State& st)
{
    QStringList out = shown_names(st).values();
    out.sort();
    return out;
}

// ---- the random model -------------------------------------------------------

struct Computer {
    QString id;
    qint64 skew = 0; // how far its wall clock is off
    qint64 clock = 0;
    State state;
    // Gives a stamp greater than the computer's last one and than anything in the state it holds.
    // With a wall clock a day behind and a received state whose clock is T, now + skew is below T,
    // so the stamp is T + 1. Without this, a slow computer's edit would lose to the older change
    // it was made on top of.
    Stamp tick(qint64 now)
    {
        clock = std::max({clock + 1, now + skew, state.clock + 1});
        state.clock = clock;
        return Stamp{clock, id};
    }
};

// Three simulated computers change their own states at random and now and then take in another's.
// step() makes one change or one merge, settle() brings the three together, and the added and
// deleted sets keep a record outside the states against which the end result is checked.
class Model {
public:
    // Each computer starts with a category of the same name under its own uid, so the first merges
    // already have to join categories made apart.
    explicit Model(quint32 seed) : m_random(seed)
    {
        for (int i = 0; i < 3; ++i) {
            Computer c;
            c.id = uid();
            // One computer a day behind, one a few seconds ahead.
            c.skew = i == 0 ? -qint64(86400) * 1000000 : i == 1 ? 5000000 : 0;
            const Stamp when = c.tick(m_now);
            const QString cat = uid();
            c.state.categories.insert(cat, category(cat, s("默认分类"), when));
            m_computers.append(c);
        }
    }

    void step()
    {
        // The common time moves on by less than three seconds a step, in microseconds. That is
        // shorter than the five seconds one clock runs ahead, so stamps from different computers
        // often disagree with the real order of events.
        m_now += m_random.bounded(1, 3000000);
        // The reference stays valid through the step because the list does not grow after the
        // constructor.
        Computer& c = m_computers[m_random.bounded(3)];
        // The ranges are percentages: 40 to 49 is an edit, for example, so 10 steps in 100.
        // Changes outnumber merges, which lets the computers drift apart between them.
        const int op = m_random.bounded(100);
        if (op < 12) {
            // The draw can name the computer itself, and then the step does nothing. Of the 12 in
            // 100 steps that come here, about 8 really merge.
            const int other = m_random.bounded(3);
            if (&m_computers[other] != &c) {
                // The merge goes one way: c takes in the other's state and the other learns
                // nothing, so the computers hold different parts of the history.
                c.state = checked_merge(c.state, m_computers[other].state, QStringLiteral("seed %1").arg(m_seed_note));
                c.clock = std::max(c.clock, c.state.clock);
            }
        } else if (op < 40) {
            add_bookmark(c);
        } else if (op < 50) {
            edit_bookmark(c);
        } else if (op < 58) {
            move_bookmark(c);
        } else if (op < 68) {
            delete_bookmark(c);
        } else if (op < 78) {
            toggle_favorite(c);
        } else if (op < 85) {
            add_category(c);
        } else if (op < 90) {
            rename_category(c);
        } else if (op < 95) {
            delete_category(c);
        } else {
            protect_category(c);
        }
    }

    // Everyone receives everyone's file, twice round.
    void settle()
    {
        // In the first round the first computer sees the others' states as they were, while the
        // later ones receive states already merged. The second round hands those results back to
        // the computers that were served early.
        for (int round = 0; round < 2; ++round) {
            for (Computer& to : m_computers) {
                for (const Computer& from : m_computers) {
                    if (&to != &from)
                        to.state = merge(to.state, from.state);
                }
            }
        }
    }

    const QList<Computer>& computers() const { return m_computers; }
    // Every bookmark ever added, and those some computer deleted.
    const QSet<QString>& added() const { return m_added; }
    const QSet<QString>& deleted() const { return m_deleted; }
    QString m_seed_note;

private:
    QString uid()
    {
        QString out;
        // Each 32-bit draw is padded to eight hex digits (255 becomes 000000ff), so an id has 32
        // characters whatever the draws.
        for (int i = 0; i < 4; ++i)
            out += QStringLiteral("%1").arg(m_random.generate(), 8, 16, QLatin1Char('0'));
        return out;
    }
    template <class Map>
    QString pick(const Map& map)
    {
        if (map.isEmpty())
            return {};
        QStringList keys = map.keys();
        // The keys are sorted before the draw so that the choice depends on the random sequence
        // and not on the container's own order; otherwise a seed could not be replayed.
        std::sort(keys.begin(), keys.end());
        return keys.at(m_random.bounded(int(keys.size())));
    }
    // Six names for three computers make it likely that the same name is given twice apart, which
    // is what leads to joins and marked names.
    QString category_name() { return QStringLiteral("分类%1").arg(m_random.bounded(6)); }

    void add_bookmark(Computer& c)
    {
        const QString cat = pick(c.state.categories);
        if (cat.isEmpty())
            return;
        const QString id = uid();
        // A small pool of addresses: the same address lands in the same category on two computers.
        c.state.bookmarks.insert(id, bookmark(id, cat, QStringLiteral("https://e.example/%1").arg(m_random.bounded(40)),
                                              c.tick(m_now), QStringLiteral("t%1").arg(m_random.bounded(1000))));
        // An id stays in this set after a deletion or a join; random_model later asks of each one
        // where it went.
        m_added.insert(id);
    }
    void edit_bookmark(Computer& c)
    {
        const QString id = pick(c.state.bookmarks);
        if (id.isEmpty())
            return;
        // The id was just picked from this map, so the subscript finds a record and does not
        // insert an empty one.
        BookmarkRecord& r = c.state.bookmarks[id];
        r.title = QStringLiteral("t%1").arg(m_random.bounded(1000));
        r.hidden_flag = m_random.bounded(2);
        r.changed = c.tick(m_now);
    }
    void move_bookmark(Computer& c)
    {
        const QString id = pick(c.state.bookmarks);
        const QString cat = pick(c.state.categories);
        if (id.isEmpty() || cat.isEmpty())
            return;
        BookmarkRecord& r = c.state.bookmarks[id];
        r.category_uid = cat;
        // A move stamps the same field as an edit, so a move on one computer and an edit of the
        // same bookmark on another compete by time as whole changes.
        r.changed = c.tick(m_now);
    }
    void delete_bookmark(Computer& c)
    {
        const QString id = pick(c.state.bookmarks);
        if (id.isEmpty())
            return;
        c.state.bookmarks.remove(id);
        // The tombstone's empty into marks a plain deletion. A join fills it with the id that took
        // the bookmark over, and resolve() and random_model tell the two apart by this.
        c.state.deleted_bookmarks.insert(id, Tombstone{id, c.tick(m_now), {}});
        // remove() tells whether there was a favourite, so a tombstone for one is written only
        // where one existed.
        if (c.state.favorites.remove(id))
            c.state.deleted_favorites.insert(id, Tombstone{id, c.tick(m_now), {}});
        // Noted even if a later edit elsewhere brings the bookmark back: the set says that some
        // computer deleted it, not that it is gone in the end.
        m_deleted.insert(id);
    }
    void toggle_favorite(Computer& c)
    {
        const QString id = pick(c.state.bookmarks);
        if (id.isEmpty())
            return;
        if (c.state.favorites.remove(id)) {
            c.state.deleted_favorites.insert(id, Tombstone{id, c.tick(m_now), {}});
        } else {
            // The slot is 0 to 7 and is not checked against the other favourites, so two may share
            // one. The old tombstone is dropped so that the favourite is not both present and
            // deleted in one state.
            c.state.favorites.insert(id, FavoriteRecord{id, int(m_random.bounded(8)), c.tick(m_now)});
            c.state.deleted_favorites.remove(id);
        }
    }
    // The store refuses a name some category shows.
    bool name_taken(const Computer& c, const QString& name) const
    {
        // Asks for the shown names, not the records' names: a category marked after a merge shows
        // something other than what its record holds.
        return shown_names(c.state).values().contains(name);
    }
    void add_category(Computer& c)
    {
        const QString name = category_name();
        if (name_taken(c, name))
            return;
        const QString id = uid();
        // Kind 0 has no password, 1 and 2 get a random hash. Protected categories of the same name
        // made on two computers thus differ in password and must stay apart.
        const int kind = m_random.bounded(3);
        c.state.categories.insert(id, category(id, name, c.tick(m_now), kind, kind ? uid() : QString()));
    }
    void rename_category(Computer& c)
    {
        const QString id = pick(c.state.categories);
        const QString name = category_name();
        // The category's own shown name counts as taken as well, so renaming it to what it already
        // shows does nothing and uses up no stamp.
        if (id.isEmpty() || name_taken(c, name))
            return;
        CategoryRecord& r = c.state.categories[id];
        r.name = name;
        r.changed = c.tick(m_now);
    }
    void delete_category(Computer& c)
    {
        const QString id = pick(c.state.categories);
        if (id.isEmpty())
            return;
        // Looks only at this computer's bookmarks. Another computer may have filed one here in the
        // meantime, and the merge then has to find it a place.
        for (const BookmarkRecord& r : c.state.bookmarks) {
            if (r.category_uid == id)
                return; // the store deletes empty categories only
        }
        c.state.categories.remove(id);
        c.state.deleted_categories.insert(id, Tombstone{id, c.tick(m_now), {}});
    }
    void protect_category(Computer& c)
    {
        const QString id = pick(c.state.categories);
        if (id.isEmpty())
            return;
        CategoryRecord& r = c.state.categories[id];
        r.kind = m_random.bounded(3);
        r.pwd_hash = r.kind ? uid() : QString();
        r.pwd_salt = r.kind ? uid() : QString();
        // Protection has a stamp of its own and leaves changed alone, so a rename made elsewhere
        // at the same time can survive beside it.
        r.prot_changed = c.tick(m_now);
    }

    QRandomGenerator m_random;
    qint64 m_now = qint64(1767225600) * 1000000;
    QList<Computer> m_computers;
    QSet<QString> m_added;
    QSet<QString> m_deleted;
};

// Follows joins from a bookmark to the one that now stands for it: with x3 joined into x2 and x2
// into x1, x3 gives x1. It stops at a plain deletion or an unknown id and returns that id, so the
// caller still has to check that the result is live. The limit of 64 ends the walk if joins run in
// a circle.
QString resolve(const State& st, QString uid)
{
    for (int i = 0; i < 64 && !st.bookmarks.contains(uid); ++i) {
        const auto t = st.deleted_bookmarks.constFind(uid);
        if (t == st.deleted_bookmarks.cend() || t->into.isEmpty())
            break;
        uid = t->into;
    }
    return uid;
}

} // namespace

// Qt Test runs each slot on its own; a slot with the suffix _data supplies the rows for the slot
// of the same name, which then runs once per row.
class TestSyncMerge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newest_change_wins_data()
    {
        QTest::addColumn<qint64>("time_a");
        QTest::addColumn<qint64>("time_b");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a newer") << qint64(20) << qint64(10) << s("from a");
        QTest::newRow("b newer") << qint64(10) << qint64(20) << s("from b");
        QTest::newRow("same time: the greater computer id") << qint64(10) << qint64(10) << s("from b");
    }

    void newest_change_wins()
    {
        QFETCH(qint64, time_a);
        QFETCH(qint64, time_b);
        QFETCH(QString, expected);
        State a, b;
        put(a, category(s("c"), s("分类"), at(1)));
        put(b, category(s("c"), s("分类"), at(1)));
        put(a, bookmark(s("x"), s("c"), s("https://x.example/"), at(time_a, A), s("from a")));
        put(b, bookmark(s("x"), s("c"), s("https://x.example/"), at(time_b, B), s("from b")));
        const State m = checked_merge(a, b);
        QCOMPARE(m.bookmarks.size(), 1);
        QCOMPARE(m.bookmarks.value(s("x")).title, expected);
        // Neither input had its clock set here, so the merged clock must come from the newest
        // stamp in the records.
        QCOMPARE(m.clock, std::max(time_a, time_b));
    }

    void deletion_against_edit_by_time_data()
    {
        QTest::addColumn<qint64>("edited");
        QTest::addColumn<qint64>("deleted");
        QTest::addColumn<bool>("survives");
        QTest::newRow("edit before the deletion") << qint64(10) << qint64(20) << false;
        QTest::newRow("edit after the deletion") << qint64(30) << qint64(20) << true;
        QTest::newRow("at the same time the deletion wins") << qint64(20) << qint64(20) << false;
    }

    void deletion_against_edit_by_time()
    {
        QFETCH(qint64, edited);
        QFETCH(qint64, deleted);
        QFETCH(bool, survives);
        State a, b;
        put(a, category(s("c"), s("分类"), at(1)));
        // Copied before the bookmark goes in, so both sides know the category and b knows nothing
        // of the bookmark but its deletion.
        b = a;
        put(a, bookmark(s("x"), s("c"), s("https://x.example/"), at(edited, A)));
        put(a, FavoriteRecord{s("x"), 0, at(edited, A)});
        b.deleted_bookmarks.insert(s("x"), Tombstone{s("x"), at(deleted, A), {}});
        const State m = checked_merge(a, b);
        QCOMPARE(m.bookmarks.contains(s("x")), survives);
        QCOMPARE(m.deleted_bookmarks.contains(s("x")), !survives);
        // A favourite of a deleted bookmark goes with it.
        QCOMPARE(m.favorites.contains(s("x")), survives);
    }

    void same_address_in_same_category_is_one_bookmark()
    {
        State a, b;
        put(a, category(s("ca"), s("默认分类"), at(1, A)));
        put(b, category(s("cb"), s("默认分类"), at(2, B)));
        put(b, category(s("other"), s("其他"), at(2, B)));
        put(a, bookmark(s("x1"), s("ca"), s("https://same.example/"), at(5, A), s("A 的标题")));
        put(b, bookmark(s("x2"), s("cb"), s("https://same.example/"), at(6, B), s("B 的标题")));
        // The same address in another category is another bookmark.
        put(b, bookmark(s("x3"), s("other"), s("https://same.example/"), at(6, B)));
        put(b, FavoriteRecord{s("x2"), 3, at(7, B)});
        const State m = checked_merge(a, b);
        QCOMPARE(names(m), (QStringList{s("其他"), s("默认分类")}));
        QCOMPARE(m.bookmarks.size(), 2);
        QVERIFY(m.bookmarks.contains(s("x1")) && m.bookmarks.contains(s("x3")));
        QCOMPARE(m.bookmarks.value(s("x1")).category_uid, s("ca"));
        // x1 stays although x2 is newer (5 against 6): the smaller id decides which copy remains,
        // not the time. The categories have to be joined first, as only then do the two bookmarks
        // share one.
        QCOMPARE(m.deleted_bookmarks.value(s("x2")).into, s("x1"));
        QCOMPARE(m.deleted_categories.value(s("cb")).into, s("ca"));
        // The favourite follows the bookmark it was joined into.
        QCOMPARE(m.favorites.value(s("x1")).slot, 3);
        QCOMPARE(m.favorites.size(), 1);

        // A computer that has not heard of the join yet still files into the joined category.
        State late = b;
        // late still has cb as a live category. The join recorded in m must redirect the new
        // bookmark to ca and must not let cb return as a third category.
        put(late, bookmark(s("x4"), s("cb"), s("https://new.example/"), at(50, B)));
        const State again = checked_merge(m, late);
        QCOMPARE(again.bookmarks.value(s("x4")).category_uid, s("ca"));
        QCOMPARE(again.categories.size(), 2);
    }

    void every_copy_of_an_address_in_a_category_is_one()
    {
        // However the computers saw the copies, every join leads to the smallest id: one stays.
        State a, b, c;
        for (State* st : {&a, &b, &c})
            put(*st, category(s("c"), s("分类"), at(1, A)));
        // Each computer holds a different pair of the three copies: a has x3 and x2, b has x2 and
        // x1, c has x3 and x1. No single one sees the whole chain.
        put(a, bookmark(s("x3"), s("c"), s("https://one.example/"), at(5, A)));
        put(a, bookmark(s("x2"), s("c"), s("https://one.example/"), at(6, A)));
        put(b, bookmark(s("x2"), s("c"), s("https://one.example/"), at(6, A)));
        put(b, bookmark(s("x1"), s("c"), s("https://one.example/"), at(7, B)));
        put(c, bookmark(s("x3"), s("c"), s("https://one.example/"), at(5, A)));
        put(c, bookmark(s("x1"), s("c"), s("https://one.example/"), at(7, B)));
        const State ab = checked_merge(a, b);
        const State bc = checked_merge(b, c);
        const State ca = checked_merge(c, a);
        const State all = checked_merge(checked_merge(ab, bc), ca);
        QCOMPARE(all.bookmarks.keys(), QStringList{s("x1")});
        // x3 may point to x2 or straight to x1, depending on which join was recorded, so only the
        // fact of a join is checked.
        QCOMPARE(all.deleted_bookmarks.value(s("x3")).into.isEmpty(), false);
        // Another grouping of the same states must end in an equal state, tombstones included.
        QVERIFY(checked_merge(checked_merge(a, ca), bc) == all);
    }

    void categories_join_by_name_and_kind_and_protection()
    {
        State a, b;
        put(a, category(s("n1"), s("工作"), at(1, A)));
        put(b, category(s("n2"), s("工作"), at(1, B)));
        put(a, category(s("l1"), s("私密"), at(1, A), 1, s("hash-a")));
        put(b, category(s("l2"), s("私密"), at(1, B), 1, s("hash-b")));
        put(a, category(s("h1"), s("隐藏"), at(1, A), 2, s("same")));
        put(b, category(s("h2"), s("隐藏"), at(1, B), 2, s("same")));
        put(b, category(s("k2"), s("杂项"), at(1, B), 1, s("hash-k")));
        put(a, category(s("k1"), s("杂项"), at(1, A)));
        // The same address on both sides, but in categories that stay apart, so the two bookmarks
        // must not be joined.
        put(a, bookmark(s("m1"), s("l1"), s("https://bank.example/"), at(3, A)));
        put(b, bookmark(s("m2"), s("l2"), s("https://bank.example/"), at(3, B)));
        const State m = checked_merge(a, b);
        // Same name and kind: one; two passwords for one name, or two kinds: both, one renamed.
        QStringList expected{s("工作"), s("私密"), s("私密（另一台电脑）"), s("杂项"), s("杂项（另一台电脑）"), s("隐藏")};
        expected.sort();
        QCOMPARE(names(m), expected);
        QCOMPARE(shown_names(m).value(s("l2")), s("私密（另一台电脑）"));
        // The mark is only shown: the record keeps the user's name, so it never travels as a change.
        QCOMPARE(m.categories.value(s("l2")).name, s("私密"));
        // A third computer's category of that name gets a mark of its own.
        State c;
        put(c, category(s("l3"), s("私密"), at(1, s("cccccccccccccccccccccccccccccccc")), 1, s("hash-c")));
        // This category's real name equals the mark l2 has been showing. l0 keeps it, so l2 moves
        // on to the mark with 2 and l3 gets the one with 3.
        put(c, category(s("l0"), s("私密（另一台电脑）"), at(1, s("cccccccccccccccccccccccccccccccc"))));
        const State three = checked_merge(m, c);
        const QHash<QString, QString> shown = shown_names(three);
        QCOMPARE(shown.value(s("l1")), s("私密"));
        QCOMPARE(shown.value(s("l2")), s("私密（另一台电脑 2）"));
        QCOMPARE(shown.value(s("l3")), s("私密（另一台电脑 3）"));
        QCOMPARE(shown.value(s("l0")), s("私密（另一台电脑）"));
        QCOMPARE(m.categories.value(s("l2")).pwd_hash, s("hash-b"));
        QCOMPARE(m.categories.value(s("l1")).pwd_hash, s("hash-a"));
        QCOMPARE(m.categories.value(s("k2")).kind, 1);
        // Their bookmarks stay where their protection keeps them.
        QCOMPARE(m.bookmarks.value(s("m1")).category_uid, s("l1"));
        QCOMPARE(m.bookmarks.value(s("m2")).category_uid, s("l2"));
    }

    void rename_and_lock_on_two_computers_both_survive()
    {
        State base;
        put(base, category(s("c"), s("旧名"), at(1)));
        State a = base, b = base;
        a.categories[s("c")].name = s("新名");
        // The rename is later (10) than the lock (5). Were one stamp to decide for the whole
        // record, a's copy would win and the category would lose its password.
        a.categories[s("c")].changed = at(10, A);
        b.categories[s("c")].kind = 1;
        b.categories[s("c")].pwd_hash = s("h");
        b.categories[s("c")].pwd_salt = s("s");
        b.categories[s("c")].prot_changed = at(5, B);
        const CategoryRecord r = checked_merge(a, b).categories.value(s("c"));
        QCOMPARE(r.name, s("新名"));
        QCOMPARE(r.kind, 1);
        QCOMPARE(r.pwd_hash, s("h"));
    }

    void bookmark_filed_into_a_category_deleted_elsewhere_is_kept()
    {
        State base;
        put(base, category(s("c"), s("分类"), at(1)));
        put(base, category(s("d"), s("默认分类"), at(1)));
        State a = base, b = base;
        a.categories.remove(s("c"));
        // The deletion (20) is later than the filing (10), so time alone would take the category
        // from under the bookmark. The test leaves open which category holds the bookmark
        // afterwards, as long as it exists.
        a.deleted_categories.insert(s("c"), Tombstone{s("c"), at(20, A), {}});
        put(b, bookmark(s("x"), s("c"), s("https://kept.example/"), at(10, B)));
        const State m = checked_merge(a, b);
        QVERIFY(m.bookmarks.contains(s("x")));
        QVERIFY(m.categories.contains(m.bookmarks.value(s("x")).category_uid));
        QCOMPARE(titles(m), QStringList{s("https://kept.example/")});
        // Not even knowing its category loses it.
        State orphan;
        put(orphan, bookmark(s("y"), s("unknown"), s("https://orphan.example/"), at(10, B)));
        const State n = checked_merge(base, orphan);
        // base still has both categories, as only its copies were changed. The expected home is
        // the one with the smaller id, c, not the one called 默认分类.
        QCOMPARE(n.bookmarks.value(s("y")).category_uid, s("c") < s("d") ? s("c") : s("d"));
    }

    // Joins of categories that two computers saw differently: merging either side
    // again changes nothing (checked_merge), and every bookmark stays filed.
    void joins_seen_differently_settle_once()
    {
        // A category deleted on one computer, kept alive by a bookmark filed in it on
        // another, then joined into a same-named one: the join outlasts the deletion.
        {
            State a, b;
            put(a, category(s("w"), s("同名"), at(5, A)));
            // A plain deletion at 20, later than both the category (10) and its bookmark (15) on
            // b. The merged tombstone must still point to w, or k would be left without a
            // category.
            a.deleted_categories.insert(s("x"), Tombstone{s("x"), at(20, A), {}});
            put(b, category(s("x"), s("同名"), at(10, B)));
            put(b, bookmark(s("k"), s("x"), s("https://kept.example/"), at(15, B)));
            const State m = checked_merge(a, b);
            QCOMPARE(m.deleted_categories.value(s("x")).into, s("w"));
            QCOMPARE(m.bookmarks.value(s("k")).category_uid, s("w"));
        }
        // One bookmark (one stamp) filed anew by two different joins of its category:
        // one computer joined it into m5, the other renamed it and it joined k1.
        {
            State a, b;
            put(a, category(s("m5"), s("甲"), at(30, A)));
            put(a, category(s("k1"), s("乙"), at(40, A)));
            // a's join of x9 into m5 dates from 20, but b changed x9 at 35, so x9 is live again.
            // Its name now equals the one a gave k1 at 40, hence the new join into k1.
            a.deleted_categories.insert(s("x9"), Tombstone{s("x9"), at(20, A), s("m5")});
            put(a, bookmark(s("bk"), s("m5"), s("https://moved.example/"), at(25, A)));
            put(b, category(s("x9"), s("乙"), at(35, B)));
            put(b, category(s("k1"), s("丙"), at(10, B)));
            // Both copies of bk have the same stamp but different categories, so the time cannot
            // choose between them. The merge needs another rule that gives the same answer in both
            // directions.
            put(b, bookmark(s("bk"), s("x9"), s("https://moved.example/"), at(25, A)));
            const State m = checked_merge(a, b);
            QCOMPARE(m.deleted_categories.value(s("x9")).into, s("k1"));
            QVERIFY(m.categories.contains(m.bookmarks.value(s("bk")).category_uid));
            QVERIFY(checked_merge(checked_merge(a, m), b) == m);
        }
    }

    void random_model()
    {
        // A few fixed seeds and one new each run; the seed is named when a check fails.
        QList<quint32> seeds{1, 2, 3, 4, 5};
        const QByteArray forced = qgetenv("LINKORY_SYNC_SEED");
        // A value in LINKORY_SYNC_SEED takes the place of the random seed; the five seeds above
        // still run before it.
        seeds.append(forced.isEmpty() ? QRandomGenerator::global()->generate() : forced.toUInt());
        for (const quint32 seed : seeds) {
            Model model(seed);
            model.m_seed_note = QString::number(seed);
            for (int i = 0; i < 1500; ++i) {
                model.step();
                // A failure inside step() is recorded by a helper that cannot leave this function,
                // so the loop has to look for it and stop at the first bad step.
                if (QTest::currentTestFailed()) {
                    qWarning("random_model failed with seed %u (LINKORY_SYNC_SEED=%u) at step %d", seed, seed, i);
                    return;
                }
            }
            model.settle();
            const QList<Computer>& all = model.computers();
            const QString note = QStringLiteral("seed %1 (LINKORY_SYNC_SEED=%1)").arg(seed);
            QVERIFY2(all[0].state == all[1].state && all[1].state == all[2].state,
                     qPrintable(QStringLiteral("computers differ after syncing, ") + note));
            const State& final_state = all[0].state;
            // The run met what it is there for: joins, renames, deletions.
            int joins = 0;
            for (const Tombstone& t : final_state.deleted_bookmarks)
                joins += !t.into.isEmpty();
            // Marked names are only reported in the debug line, since a run may end without one;
            // joins are required below.
            bool renamed = false;
            for (const QString& name : shown_names(final_state))
                renamed = renamed || name.contains(s("另一台电脑"));
            qDebug("seed %u: %lld bookmarks, %lld deleted, %d joined, %lld categories%s", seed,
                   qint64(final_state.bookmarks.size()), qint64(final_state.deleted_bookmarks.size()), joins,
                   qint64(final_state.categories.size()), renamed ? ", renamed" : "");
            QVERIFY(final_state.bookmarks.size() > 20 && joins > 0);
            // Every bookmark added is there (perhaps joined into another) unless a deletion took it.
            for (const QString& id : model.added()) {
                const QString where = resolve(final_state, id);
                if (final_state.bookmarks.contains(where))
                    continue;
                // resolve() gives only the end of the chain, but the deletion may have hit a
                // bookmark in the middle: with p joined into q and q into r, somebody may have
                // deleted q. The loop therefore checks each step, and a chain that ends without a
                // deletion leaves taken false and fails as a lost bookmark.
                bool taken = model.deleted().contains(id) || model.deleted().contains(where);
                QString step = id;
                for (int hops = 0; !taken; ++hops) {
                    QVERIFY2(hops < 64, qPrintable(QStringLiteral("joins run in a circle, ") + note));
                    const Tombstone t = final_state.deleted_bookmarks.value(step);
                    if (t.into.isEmpty())
                        break;
                    step = t.into;
                    taken = model.deleted().contains(step);
                }
                QVERIFY2(taken, qPrintable(QStringLiteral("bookmark %1 lost, ").arg(id) + note));
            }
            // The merged state holds what the store can hold: names unique, every bookmark filed.
            QStringList all_names = names(final_state);
            // A set drops duplicates, so equal sizes mean that no two categories show the same
            // name.
            QCOMPARE(QSet<QString>(all_names.begin(), all_names.end()).size(), all_names.size());
            for (const BookmarkRecord& r : final_state.bookmarks)
                QVERIFY2(final_state.categories.contains(r.category_uid), qPrintable(note));
            for (const FavoriteRecord& r : final_state.favorites)
                QVERIFY2(final_state.bookmarks.contains(r.uid), qPrintable(note));
        }
    }
};

// The merge works on plain data, so the test needs an application object but no window system.
QTEST_GUILESS_MAIN(TestSyncMerge)
#include "test_sync_merge.moc"
