// Merging another computer's state into a store of 20,000 bookmarks.
#include "bench_common.h"

#include "core/store/db.h"
#include "core/store/sync_store.h"
#include "core/sync/sync_state.h"

#include <QCoreApplication>
#include <QFile>

using namespace linkory;
using bench::path_for;

namespace {

constexpr int BOOKMARKS = 20000;
constexpr int CHANGES = 1000;

QString make_store()
{
    const QString path = path_for("sync_local.db");
    if (QFile::exists(path))
        return path;
    Database db(path);
    Database::Transaction tx(db);
    for (int c = 0; c < 20; ++c) {
        const qint64 cat = db.add_category(QStringLiteral("分类 %1").arg(c));
        for (int i = 0; i < BOOKMARKS / 20; ++i)
            db.add_bookmark(cat, QStringLiteral("书签 %1 %2").arg(c).arg(i),
                            QStringLiteral("https://s%1-%2.example/path").arg(c).arg(i));
    }
    tx.commit();
    return path;
}

// The other computer's state: the same store with a thousand changes of its own
// (edits, moves, additions and deletions), all newer than anything here.
sync::State other_state(const sync::State& local)
{
    sync::State other = local;
    const QString computer = QStringLiteral("ffffffffffffffffffffffffffffffff");
    qint64 clock = local.clock + 1000000;
    QStringList uids = other.bookmarks.keys();
    std::sort(uids.begin(), uids.end());
    const QStringList categories = other.categories.keys();
    for (int i = 0; i < CHANGES; ++i) {
        const sync::Stamp stamp{++clock, computer};
        const QString& uid = uids.at(i * 17 % uids.size());
        switch (i % 4) {
        case 0: { // edit
            sync::BookmarkRecord& r = other.bookmarks[uid];
            r.title += QStringLiteral("（改）");
            r.changed = stamp;
            break;
        }
        case 1: { // move
            sync::BookmarkRecord& r = other.bookmarks[uid];
            r.category_uid = categories.at(i % categories.size());
            r.changed = stamp;
            break;
        }
        case 2: { // addition
            sync::BookmarkRecord r;
            r.uid = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0'));
            r.category_uid = categories.at(i % categories.size());
            r.url = QStringLiteral("https://new%1.example/").arg(i);
            r.title = QStringLiteral("新书签 %1").arg(i);
            r.changed = stamp;
            other.bookmarks.insert(r.uid, r);
            break;
        }
        default: // deletion
            other.bookmarks.remove(uid);
            other.deleted_bookmarks.insert(uid, sync::Tombstone{uid, stamp, {}});
        }
    }
    other.clock = clock;
    return other;
}

struct Fixture {
    QString source = make_store();
    sync::State local;
    sync::State other;
    Fixture()
    {
        Database db(source);
        local = read_sync_state(db);
        other = other_state(local);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_sync_merge(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = path_for("sync_run.db");
        QFile::remove(path);
        QFile::copy(f.source, path);
        auto db = std::make_unique<Database>(path);
        state.ResumeTiming();
        const SyncMergeResult result = merge_into_store(*db, f.other, true);
        benchmark::DoNotOptimize(result.bookmarks_added);
        state.PauseTiming();
        if (result.bookmarks_added != CHANGES / 4)
            state.SkipWithError("the merge did not add what it should");
        db.reset();
        state.ResumeTiming();
    }
}

void BM_sync_merge_states(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(sync::merge(f.local, f.other).bookmarks.size());
}

void BM_read_state(benchmark::State& state)
{
    Database db(fixture().source);
    for (auto _ : state)
        benchmark::DoNotOptimize(read_sync_state(db).bookmarks.size());
}

} // namespace

BENCHMARK(BM_read_state)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sync_merge)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sync_merge_states)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto results = bench::run_all(argc, argv);
    bench::goal_seconds("sync_merge", results.ms("BM_sync_merge/iterations:5"), 0.3,
                        "another computer's state merged into a store of 20000 bookmarks, 1000 changes apart "
                        "(read, merge, one transaction)");
    return 0;
}
