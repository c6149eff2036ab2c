// Every write of the store gives the synchronised things an id, a clock and the
// computer that made the change, and leaves a tombstone when it deletes.
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/store_clock.h"
#include "core/store/sync_store.h"

#include "support/test_support.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

using namespace linkory;
using namespace linkory::sync;
using test::TempDatabase;

namespace {

// The pointer leads into `s`, so it holds only while that State lives. Where a temporary State is
// passed, the caller has to copy out what it needs, such as the uid, in the same expression. If
// two bookmarks share an address, the first in the container's order is returned, which need not
// be the first one added.
const BookmarkRecord* bookmark_with_url(const State& s, const QString& url)
{
    for (const BookmarkRecord& r : s.bookmarks) {
        if (r.url == url)
            return &r;
    }
    return nullptr;
}

// Null when no category has the name, and otherwise a pointer into `s` with the same lifetime rule
// as bookmark_with_url. Some tests dereference the result at once, so a missing category ends
// those in a crash instead of a failed check.
const CategoryRecord* category_named(const State& s, const QString& name)
{
    for (const CategoryRecord& r : s.categories) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

// Sorted so that two stores, or a store and a written-out list, compare equal whatever order their
// rows come in. The order is by character code: 工作 comes before 私密, and a longer name follows the
// one it begins with. Expected lists have to be written in that order.
QStringList shown_category_names(Database& db)
{
    QStringList out;
    for (const auto& row : db.list_categories())
        out << row.name;
    out.sort();
    return out;
}

// Gives the addresses in sorted order, and an empty list both for a category that is missing and
// for one without bookmarks. A check that must tell these apart has to look the category up as
// well.
QStringList urls_in(Database& db, const QString& category)
{
    QStringList out;
    const auto row = db.category_by_name(category);
    if (!row)
        return out;
    for (const auto& mark : db.list_bookmarks(row->id))
        out << mark.url;
    out.sort();
    return out;
}

// Row ids belong to one store, so tests look them up by name in each store. A missing name gives
// -1, which is passed on as it is to the calls that take an id.
qint64 category_id(Database& db, const QString& name)
{
    const auto row = db.category_by_name(name);
    return row ? row->id : -1;
}

// The merge of `remote` into `into`, checked: the store then holds what the merge says.
SyncMergeResult sync_into_state(Database& into, State remote, bool confirm = true)
{
    // With `confirm` false the merge may be held back and write nothing, so the comparison with
    // the store is made only when it was not. qFail is called directly because the QFAIL macro
    // contains a plain return, which does not fit a function with a result. The test is therefore
    // marked as failed but runs on, and a caller that wants to stop has to ask
    // QTest::currentTestFailed().
    SyncMergeResult result = merge_into_store(into, std::move(remote), confirm);
    if (!result.held_back && !(read_sync_state(into) == result.merged))
        QTest::qFail("the store does not hold what was merged", __FILE__, __LINE__);
    return result;
}

// This goes one way: the state of `from` is read and merged into `into`, and `from` learns nothing
// of it. Two stores agree only after a call in each direction.
SyncMergeResult sync_into(Database& into, Database& from, bool confirm = true)
{
    return sync_into_state(into, read_sync_state(from), confirm);
}

// Every time a state holds, with what stamped it.
QList<std::pair<QString, qint64>> stamps_of(const State& s)
{
    // A category gives two entries, because its name and its protection carry separate stamps. The
    // label beside each time is what a failed range check prints, and the state's own clock is
    // added last so that the same check covers it.
    QList<std::pair<QString, qint64>> out;
    for (const CategoryRecord& r : s.categories)
        out << std::pair{QStringLiteral("category ") + r.name, r.changed.at}
            << std::pair{QStringLiteral("protection ") + r.name, r.prot_changed.at};
    for (const BookmarkRecord& r : s.bookmarks)
        out << std::pair{QStringLiteral("bookmark ") + r.url, r.changed.at};
    for (const FavoriteRecord& r : s.favorites)
        out << std::pair{QStringLiteral("favourite ") + r.uid, r.changed.at};
    for (const Tombstone& t : s.deleted_bookmarks)
        out << std::pair{QStringLiteral("deleted bookmark ") + t.uid, t.deleted.at};
    for (const Tombstone& t : s.deleted_categories)
        out << std::pair{QStringLiteral("deleted category ") + t.uid, t.deleted.at};
    out << std::pair{QStringLiteral("clock"), s.clock};
    return out;
}

// A category's protection as a restore of a backup writes it: no other write changes it.
void protect(Database& db, qint64 category_id, int kind, const QString& hash, const QString& salt)
{
    // The UPDATE sets the three protection columns and no stamp. The tests that expect such a
    // change to travel, or to move the change mark, thus rely on the store noticing it by itself.
    // An empty hash or salt is bound as an empty QVariant, which SQL receives as NULL and not as
    // an empty text.
    Database::Transaction tx(db);
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("UPDATE categories SET kind = ?, pwd_hash = ?, pwd_salt = ? WHERE id = ?"));
    q.addBindValue(kind);
    q.addBindValue(hash.isEmpty() ? QVariant() : QVariant(hash));
    q.addBindValue(salt.isEmpty() ? QVariant() : QVariant(salt));
    q.addBindValue(category_id);
    if (!q.exec())
        QTest::qFail("the protection was not written", __FILE__, __LINE__);
    tx.commit();
}

// The clock is read in whole milliseconds and scaled up, so the last three digits are always zero
// and the value can lie up to 999 microseconds behind the true time. Comparisons with finer times
// need a margin for that.
qint64 real_now_us() { return QDateTime::currentMSecsSinceEpoch() * 1000; }

// Accepts exactly 32 lowercase hexadecimal digits. Uppercase letters, dashes or braces, as in the
// usual text form of a UUID, do not match.
bool is_uid(const QString& text) { return QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(text).hasMatch(); }

} // namespace

// Each private slot is one test that Qt Test finds through the meta-object and runs on its own.
// The tests share no members: each one makes its own TempDatabase objects, so they can run singly
// or in any order. Most compare whole State values, which show at once whether anything in a store
// differs.
class TestSyncStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writes_stamp_what_they_change()
    {
        // The stamps are checked once after the first writes, and then step by step against the
        // stamp the bookmark had just before.
        TempDatabase db;
        const QString me = sync_computer_id(*db);
        QVERIFY(is_uid(me));
        const qint64 cat = db->add_category(QStringLiteral("工作"));
        const qint64 mark = *db->add_bookmark(cat, QStringLiteral("文档"), QStringLiteral("https://docs.example/"));
        State s = read_sync_state(*db);
        const CategoryRecord category = *category_named(s, QStringLiteral("工作"));
        BookmarkRecord bookmark = *bookmark_with_url(s, QStringLiteral("https://docs.example/"));
        QVERIFY(is_uid(category.uid));
        QVERIFY(is_uid(bookmark.uid));
        QCOMPARE(bookmark.category_uid, category.uid);
        QCOMPARE(bookmark.changed.computer, me);
        QVERIFY(bookmark.changed.at > 0 && category.changed.at > 0);
        // The state's clock may not lie behind a stamp in the same state, since later stamps are
        // expected to come out past everything seen so far.
        QVERIFY(s.clock >= bookmark.changed.at);

        // Each kind of write moves the clock forward, however fast they follow each other.
        struct Step {
            // `changes` says whether the stamp must rise or stay exactly as it was. Writing the
            // same title and address again and marking a bookmark as opened must leave it alone;
            // otherwise they would count as newer than a real edit made on another computer.
            const char* what;
            std::function<void()> write;
            bool changes;
        };
        const qint64 other = db->add_category(QStringLiteral("其他"));
        const std::vector<Step> steps{
            {"edit", [&] { db->update_bookmark(mark, QStringLiteral("新标题"), QStringLiteral("https://docs.example/")); }, true},
            {"same edit again", [&] { db->update_bookmark(mark, QStringLiteral("新标题"), QStringLiteral("https://docs.example/")); }, false},
            {"opened", [&] { db->touch_opened(mark); }, false},
            {"hidden flag", [&] { db->set_hidden_flag(mark, true); }, true},
            {"move", [&] { db->move_bookmark(mark, other); }, true},
        };
        // The steps build on each other: the repeated edit is only a repeat because the edit
        // before it ran, and each stamp is compared with that of the step before, not with the
        // first one.
        for (const Step& step : steps) {
            step.write();
            const BookmarkRecord now = read_sync_state(*db).bookmarks.value(bookmark.uid);
            // value() returns a default record when the key is missing, so this check shows that
            // the bookmark is still there under its old id before its stamp is judged.
            QVERIFY2(now.uid == bookmark.uid, step.what);
            QVERIFY2(step.changes ? now.changed > bookmark.changed : now.changed == bookmark.changed, step.what);
            bookmark = now;
        }
        // `bookmark` now holds the record after the last step, the move. The title and the flag
        // set by earlier steps must have come through it.
        QCOMPARE(bookmark.title, QStringLiteral("新标题"));
        QCOMPARE(bookmark.hidden_flag, 1);

        // A rename is a change of the category, not of its protection.
        db->rename_category(cat, QStringLiteral("工作2"));
        // The protection has a stamp of its own. Were it raised by a rename, the rename could
        // carry an old lock over a newer change of the lock made elsewhere.
        const CategoryRecord renamed = read_sync_state(*db).categories.value(category.uid);
        QVERIFY(renamed.changed > category.changed);
        QCOMPARE(renamed.prot_changed, category.prot_changed);
    }

    void changes_are_never_behind_what_a_merge_has_seen()
    {
        TempDatabase db;
        const qint64 cat = db->add_category(QStringLiteral("A"));
        {
            // All 200 bookmarks are written inside one transaction, close together in time. The
            // state keeps bookmarks by uid, so finding 200 of them afterwards also shows that no
            // two were given the same id.
            Database::Transaction tx(*db);
            for (int i = 0; i < 200; ++i)
                db->add_bookmark(cat, QString(), QStringLiteral("https://e.example/%1").arg(i));
            tx.commit();
        }
        const State s = read_sync_state(*db);
        QCOMPARE(s.bookmarks.size(), 200);
        // A computer a day ahead: what is changed here afterwards still counts as newer.
        State ahead;
        // A day is 86,400 seconds of 1,000,000 microseconds. Apart from its clock the state is
        // empty, so the merge has nothing to bring in but the later time. The bookmarks here must
        // stay, as something absent without a tombstone is not a deletion.
        ahead.clock = s.clock + qint64(86400) * 1000000;
        merge_into_store(*db, ahead);
        const QList<Bookmark> marks = db->list_bookmarks(cat);
        const qint64 edited = marks.at(0).id;
        const qint64 deleted = marks.at(1).id;
        // Two edits with different titles, because an edit that changes nothing gets no new stamp.
        // The ids and the address come from the list read before, which the edits do not alter.
        db->update_bookmark(edited, QStringLiteral("新"), marks.at(0).url);
        db->update_bookmark(edited, QStringLiteral("更新"), marks.at(0).url);
        db->delete_bookmark(deleted);
        db->rename_category(cat, QStringLiteral("B"));
        const State after = read_sync_state(*db);
        const BookmarkRecord* changed = bookmark_with_url(after, marks.at(0).url);
        // The first edit has to land at ahead.clock + 1 or later and the second strictly after it,
        // so the final stamp is at least ahead.clock + 2. A store that only raised its time to the
        // newest one seen would fail here.
        QVERIFY(changed->changed.at > ahead.clock + 1); // and the second edit after the first
        QCOMPARE(changed->changed.computer, sync_computer_id(*db));
        for (const Tombstone& t : after.deleted_bookmarks)
            QVERIFY(t.deleted.at > ahead.clock);
        QVERIFY(category_named(after, QStringLiteral("B"))->changed.at > ahead.clock);
    }

    void a_shifted_clock_stamps_every_write_alike()
    {
        constexpr qint64 DAY = qint64(86400) * 1000000;
        constexpr qint64 SECOND = 1000000;
        // Every kind of write on a store made a day behind: its column defaults,
        // its triggers and the merge's own reading of the clock all see the same day.
        const qint64 before = real_now_us();
        // `before` is taken ahead of making the store and `after` once the last write is done.
        // Every stamp of the store must then fall between the two, moved back by a day.
        TempDatabase behind(-DAY);
        const qint64 now_there = store_now_us(*behind);
        const qint64 cat = behind->add_category(QStringLiteral("工作"));
        const qint64 kept = *behind->add_bookmark(cat, QStringLiteral("留下"), QStringLiteral("https://kept.example/"));
        const qint64 gone = *behind->add_bookmark(cat, QStringLiteral("删掉"), QStringLiteral("https://gone.example/"));
        behind->update_bookmark(kept, QStringLiteral("改过"), QStringLiteral("https://kept.example/"));
        behind->add_favorite(kept);
        behind->delete_bookmark(gone);
        behind->rename_category(cat, QStringLiteral("工作2"));
        const qint64 after = real_now_us();
        // The margin of 1000 microseconds covers the whole milliseconds in which real_now_us
        // counts. The stamps further down get a full second, still far less than the 86,400
        // seconds by which an unshifted one would be off.
        QVERIFY(now_there >= before - DAY - 1000 && now_there <= after - DAY + 1000);
        const State state = read_sync_state(*behind);
        // Makes sure that a tombstone and a favourite are really there, so that the loop over
        // stamps_of tests those kinds too and does not pass for want of entries.
        QCOMPARE(state.deleted_bookmarks.size(), 1);
        QCOMPARE(state.favorites.size(), 1);
        for (const auto& [what, at] : stamps_of(state))
            QVERIFY2(at >= before - DAY - SECOND && at <= after - DAY + SECOND, qPrintable(what));

        // The built-in's other uses are untouched.
        QSqlQuery q(behind->connection());
        // A fixed date and a plain number must come out unshifted, while 'now' has to follow the
        // store's clock. The noon of 1 January 2000 is Julian day 2451545.0.
        QVERIFY(q.exec(QStringLiteral("SELECT julianday('2000-01-01 12:00:00'), julianday('now', '+1 day'), "
                                      "julianday(2451545.0)")) &&
                q.next());
        QCOMPARE(q.value(0).toDouble(), 2451545.0);
        // 2440587.5 is the Julian day of the Unix epoch, so adding the days since then gives the
        // present Julian day. The store's 'now' is one day less and '+1 day' puts it back, so the
        // two should differ by less than 1/86400 of a day, which is one second.
        const double real_days = double(real_now_us()) / double(DAY) + 2440587.5;
        QVERIFY(std::abs(q.value(1).toDouble() - real_days) < 1.0 / 86400); // a day behind, a day later: now
        QCOMPARE(q.value(2).toDouble(), 2451545.0);

        // Shifted later, statements the store prepared before see the shift too.
        TempDatabase later;
        // The first bookmark is added before the shift on purpose: the second one then goes
        // through statements the store may already hold prepared, and has to get the shifted time
        // all the same.
        const qint64 home = later->add_category(QStringLiteral("家"));
        later->add_bookmark(home, QString(), QStringLiteral("https://first.example/"));
        shift_store_clock_for_tests(*later, -DAY);
        const qint64 shifted_at = real_now_us();
        later->add_bookmark(home, QString(), QStringLiteral("https://second.example/"));
        const State shifted = read_sync_state(*later);
        const BookmarkRecord* second = bookmark_with_url(shifted, QStringLiteral("https://second.example/"));
        QVERIFY(second && second->changed.at <= real_now_us() - DAY + SECOND && second->changed.at >= shifted_at - DAY - SECOND);

        // Old tombstones go by the store's clock: one 180.5 days old by the real
        // clock is 179.5 days old for a store a day behind and stays.
        State remote = read_sync_state(*later);
        // The multiplication comes before the halving to keep the half day in whole numbers. With
        // 180 days of keeping, (180 * 2 + 1) * DAY / 2 is 361 / 2, or 180.5 days. The store a day
        // behind sees an age of 179.5 days, which is under the limit.
        remote.deleted_bookmarks.insert(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                        Tombstone{QStringLiteral("0123456789abcdef0123456789abcdef"),
                                                  Stamp{real_now_us() - (TOMBSTONE_KEEP_DAYS * 2 + 1) * DAY / 2,
                                                        QStringLiteral("ff")},
                                                  {}});
        merge_into_store(*behind, remote);
        QVERIFY(read_sync_state(*behind).deleted_bookmarks.contains(QStringLiteral("0123456789abcdef0123456789abcdef")));
        // The counterpart with an unshifted clock: the same remote state is merged, but here the
        // tombstone is 180.5 days old and must go. Without it, a store that never dropped a
        // tombstone would pass.
        TempDatabase on_time;
        merge_into_store(*on_time, remote);
        QVERIFY(!read_sync_state(*on_time).deleted_bookmarks.contains(QStringLiteral("0123456789abcdef0123456789abcdef")));
    }

    void a_computer_a_day_behind_wins_with_what_it_changes_after_syncing()
    {
        // Each case: the other computer changes something, the one a day behind
        // takes that in and then changes the same thing; its change stands on both.
        struct Stores {
            // Both stores are referred to, but the three ids are valid in one of them only. The
            // value built for the ahead store therefore goes to `other_does`, and the one for the
            // behind store to `behind_does`.
            Database& ahead;
            Database& behind;
            qint64 work;
            qint64 life;
            qint64 mark;
        };
        struct Case {
            // `holds` is run against both stores after the last sync, so it finds things by name
            // or address and never by a stored id.
            const char* what;
            std::function<void(Stores&)> other_does;
            std::function<void(Stores&)> behind_does;
            std::function<bool(Database&)> holds;
        };
        const QString url = QStringLiteral("https://x.example/");
        // Searches every category, since a case may have moved the bookmark. The result is a copy,
        // or nullopt when the address is gone, which is what the delete case looks for.
        const auto mark_in = [url](Database& db) -> std::optional<Bookmark> {
            for (const auto& cat : db.list_categories()) {
                for (const Bookmark& mark : db.list_bookmarks(cat.id)) {
                    if (mark.url == url)
                        return mark;
                }
            }
            return std::nullopt;
        };
        const auto named = [](Database& db, const char* name) { return db.category_by_name(QString::fromUtf8(name)); };
        const std::vector<Case> cases{
            {"edit", [](Stores& s) { s.ahead.update_bookmark(s.mark, QStringLiteral("甲"), QStringLiteral("https://x.example/")); },
             [](Stores& s) { s.behind.update_bookmark(s.mark, QStringLiteral("乙"), QStringLiteral("https://x.example/")); },
             [&](Database& db) { return mark_in(db) && mark_in(db)->title == QStringLiteral("乙"); }},
            {"delete after an edit",
             [](Stores& s) { s.ahead.update_bookmark(s.mark, QStringLiteral("甲"), QStringLiteral("https://x.example/")); },
             [](Stores& s) { s.behind.delete_bookmark(s.mark); }, [&](Database& db) { return !mark_in(db); }},
            {"move", [](Stores& s) { s.ahead.move_bookmark(s.mark, s.life); },
             [](Stores& s) { s.behind.move_bookmark(s.mark, s.work); },
             [&](Database& db) { return mark_in(db) && mark_in(db)->category_id == named(db, "工作")->id; }},
            {"shown while locked", [](Stores& s) { s.ahead.set_hidden_flag(s.mark, true); },
             [](Stores& s) { s.behind.set_hidden_flag(s.mark, false); },
             [&](Database& db) { return mark_in(db) && mark_in(db)->hidden_flag == 0; }},
            {"unpin", [](Stores& s) { s.ahead.add_favorite(s.mark); }, [](Stores& s) { s.behind.remove_favorite(s.mark); },
             [&](Database& db) { return mark_in(db) && !db.slot_of(mark_in(db)->id); }},
            {"pin again",
             [](Stores& s) {
                 // Pinning and unpinning leaves a tombstone for the favourite. The behind store
                 // takes that in and then pins, so its new pin has to beat a deletion stamped a
                 // day ahead of its own clock.
                 s.ahead.add_favorite(s.mark);
                 s.ahead.remove_favorite(s.mark);
             },
             [](Stores& s) { s.behind.add_favorite(s.mark); },
             [&](Database& db) { return mark_in(db) && db.slot_of(mark_in(db)->id); }},
            {"rename", [](Stores& s) { s.ahead.rename_category(s.life, QStringLiteral("甲的名字")); },
             [](Stores& s) { s.behind.rename_category(s.life, QStringLiteral("乙的名字")); },
             [&](Database& db) { return named(db, "乙的名字") && !named(db, "甲的名字"); }},
            {"unlock", [](Stores& s) { protect(s.ahead, s.work, KIND_LOCKED, QStringLiteral("aGFzaA=="), QStringLiteral("c2FsdA==")); },
             [](Stores& s) { protect(s.behind, s.work, KIND_NORMAL, {}, {}); },
             [&](Database& db) { return named(db, "工作") && named(db, "工作")->kind == KIND_NORMAL; }},
            {"hide after a lock",
             [](Stores& s) { protect(s.ahead, s.work, KIND_LOCKED, QStringLiteral("aGFzaA=="), QStringLiteral("c2FsdA==")); },
             [](Stores& s) { protect(s.behind, s.work, KIND_HIDDEN, QStringLiteral("b3RoZXI="), QStringLiteral("c2FsdA==")); },
             [&](Database& db) {
                 // The hash is compared as well as the kind, because a merge that took the kind
                 // from one side and the password from the other would leave a category that the
                 // right password no longer opens.
                 return named(db, "工作") && named(db, "工作")->kind == KIND_HIDDEN &&
                        named(db, "工作")->pwd_hash == QStringLiteral("b3RoZXI=");
             }},
            {"delete a category after a rename", [](Stores& s) { s.ahead.rename_category(s.life, QStringLiteral("甲的名字")); },
             [](Stores& s) { QVERIFY(s.behind.delete_category(s.life)); },
             [&](Database& db) { return !named(db, "甲的名字") && !named(db, "生活"); }},
        };
        constexpr qint64 DAY = qint64(86400) * 1000000;
        for (const Case& c : cases) {
            // Fresh stores for each case, so that no stamp or tombstone from an earlier case can
            // decide a later one. The behind store gets its contents only through the first sync,
            // which gives both sides the same uids.
            TempDatabase ahead;
            TempDatabase behind(-DAY);
            const qint64 work = ahead->add_category(QStringLiteral("工作"));
            ahead->add_category(QStringLiteral("生活"));
            ahead->add_bookmark(work, QStringLiteral("原来"), url);
            sync_into(*behind, *ahead);
            // Ids are the store's own: the same things have other ids on each.
            const auto ids = [&](Database& db) {
                return Stores{*ahead, *behind, named(db, "工作")->id, named(db, "生活")->id, mark_in(db)->id};
            };
            // The ids are looked up before either side changes anything, because the cases rename
            // 生活 and a lookup by the old name would then find nothing.
            Stores on_ahead = ids(*ahead);
            Stores on_behind = ids(*behind);
            c.other_does(on_ahead);
            // This sync is what lets the behind store win. If the ahead store changed something at
            // time T, the other's own clock reads about T minus a day, and its change would lose.
            // Having seen T, it must stamp its next change later than T.
            sync_into(*behind, *ahead);
            c.behind_does(on_behind);
            // First the ahead store takes in the answer, then the behind store merges once more.
            // The second direction would reveal a change that came back to undo what the behind
            // store did.
            sync_into(*ahead, *behind);
            sync_into(*behind, *ahead);
            QVERIFY2(c.holds(*behind), c.what);
            QVERIFY2(c.holds(*ahead), c.what);
            QVERIFY2(read_sync_state(*ahead) == read_sync_state(*behind), c.what);
        }
    }

    void the_change_mark_moves_with_every_change()
    {
        // Also when the newest time seen is ahead of the wall clock (after a merge
        // from a computer whose clock is ahead), when every change here is stamped
        // just past that time.
        constexpr qint64 DAY = qint64(86400) * 1000000;
        for (const bool clock_ahead : {false, true}) {
            TempDatabase db;
            const qint64 work = db->add_category(QStringLiteral("工作"));
            const qint64 life = db->add_category(QStringLiteral("生活"));
            const qint64 first = *db->add_bookmark(work, QString(), QStringLiteral("https://a.example/"));
            const qint64 second = *db->add_bookmark(work, QString(), QStringLiteral("https://b.example/"));
            // The state is empty but for a clock one day in the future. From then on stamps can no
            // longer follow the wall clock, and the mark has to move by the smallest step for each
            // change.
            if (clock_ahead) {
                State ahead;
                ahead.clock = real_now_us() + DAY;
                merge_into_store(*db, ahead);
            }
            struct Write {
                // `counts` is false for writes that other computers need not hear of. The mark
                // must stay the same for those, or each opened bookmark would look like something
                // to sync.
                const char* what;
                std::function<void()> write;
                bool counts;
            };
            // The order matters. Moving a pin needs both pins set before it, and the deletion
            // comes last because earlier writes use the first bookmark. Each edit brings a new
            // title, since one that repeats the old title is no change.
            const std::vector<Write> writes{
                {"edit", [&] { db->update_bookmark(first, QStringLiteral("一"), QStringLiteral("https://a.example/")); }, true},
                {"edit another", [&] { db->update_bookmark(second, QStringLiteral("二"), QStringLiteral("https://b.example/")); }, true},
                {"edit the first again", [&] { db->update_bookmark(first, QStringLiteral("一一"), QStringLiteral("https://a.example/")); }, true},
                {"move", [&] { db->move_bookmark(second, life); }, true},
                {"shown while locked", [&] { db->set_hidden_flag(first, true); }, true},
                {"pin", [&] { db->add_favorite(first); }, true},
                {"pin another", [&] { db->add_favorite(second); }, true},
                {"move a pin", [&] { db->move_favorite(second, 0); }, true},
                {"rename", [&] { db->rename_category(work, QStringLiteral("工作2")); }, true},
                {"rename another", [&] { db->rename_category(life, QStringLiteral("生活2")); }, true},
                {"lock", [&] { protect(*db, life, KIND_LOCKED, QStringLiteral("aGFzaA=="), QStringLiteral("c2FsdA==")); }, true},
                {"lock another", [&] { protect(*db, work, KIND_HIDDEN, QStringLiteral("aGFzaA=="), QStringLiteral("c2FsdA==")); }, true},
                {"opened", [&] { db->touch_opened(first); }, false},
                {"a setting", [&] { db->set_setting(QStringLiteral("columns"), 5); }, false},
                {"delete", [&] { db->delete_bookmark(first); }, true},
            };
            for (const Write& w : writes) {
                // Read afresh before each write, so a write is judged by itself and cannot pass on
                // the strength of an earlier one. The comparison with `counts` works both ways: a
                // mark that moves without cause fails as well.
                const QByteArray before = sync_change_mark(*db);
                w.write();
                const QString what = QStringLiteral("%1%2").arg(QLatin1String(w.what), clock_ahead ? QStringLiteral(" (clock ahead)") : QString());
                QVERIFY2((sync_change_mark(*db) != before) == w.counts, qPrintable(what));
            }
        }
    }

    void deletions_leave_tombstones()
    {
        TempDatabase db;
        const qint64 cat = db->add_category(QStringLiteral("A"));
        const qint64 a = *db->add_bookmark(cat, QString(), QStringLiteral("https://a.example/"));
        const qint64 b = *db->add_bookmark(cat, QString(), QStringLiteral("https://b.example/"));
        // The uid is noted before the same address is added a second time. Afterwards
        // bookmark_with_url could return either of the two.
        const QString uid_a = bookmark_with_url(read_sync_state(*db), QStringLiteral("https://a.example/"))->uid;
        db->add_bookmark(cat, QString(), QStringLiteral("https://a.example/"));
        QString uid_dup;
        // The duplicate is the record with the same address and another uid. It has to be told
        // apart here, because dedupe_bookmarks() will remove one of the two and the test expects
        // the older to stay.
        for (const BookmarkRecord& r : read_sync_state(*db).bookmarks) {
            if (r.url == QStringLiteral("https://a.example/") && r.uid != uid_a)
                uid_dup = r.uid;
        }
        const qint64 c = *db->add_bookmark(cat, QString(), QStringLiteral("https://c.example/"));
        QVERIFY(db->add_favorite(a));
        QVERIFY(db->add_favorite(b));
        QVERIFY(db->add_favorite(c));
        // The pins were added in the order a, b, c, and this state keeps their uids from before
        // the deletions, when all of them can still be found by address.
        const State before = read_sync_state(*db);
        const QString uid_b = bookmark_with_url(before, QStringLiteral("https://b.example/"))->uid;
        const QString uid_c = bookmark_with_url(before, QStringLiteral("https://c.example/"))->uid;
        // A favourite slot is known by its bookmark.
        QVERIFY(before.favorites.contains(uid_a) && before.favorites.contains(uid_b));

        QCOMPARE(db->dedupe_bookmarks(), 1);
        // Deleting the bookmark must end its pin too, leaving a tombstone in both lists under the
        // same uid. Only the pin of c is removed directly. Of the four bookmarks added, b and c
        // remain.
        db->delete_bookmark(a);
        QVERIFY(db->remove_favorite(c));
        State s = read_sync_state(*db);
        QCOMPARE(s.bookmarks.size(), 2);
        QVERIFY(s.deleted_bookmarks.contains(uid_dup));
        QVERIFY(s.deleted_bookmarks.contains(uid_a));
        QVERIFY(s.deleted_favorites.contains(uid_a));
        QVERIFY(s.deleted_favorites.contains(uid_c));
        QCOMPARE(s.deleted_bookmarks.value(uid_a).deleted.computer, sync_computer_id(*db));
        // The slot of b moved up without becoming a new favourite; the one removed stays removed.
        QCOMPARE(s.favorites.value(uid_b).slot, 0);
        QVERIFY(!s.deleted_favorites.contains(uid_b));
        // Pinning it again brings it back under the same id.
        QVERIFY(db->add_favorite(c));
        s = read_sync_state(*db);
        QVERIFY(s.favorites.contains(uid_c));
        QVERIFY(!s.deleted_favorites.contains(uid_c));

        const qint64 empty = db->add_category(QStringLiteral("空"));
        const QString uid_empty = category_named(read_sync_state(*db), QStringLiteral("空"))->uid;
        // The uid was read just before, because the category can no longer be found by name once
        // it is deleted.
        QVERIFY(db->delete_category(empty));
        QVERIFY(read_sync_state(*db).deleted_categories.contains(uid_empty));
    }

    void a_merge_worked_out_off_the_store_is_written_only_onto_the_store_it_read()
    {
        TempDatabase here, there;
        const qint64 cat = here->list_categories().at(0).id;
        here->add_bookmark(cat, QString(), QStringLiteral("https://here.example/"));
        there->add_bookmark(there->list_categories().at(0).id, QString(), QStringLiteral("https://there.example/"));
        const auto plan_now = [&]() {
            // The write count is taken before the snapshot is read. A write that falls between the
            // two then makes the plan look stale and it is refused. Taken the other way round,
            // that write would be counted but missing from the plan.
            const qint64 count = store_write_count(*here);
            SyncMergePlan plan = plan_sync_merge(read_sync_snapshot(here->path()).state, read_sync_state(*there), false);
            plan.write_count = count;
            return plan;
        };
        // A bookmark added between the snapshot and the write: nothing is written, the edit stays.
        SyncMergePlan stale = plan_now();
        here->add_bookmark(cat, QString(), QStringLiteral("https://meanwhile.example/"));
        // This state already has the bookmark added meanwhile, so finding it unchanged after the
        // refusal shows both that the merge wrote nothing and that the edit survived.
        const State before = read_sync_state(*here);
        QVERIFY(!apply_sync_merge(*here, std::move(stale)));
        QVERIFY(read_sync_state(*here) == before);
        // At rest: written, and the store holds what the merge says.
        const std::optional<SyncMergeResult> done = apply_sync_merge(*here, plan_now());
        // A new plan was worked out from the store as it is now, since the refused one was moved
        // away. Only the bookmark from the other store is left to add, hence a count of 1,
        // although the category ends up with three addresses.
        QVERIFY(done);
        QCOMPARE(done->bookmarks_added, 1);
        QVERIFY(read_sync_state(*here) == done->merged);
        QCOMPARE(urls_in(*here, QStringLiteral("默认分类")), (QStringList{QStringLiteral("https://here.example/"), QStringLiteral("https://meanwhile.example/"),
                                           QStringLiteral("https://there.example/")}));
    }

    void tombstones_past_their_keeping_go_from_the_store_and_the_merged_state()
    {
        TempDatabase here, there;
        here->add_bookmark(here->list_categories().at(0).id, QString(), QStringLiteral("https://kept.example/"));
        State remote = read_sync_state(*there);
        const qint64 now_us = QDateTime::currentMSecsSinceEpoch() * 1000;
        const qint64 day_us = 24LL * 3600 * 1000000;
        // Builds a tombstone as if the other computer had deleted the bookmark that many days ago.
        // Neither uid ever belonged to a bookmark here, so the merge has to judge them by age
        // alone.
        const auto dead = [&](const QString& uid, qint64 days_ago) {
            return Tombstone{uid, {now_us - days_ago * day_us, sync_computer_id(*there)}, {}};
        };
        const QString old_uid(32, QLatin1Char('a')), young_uid(32, QLatin1Char('b'));
        // One is well past the time of keeping and one well within it, so small differences
        // between clocks cannot tip the result. sync_into_state also checks that the store equals
        // the merged state, so the checks on `merged` hold for the store too.
        remote.deleted_bookmarks.insert(old_uid, dead(old_uid, 400));
        remote.deleted_bookmarks.insert(young_uid, dead(young_uid, 10));
        // What the merge hands on (the upload sends it) is what the store holds.
        const SyncMergeResult merged = sync_into_state(*here, std::move(remote));
        QVERIFY(!merged.merged.deleted_bookmarks.contains(old_uid));
        QVERIFY(merged.merged.deleted_bookmarks.contains(young_uid));
    }

    void restore_gives_ids_and_replace_leaves_tombstones()
    {
        TempDatabase source;
        const qint64 cat = source->add_category(QStringLiteral("私密"), KIND_LOCKED, QStringLiteral("pw"));
        source->add_bookmark(cat, QStringLiteral("银行"), QStringLiteral("https://bank.example/"));
        const Payload payload = source->export_data();

        TempDatabase db;
        const qint64 old_cat = db->add_category(QStringLiteral("旧"));
        db->add_bookmark(old_cat, QString(), QStringLiteral("https://old.example/"));
        // The uids of what is about to be replaced are kept here, because after the import the old
        // bookmark and category can no longer be looked up by address or name.
        const State before = read_sync_state(*db);
        db->import_data(payload, true);
        const State s = read_sync_state(*db);
        const CategoryRecord* restored = category_named(s, QStringLiteral("私密"));
        QVERIFY(restored && is_uid(restored->uid));
        QCOMPARE(restored->kind, KIND_LOCKED);
        QVERIFY(!restored->pwd_hash.isEmpty());
        const BookmarkRecord* bank = bookmark_with_url(s, QStringLiteral("https://bank.example/"));
        // A restored bookmark must point at the uid its category received in this store. Row ids
        // from the source store mean nothing here.
        QVERIFY(bank && is_uid(bank->uid) && bank->category_uid == restored->uid);
        // What the replacement removed is a deletion other computers hear of.
        const QString old_uid = bookmark_with_url(before, QStringLiteral("https://old.example/"))->uid;
        QVERIFY(s.deleted_bookmarks.contains(old_uid));
        QVERIFY(s.deleted_categories.contains(category_named(before, QStringLiteral("旧"))->uid));
    }

    void first_sync_joins_two_stores()
    {
        TempDatabase a, b;
        const qint64 work_a = a->add_category(QStringLiteral("工作"));
        const qint64 work_b = b->add_category(QStringLiteral("工作"));
        // The same name with different passwords on the two sides. Joining these would shut one
        // user's bookmarks behind the other's password, so they must stay two categories, unlike
        // the unprotected 工作, which becomes one.
        const qint64 secret_a = a->add_category(QStringLiteral("私密"), KIND_LOCKED, QStringLiteral("甲的密码"));
        const qint64 secret_b = b->add_category(QStringLiteral("私密"), KIND_LOCKED, QStringLiteral("乙的密码"));
        const qint64 shared_a = *a->add_bookmark(work_a, QStringLiteral("文档"), QStringLiteral("https://docs.example/"));
        a->add_bookmark(work_a, QString(), QStringLiteral("https://only-a.example/"));
        const qint64 shared_b = *b->add_bookmark(work_b, QStringLiteral("文档 B"), QStringLiteral("https://docs.example/"));
        b->add_bookmark(work_b, QString(), QStringLiteral("https://only-b.example/"));
        a->add_bookmark(secret_a, QString(), QStringLiteral("https://bank-a.example/"));
        b->add_bookmark(secret_b, QString(), QStringLiteral("https://bank-b.example/"));
        QVERIFY(a->add_favorite(shared_a));
        QVERIFY(b->add_favorite(*b->add_bookmark(work_b, QString(), QStringLiteral("https://fav-b.example/"))));
        QVERIFY(b->add_favorite(shared_b));

        const SyncMergeResult first = sync_into(*a, *b);
        QVERIFY(first.changed_here());
        QVERIFY(first.bookmarks_joined <= 1); // the shared address, when a's copy is the one that goes
        // `a` has taken in b's things but `b` knows nothing yet, so the second direction is needed
        // before the states can be equal.
        sync_into(*b, *a);
        QVERIFY(read_sync_state(*a) == read_sync_state(*b));
        for (Database* db : {&*a, &*b}) {
            QCOMPARE(shown_category_names(*db),
                     (QStringList{QStringLiteral("工作"), QStringLiteral("私密"), QStringLiteral("私密（另一台电脑）"),
                                  QStringLiteral("默认分类")}));
            // Each password still opens its own category.
            QVERIFY(db->check_category_password(category_id(*db, QStringLiteral("私密")), QStringLiteral("甲的密码")) !=
                    db->check_category_password(category_id(*db, QStringLiteral("私密")), QStringLiteral("乙的密码")));
            // Which of the two keeps the plain name is left open. The check before this one says
            // that exactly one password opens the category with the plain name, and this one that
            // the renamed category opens with one of the two as well.
            QVERIFY(db->check_category_password(category_id(*db, QStringLiteral("私密（另一台电脑）")),
                                                QStringLiteral("乙的密码")) ||
                    db->check_category_password(category_id(*db, QStringLiteral("私密（另一台电脑）")),
                                                QStringLiteral("甲的密码")));
            // Five bookmarks were added to this category, two in `a` and three in `b`. The shared
            // address counts once after the join, which leaves four.
            QCOMPARE(urls_in(*db, QStringLiteral("工作")),
                     (QStringList{QStringLiteral("https://docs.example/"), QStringLiteral("https://fav-b.example/"),
                                  QStringLiteral("https://only-a.example/"), QStringLiteral("https://only-b.example/")}));
            // Two favourites: the shared address once.
            QCOMPARE(db->favorite_ids().size(), 2);
        }
        // Once joined, syncing again changes nothing.
        QVERIFY(!sync_into(*a, *b).changed_here());
        QVERIFY(!sync_into(*b, *a).changed_here());

        // After the join a change on either side reaches the other.
        b->rename_category(category_id(*b, QStringLiteral("工作")), QStringLiteral("工作资料"));
        // Added under the old name, as `a` has not yet heard of the rename. The bookmark follows
        // its category's uid, so it must turn up in `b` under the new name.
        a->add_bookmark(category_id(*a, QStringLiteral("工作")), QString(), QStringLiteral("https://later.example/"));
        sync_into(*a, *b);
        sync_into(*b, *a);
        QVERIFY(read_sync_state(*a) == read_sync_state(*b));
        QVERIFY(urls_in(*b, QStringLiteral("工作资料")).contains(QStringLiteral("https://later.example/")));
    }

    void mass_deletion_waits_for_the_user()
    {
        TempDatabase a, b;
        const qint64 cat = a->add_category(QStringLiteral("A"));
        // `b` gets all 30 by syncing first and then deletes 25 itself. The missing ones are thus
        // real deletions with tombstones, and not bookmarks that `b` never had.
        for (int i = 0; i < 30; ++i)
            a->add_bookmark(cat, QString(), QStringLiteral("https://m%1.example/").arg(i));
        sync_into(*b, *a);
        const qint64 cat_b = category_id(*b, QStringLiteral("A"));
        // The list is read once and the ids are taken from that copy. Listing again after each
        // deletion would shift the positions.
        const QList<Bookmark> marks = b->list_bookmarks(cat_b);
        for (int i = 0; i < 25; ++i)
            b->delete_bookmark(marks.at(i).id);

        const QString snapshot = QFileInfo(a.path()).dir().filePath(QStringLiteral("snapshots/before-sync.db"));
        const sync::State before = read_sync_state(*a);
        SyncMergeResult held = merge_into_store(*a, read_sync_state(*b), false, snapshot);
        QVERIFY(held.held_back);
        // The result reports how many would go even though nothing was deleted, so that the user
        // can be asked with a number.
        QCOMPARE(held.bookmarks_deleted, 25);
        QVERIFY(read_sync_state(*a) == before);
        QVERIFY(!QFileInfo::exists(snapshot));
        // Confirmed: applied, after a copy of the store as it was.
        const SyncMergeResult applied = merge_into_store(*a, read_sync_state(*b), true, snapshot);
        QVERIFY(!applied.held_back);
        QCOMPARE(a->list_bookmarks(cat).size(), 5);
        QVERIFY(QFileInfo::exists(snapshot));
        // Opened as a store of its own, the copy must still have all 30 bookmarks while `a` is
        // down to 5, which shows that it was made before the merge wrote.
        Database copy(snapshot);
        QCOMPARE(copy.list_bookmarks(category_id(copy, QStringLiteral("A"))).size(), 30);

        // A few deletions need no question.
        const QList<Bookmark> rest = b->list_bookmarks(cat_b);
        // One deletion out of five is applied with `confirm` false. Being held back depends on the
        // extent of the deletions and not on there being any.
        b->delete_bookmark(rest.at(0).id);
        QVERIFY(!merge_into_store(*a, read_sync_state(*b), false).held_back);
        QCOMPARE(a->list_bookmarks(cat).size(), 4);
    }

    void failed_merge_changes_nothing()
    {
        TempDatabase a, b;
        const qint64 cat = b->add_category(QStringLiteral("B"));
        b->add_bookmark(cat, QString(), QStringLiteral("https://fine.example/"));
        b->add_bookmark(cat, QString(), QStringLiteral("https://boom.example/"));
        // A temporary trigger belongs to this connection and is not stored in the database file.
        // It makes a single insert fail, while the category and the other bookmark may already
        // have been written, so the merge has to take those back.
        QSqlQuery(a->connection())
            .exec(QStringLiteral("CREATE TEMP TRIGGER boom BEFORE INSERT ON bookmarks WHEN NEW.url = "
                                 "'https://boom.example/' BEGIN SELECT RAISE(ABORT, 'boom'); END"));
        const sync::State before = read_sync_state(*a);
        QVERIFY_THROWS_EXCEPTION(DbError, merge_into_store(*a, read_sync_state(*b)));
        QVERIFY(read_sync_state(*a) == before);
        // The store's own bookkeeping is back on.
        a->add_bookmark(category_id(*a, QStringLiteral("默认分类")), QString(), QStringLiteral("https://after.example/"));
        // The state is given a name because `after` points into it. A uid and this computer's
        // stamp on the new bookmark show that the failed merge did not leave the store's own
        // stamping switched off.
        const State now = read_sync_state(*a);
        const BookmarkRecord* after = bookmark_with_url(now, QStringLiteral("https://after.example/"));
        QVERIFY(after && is_uid(after->uid) && after->changed.computer == sync_computer_id(*a));
    }

    void random_operations_on_three_stores_converge()
    {
        // Setting the variable repeats a failed run with the seed it printed. Text that is not a
        // number becomes seed 0, as toUInt() gives 0 on failure.
        const QByteArray forced = qgetenv("LINKORY_SYNC_SEED");
        const quint32 seed = forced.isEmpty() ? QRandomGenerator::global()->generate() : forced.toUInt();
        const QString note = QStringLiteral("seed %1 (LINKORY_SYNC_SEED=%1)").arg(seed);
        qDebug("%s", qPrintable(note));
        // Every choice of store, row and operation is drawn from this one generator. An additional
        // draw anywhere changes all that follow, so a seed noted earlier then no longer leads to
        // the same run.
        QRandomGenerator random(seed);
        TempDatabase stores[3];
        QSet<QString> added, deleted;
        // The list must not be empty, as there would be no row to take. The categories are checked
        // before use and the bookmark branches test `marks` first. The row is returned as a copy.
        const auto pick_row = [&](const auto& rows) { return rows.at(random.bounded(int(rows.size()))); };
        for (int step = 0; step < 400; ++step) {
            Database& db = *stores[random.bounded(3)];
            const QList<Category> categories = db.list_categories();
            if (categories.isEmpty()) {
                // Every category deleted, here or by a merge: as after a start, one is made.
                db.add_category(QStringLiteral("默认分类"));
                continue;
            }
            const qint64 cat = pick_row(categories).id;
            const QList<Bookmark> marks = db.list_bookmarks(cat);
            // The numbers are cumulative shares of 100. An operation that needs a bookmark falls
            // through when the category has none: with 50 and an empty `marks`, the branches below
            // 55, 62, 72 and 82 are all skipped and the one below 90 adds a category.
            const int op = random.bounded(100);
            try {
                if (op < 15) {
                    // The other store can turn out to be the same one, about one time in three,
                    // and the step then does nothing. Otherwise the merge goes one way only, which
                    // leaves the stores in differing states for later steps.
                    Database& other = *stores[random.bounded(3)];
                    if (&other != &db)
                        sync_into(db, other);
                } else if (op < 45) {
                    // Only 30 addresses, and further down only five category names, so that the
                    // stores often create the same thing independently and the merge has to join
                    // or rename.
                    const QString url = QStringLiteral("https://r%1.example/").arg(random.bounded(30));
                    db.add_bookmark(cat, QStringLiteral("t%1").arg(random.bounded(100)), url);
                } else if (op < 55 && !marks.isEmpty()) {
                    const Bookmark mark = pick_row(marks);
                    db.update_bookmark(mark.id,
                                       QStringLiteral("e%1").arg(random.bounded(100)), mark.url);
                } else if (op < 62 && !marks.isEmpty()) {
                    db.move_bookmark(pick_row(marks).id,
                                     pick_row(categories).id);
                } else if (op < 72 && !marks.isEmpty()) {
                    db.delete_bookmark(pick_row(marks).id);
                } else if (op < 82 && !marks.isEmpty()) {
                    const qint64 id = pick_row(marks).id;
                    // Works as a switch: a pinned bookmark is unpinned, and if there was nothing
                    // to remove it is pinned at a slot from 0 to 3.
                    if (!db.remove_favorite(id))
                        db.add_favorite(id, random.bounded(4));
                } else if (op < 90) {
                    // One new category in three is locked, so a name can meet its like with the
                    // same or a different protection. A name already taken throws UserError, which
                    // is caught below.
                    db.add_category(QStringLiteral("分类%1").arg(random.bounded(5)),
                                    random.bounded(3) == 0 ? KIND_LOCKED : KIND_NORMAL, QStringLiteral("pw"));
                } else if (op < 95) {
                    db.rename_category(cat, QStringLiteral("分类%1").arg(random.bounded(5)));
                } else {
                    db.delete_category(cat);
                }
            } catch (const UserError&) {
                // A name taken: the store said no, as it does to the user.
            }
            // sync_into marks a failure without leaving this function. Asking after every step
            // stops the run at the first bad merge and prints the seed needed to repeat it.
            QVERIFY2(!QTest::currentTestFailed(), qPrintable(note));
        }
        // A round merges each store from both others, six merges in all. Merging can itself change
        // things, for instance by giving a category another name, so the second round carries such
        // results to the stores that were served earlier.
        for (int round = 0; round < 2; ++round) {
            for (auto& to : stores) {
                for (auto& from : stores) {
                    if (&to != &from)
                        sync_into(*to, *from);
                }
            }
        }
        // Equality with the first store is enough, since all three are then equal. The names are
        // compared as well because they are read through the store's ordinary listing and not
        // through the sync state.
        const sync::State first = read_sync_state(*stores[0]);
        QVERIFY2(first == read_sync_state(*stores[1]) && first == read_sync_state(*stores[2]), qPrintable(note));
        QVERIFY2(shown_category_names(*stores[0]) == shown_category_names(*stores[1]) &&
                     shown_category_names(*stores[1]) == shown_category_names(*stores[2]),
                 qPrintable(note));
        // Three stores that had lost everything would also agree. This makes sure that the run
        // ended with something left to compare.
        QVERIFY2(first.bookmarks.size() > 5, qPrintable(note));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncStore)
#include "test_sync_store.moc"
