// Importing 200,000 bookmarks from 2,000 folders by folder, against the same
// items into one category, and the GUI thread's longest stall meanwhile; and
// 20,000 folders of one bookmark each, where each folder is a new category.
#include "bench_common.h"

#include "core/imports/folder_import.h"
#include "core/store/db.h"
#include "ui/dialogs/import_run.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>

using namespace linkory;

namespace {

QList<BookmarkItem> make_items(int folders, int per_folder)
{
    QList<BookmarkItem> items;
    items.reserve(folders * per_folder);
    FolderNames names;
    const int bar = names.child(0, root_name::BOOKMARKS_BAR);
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("文件夹 %1").arg(f);
        const int node = names.child(bar, folder);
        for (int i = 0; i < per_folder; ++i) {
            const int n = f * per_folder + i;
            items.append({QStringLiteral("书签标题 %1 — Example & Co").arg(n),
                          QStringLiteral("https://www.site%1.example.com/path/to/page?id=%1").arg(n), folder,
                          names.names(node)});
        }
    }
    return items;
}

std::unique_ptr<Database> fresh(const char* name)
{
    const QString path = bench::path_for(name);
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    return std::make_unique<Database>(path);
}

struct Outcome {
    double ms = 0;
    double stall_ms = 0;
    double plan_ms = 0;
    int added = 0;
};

// Plans and runs the import as the wizard does (the planning on a worker thread),
// while a GUI-thread timer notes the longest time the event loop was not free.
template <typename Plan>
Outcome run(Database& db, Plan&& make_plan)
{
    Outcome outcome;
    QElapsedTimer gap;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&]() {
        outcome.stall_ms = std::max(outcome.stall_ms, static_cast<double>(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    QElapsedTimer clock;
    clock.start();
    gap.start();
    ticker.start();
    const QHash<QString, qint64> existing = categories_by_name(db);
    ImportPlan plan;
    run_off_gui_thread([&]() { plan = make_plan(existing); });
    outcome.plan_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    BulkImport import(db, std::move(plan));
    QElapsedTimer between;
    between.start();
    // LINKORY_BENCH_DETAIL=1: where the stalls are (each slice past 100 ms, and the planning).
    if (qEnvironmentVariableIsSet("LINKORY_BENCH_DETAIL"))
        set_import_slice_hook([&](QProgressDialog& progress) {
            if (between.elapsed() > 100)
                std::printf("slow slice %lld ms at %d (%s)\n", static_cast<long long>(between.elapsed()), progress.value(),
                            qPrintable(progress.labelText()));
            between.restart();
        });
    run_import(nullptr, import);
    ticker.stop();
    outcome.stall_ms = std::max(outcome.stall_ms, static_cast<double>(gap.nsecsElapsed()) / 1e6);
    outcome.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    outcome.added = import.added();
    return outcome;
}

// By folder and into one category: both runs, or nothing when one went wrong.
struct Pair {
    Outcome into_one;
    Outcome by_folder;
    bool ok = false;
};

Pair compare(const QList<BookmarkItem>& items, const char* tag)
{
    Pair pair;
    auto one_db = fresh((std::string(tag) + "-one.db").c_str());
    const qint64 one = one_db->add_category(QStringLiteral("导入"));
    pair.into_one = run(*one_db, [&](const QHash<QString, qint64>&) { return plan_into(items, 0, one); });
    one_db.reset();

    auto folder_db = fresh((std::string(tag) + "-folders.db").c_str());
    const qint64 loose = folder_db->add_category(QStringLiteral("导入"));
    pair.by_folder = run(*folder_db, [&](const QHash<QString, qint64>& existing) {
        const QList<FolderGroup> groups = group_by_folder(items);
        QStringList names;
        for (const FolderGroup& group : groups)
            names << category_name_for(group.path, FolderNaming::last);
        return plan_by_folder(items, groups, QList<bool>(groups.size(), true), names, existing, loose);
    });
    pair.ok = pair.into_one.added == items.size() && pair.by_folder.added == items.size();
    if (!pair.ok)
        std::printf("goal %s: failed (added %d and %d of %lld)\n", tag, pair.into_one.added, pair.by_folder.added,
                    static_cast<long long>(items.size()));
    return pair;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bench::run_all(argc, argv);

    const Pair big = compare(make_items(2000, 100), "import_by_folder");
    if (!big.ok)
        return 1;
    if (qEnvironmentVariableIsSet("LINKORY_BENCH_DETAIL"))
        std::printf("planning %.1f / %.1f ms, stalls %.1f / %.1f ms\n", big.by_folder.plan_ms, big.into_one.plan_ms,
                    big.by_folder.stall_ms, big.into_one.stall_ms);
    std::printf("goal import_by_folder: %.1f ms vs %.1f ms = %.2fx (target <= 1.5x; 200000 bookmarks in 2000 "
                "folders imported by folder against the same into one category); longest stall %.1f ms (target <= 100 ms)\n",
                big.by_folder.ms, big.into_one.ms, big.by_folder.ms / big.into_one.ms,
                std::max(big.by_folder.stall_ms, big.into_one.stall_ms));

    const Pair many = compare(make_items(20000, 1), "import_many_folders");
    if (!many.ok)
        return 1;
    std::printf("goal import_many_folders: %.1f ms vs %.1f ms = %.2fx (target <= 3x; 20000 folders of one bookmark "
                "each imported by folder against 20000 bookmarks into one category); longest stall %.1f ms\n",
                many.by_folder.ms, many.into_one.ms, many.by_folder.ms / many.into_one.ms,
                std::max(many.by_folder.stall_ms, many.into_one.stall_ms));
    return 0;
}
