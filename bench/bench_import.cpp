// Importing large bookmark files and syncing a large browser.
#include "bench_common.h"

#include "core/imports/bookmark_files.h"
#include "core/imports/html_export.h"
#include "core/imports/sync.h"
#include "core/store/db.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gumbo.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

using namespace linkory;

using bench::path_for;

namespace {

// A Netscape page of about 3 MB: 20,000 bookmarks in 200 folders.
const QString& html_file()
{
    static const QString path = [] {
        QByteArray page = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                          "charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
        for (int f = 0; f < 200; ++f) {
            page += "    <DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000000\">文件夹 " + QByteArray::number(f) +
                    "</H3>\n    <DL><p>\n";
            for (int i = 0; i < 100; ++i) {
                const QByteArray n = QByteArray::number(f * 100 + i);
                page += "        <DT><A HREF=\"https://www.site" + n + ".example.com/path/to/page?id=" + n +
                        "&amp;ref=bookmarks\" ADD_DATE=\"1700000000\" ICON=\"data:image/png;base64,iVBORw0KGgo=\">书签标题 " +
                        n + " — Example &amp; Co</A>\n";
            }
            page += "    </DL><p>\n";
        }
        page += "</DL><p>\n";
        const QString file = path_for("bookmarks.html");
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(page);
        return file;
    }();
    return path;
}

QString fresh_database(const char* name, int others)
{
    const QString path = path_for(name);
    QFile::remove(path);
    Database db(path);
    const qint64 cat = db.add_category(QStringLiteral("已有"));
    Database::Transaction tx(db);
    for (int i = 0; i < others; ++i)
        db.add_bookmark(cat, QString(), QStringLiteral("https://other%1.example.org/").arg(i));
    tx.commit();
    return path;
}

void BM_load_html(benchmark::State& state)
{
    const QString& path = html_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(load_from_file(path));
}

void BM_gumbo_bare(benchmark::State& state)
{
    QFile file(html_file());
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), bytes.size());
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
}

void BM_sync(benchmark::State& state)
{
    // A Chromium file of 20,000 addresses that are all new to the database.
    const QString bookmarks = path_for("Bookmarks");
    if (!QFile::exists(bookmarks)) {
        QByteArray children;
        for (int i = 0; i < 20000; ++i) {
            children += (i ? "," : "") + QByteArray("{\"type\": \"url\", \"name\": \"书签 ") + QByteArray::number(i) +
                        "\", \"url\": \"https://new" + QByteArray::number(i) + ".example.com/\"}";
        }
        QFile out(bookmarks);
        out.open(QIODevice::WriteOnly);
        out.write("{\"roots\": {\"bar\": {\"type\": \"folder\", \"name\": \"bar\", \"children\": [" + children + "]}}}");
    }
    const Browser chrome{QStringLiteral("chrome"), QStringLiteral("Chrome"), QStringLiteral("chromium"), QString(), bookmarks};
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<Database>(fresh_database("sync.db", 20000));
        const qint64 target = db->add_category(QStringLiteral("同步"));
        state.ResumeTiming();
        const SyncResult result = sync_once(*db, QStringLiteral("chrome"), target, [&] { return QList<Browser>{chrome}; });
        if (result.added != 20000)
            state.SkipWithError("sync did not add every address");
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}

// Reads the page and adds every bookmark to one category, as the import wizard does.
double import_html_ms()
{
    auto db = std::make_unique<Database>(fresh_database("import.db", 0));
    const qint64 cat = db->add_category(QStringLiteral("导入"));
    QElapsedTimer clock;
    clock.start();
    const QList<BookmarkItem> items = load_from_file(html_file());
    Database::Transaction tx(*db);
    for (const BookmarkItem& item : items)
        db->add_bookmark(cat, item.title, item.url);
    tx.commit();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// buku's version, for the goal lines: a comparison names what it was against.
QString buku_version(const QString& buku)
{
    QProcess process;
    process.start(buku, {QStringLiteral("--nostdin"), QStringLiteral("--version")});
    process.closeWriteChannel();
    process.waitForFinished(30000);
    const QString version = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

QProcessEnvironment buku_environment(const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    return env;
}

// Rows in buku's database under `home`, -1 when it cannot be read.
long long buku_rows(const QTemporaryDir& home)
{
    const QByteArray path = QDir(home.path()).filePath(QStringLiteral("buku/bookmarks.db")).toUtf8();
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM bookmarks", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

qsizetype anchors_in(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    return in.readAll().count("<DT><A ");
}

void goal_import_vs_buku()
{
    const QString buku = QStandardPaths::findExecutable(QStringLiteral("buku"));
    if (buku.isEmpty()) {
        std::printf("goal import_vs_buku: skipped (buku is not installed; scripts/deps --bench installs it)\n");
        return;
    }
    const double ours = import_html_ms();
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(buku_environment(home));
    QElapsedTimer clock;
    clock.start();
    process.start(buku, {QStringLiteral("--nostdin"), QStringLiteral("--nc"), QStringLiteral("--tacit"),
                         QStringLiteral("-i"), html_file()});
    process.closeWriteChannel();
    process.waitForFinished(600000);
    const double theirs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // A peer that did less work is no comparison.
    const long long rows = buku_rows(home);
    if (rows != 20000) {
        std::printf("goal import_vs_buku: failed (buku's database holds %lld of 20000 bookmarks)\n", rows);
        return;
    }
    std::printf("goal import_vs_buku: %.1f ms vs %.1f ms = %.3fx (target <= 0.1x; 20000 bookmarks in 200 folders "
                "from a 3 MB HTML file into one category, against buku %s including its process start)\n",
                ours, theirs, ours / theirs, qPrintable(buku_version(buku)));
}

// The floor of the export: the same rows read with SQLite's C API and the same
// number of bytes written to a file.
double export_floor_ms(const QString& database, qsizetype bytes)
{
    const QByteArray path = database.toUtf8();
    const QByteArray out_path = path_for("export_floor.html").toUtf8();
    const QByteArray filler(bytes, 'x');
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT category_id, hidden_flag, title, url, created_at, last_open_at FROM bookmarks "
                           "ORDER BY category_id, sort, id",
                           -1, &statement, nullptr);
        std::size_t seen = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            seen += static_cast<std::size_t>(sqlite3_column_int64(statement, 0) + sqlite3_column_int(statement, 1));
            for (int column = 2; column < 6; ++column) {
                const unsigned char* text = sqlite3_column_text(statement, column);
                seen += static_cast<std::size_t>(sqlite3_column_bytes(statement, column)) + (text ? text[0] : 0);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        benchmark::DoNotOptimize(seen);
        std::FILE* out = std::fopen(out_path.constData(), "wb");
        if (out) {
            std::fwrite(filler.constData(), 1, static_cast<std::size_t>(filler.size()), out);
            std::fclose(out);
        }
        best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Exports 20,000 bookmarks in 50 categories to a bookmark file, against buku's
// HTML export and against the floor of reading the rows and writing the bytes.
void goal_export_html()
{
    const QString database = fresh_database("export.db", 0);
    auto db = std::make_unique<Database>(database);
    QList<ExportChoice> choices;
    {
        Database::Transaction tx(*db);
        QList<qint64> categories;
        for (int c = 0; c < 50; ++c) {
            categories << db->add_category(QStringLiteral("分类 %1").arg(c));
            choices.append({categories.last(), false});
        }
        for (int i = 0; i < 20000; ++i)
            db->add_bookmark(categories.at(i % 50), QStringLiteral("书签 %1 <标题>").arg(i),
                             QStringLiteral("https://www.site%1.example.com/path?a=1&b=2").arg(i));
        tx.commit();
    }
    const QString ours_file = path_for("export_ours.html");
    QElapsedTimer clock;
    QString failure;
    double ours = 1e300;
    for (int run = 0; run < 5; ++run) { // the best of five, as the benchmark loops do
        clock.start();
        const Outcome<ExportCount> written = export_netscape_file(ours_file, *db, choices); // as the dialog writes it
        ours = std::min(ours, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        failure = written.message();
    }
    if (!failure.isEmpty()) {
        std::printf("goal export_html: failed (%s)\n", qPrintable(failure));
        return;
    }
    if (const qsizetype written = anchors_in(ours_file); written != 20000) {
        std::printf("goal export_html: failed (our file holds %lld of 20000 bookmarks)\n", static_cast<long long>(written));
        return;
    }
    const double floor = export_floor_ms(database, QFileInfo(ours_file).size());
    std::printf("goal export_html_floor: %.1f ms vs %.1f ms = %.2fx (target <= 1.5x; 20000 bookmarks in 50 categories, "
                "against reading the same rows with SQLite's C API and writing the same %lld bytes)\n",
                ours, floor, ours / floor, static_cast<long long>(QFileInfo(ours_file).size()));

    const QString buku = QStandardPaths::findExecutable(QStringLiteral("buku"));
    if (buku.isEmpty()) {
        std::printf("goal export_html: skipped (buku is not installed; scripts/deps --bench installs it)\n");
        return;
    }
    // buku holds the same 20,000 bookmarks (imported untimed), then exports them.
    QTemporaryDir home;
    QProcess fill;
    fill.setProcessEnvironment(buku_environment(home));
    fill.start(buku, {QStringLiteral("--nostdin"), QStringLiteral("--nc"), QStringLiteral("--tacit"), QStringLiteral("-i"),
                      ours_file});
    fill.closeWriteChannel();
    fill.waitForFinished(600000);
    QProcess process;
    process.setProcessEnvironment(buku_environment(home));
    const QString theirs_file = QDir(home.path()).filePath(QStringLiteral("export_buku.html"));
    clock.restart();
    process.start(buku, {QStringLiteral("--nostdin"), QStringLiteral("--nc"), QStringLiteral("--tacit"),
                         QStringLiteral("-e"), theirs_file});
    process.closeWriteChannel();
    process.waitForFinished(600000);
    const double theirs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (const qsizetype written = anchors_in(theirs_file); written != 20000) {
        std::printf("goal export_html: failed (buku's file holds %lld of 20000 bookmarks)\n", static_cast<long long>(written));
        return;
    }
    std::printf("goal export_html: %.1f ms vs %.1f ms = %.3fx (target <= 0.15x; 20000 bookmarks in 50 categories, "
                "against buku %s including its process start)\n",
                ours, theirs, ours / theirs, qPrintable(buku_version(buku)));
}

} // namespace

BENCHMARK(BM_load_html)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_gumbo_bare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sync)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto results = bench::run_all(argc, argv);
    bench::goal_ratio("read_html", results.ms("BM_load_html/iterations:5"), results.ms("BM_gumbo_bare/iterations:5"), 1.3,
                      "3 MB HTML file of 20000 bookmarks in 200 folders, against parsing it with gumbo alone");
    bench::goal_seconds("sync", results.ms("BM_sync/iterations:3"), 0.5,
                        "20000 new addresses from a Chromium file into a database of 20000");
    goal_import_vs_buku();
    goal_export_html();
    return 0;
}
