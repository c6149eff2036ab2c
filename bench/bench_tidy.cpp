// Finding the same page saved twice among 100,000 bookmarks, every tenth of them
// another spelling of an address stored before it.
#include "bench_common.h"

#include "core/store/db.h"
#include "core/store/tidy_store.h"
#include "core/tidy/same_page_finder.h"

using namespace linkory;

namespace {

constexpr int COUNT = 100000;
constexpr int CATEGORIES = 20;

// Spellings a browser treats as the same page, and one that only looks alike.
QString respelled(int i, const QString& url)
{
    switch (i % 4) {
    case 0:
        return QString(url).replace(QStringLiteral("https://"), QStringLiteral("HTTPS://"));
    case 1:
        return QString(url).replace(QStringLiteral(".example.com/"), QStringLiteral(".example.com:443/"));
    case 2:
        return QString(url).replace(QStringLiteral("%E9%A1%B5"), QStringLiteral("页"));
    default:
        return url + QStringLiteral("&utm_source=feed");
    }
}

struct Fixture {
    std::unique_ptr<Database> db;
    TidyAccess access;

    Fixture()
    {
        db = std::make_unique<Database>(bench::path_for("tidy.db"));
        QList<qint64> categories;
        for (int c = 0; c < CATEGORIES; ++c)
            categories << db->add_category(QStringLiteral("分类%1").arg(c));
        Database::Transaction tx(*db);
        for (int i = 0; i < COUNT; ++i) {
            const int page = i % 10 == 9 ? i - 9 : i;
            QString url = QStringLiteral("https://site%1.example.com/%E9%A1%B5/%2?id=%3").arg(page % 997).arg(page).arg(page * 7);
            if (page != i)
                url = respelled(i / 10, url);
            db->add_bookmark(categories.at(i % CATEGORIES), QStringLiteral("网页 %1").arg(i), url);
        }
        tx.commit();
        access = tidy_access(*db, {});
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_find_duplicates(benchmark::State& state)
{
    Fixture& fx = fixture();
    qsizetype groups = 0;
    for (auto _ : state) {
        TidyControl control;
        const std::optional<QList<SamePageGroup>> found = find_same_pages(fx.db->path(), fx.access, &control);
        groups = found ? found->size() : -1;
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_find_duplicates)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    fixture();
    const bench::Collector collector = bench::run_all(argc, argv);
    bench::goal_seconds("find_duplicates", collector.ms("BM_find_duplicates/iterations:5"), 0.5,
                        "100000 bookmarks in 20 categories, every tenth the same page spelled differently");
    std::fflush(stdout);
    fixture().db.reset();
    return 0;
}
