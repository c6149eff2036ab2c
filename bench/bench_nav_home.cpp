// What the first maximize costs in memory with the built-in navigation page:
// the resident growth of the process from before the slide-out until the page
// has been built, filled and painted.
#include "bench_common.h"

#include "core/shell/settings.h"
#include "core/store/db.h"
#include "ui/panels/panel_b.h"
#include "support/edge_window_probe.h"
#include "ui/window/edge_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPropertyAnimation>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace linkory;

namespace {

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Resident MiB: all of it, and the anonymous part (the rest is mapped files: the
// font files' pages that drawing new glyphs touches, and code).
std::pair<double, double> resident_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {-1, -1};
    double total = -1, anonymous = -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields.at(0) == "VmRSS:")
            total = fields.at(1).toDouble() / 1024.0;
        else if (fields.size() >= 2 && fields.at(0) == "RssAnon:")
            anonymous = fields.at(1).toDouble() / 1024.0;
    }
    return {total, anonymous};
}

// One start: the growth in MiB on stdout (all, anonymous). With "grid" the panel
// shows a category instead of the page, for comparison.
int measure_once(int argc, char** argv)
{
    QApplication app(argc, argv);
    Database db(bench::path_for("nav_home.db"));
    settings::set(db, Setting::StartMaximized, true);
    {
        // A user's bookmarks, some of them opened, so that the most opened row is there.
        const qint64 category = db.add_category(QStringLiteral("常用"));
        Database::Transaction tx(db);
        for (int i = 0; i < 200; ++i) {
            const std::optional<qint64> id = db.add_bookmark(category, QStringLiteral("网址 %1 Example").arg(i),
                                                             QStringLiteral("https://www.site%1.example.com/").arg(i));
            if (id && i % 10 == 0)
                db.touch_opened(*id);
        }
        tx.commit();
    }
    EdgeWindow window(db);
    const bool grid = argc > 2 && std::strcmp(argv[2], "grid") == 0;
    if (grid)
        window.panel_b()->show_category(db.list_categories().last().id);
    // As after a start: the warm-up has run before anyone can hover.
    settle(600);
    const auto [before, before_anonymous] = resident_mib();
    window.expand();
    QPropertyAnimation* slide = EdgeWindowProbe::animation(window);
    slide->setCurrentTime(slide->totalDuration());
    // The panel's own timer (300 ms after it shows) fills the page.
    settle(500);
    window.repaint();
    settle(50);
    const auto [after, after_anonymous] = resident_mib();
    if ((!window.panel_b()->nav_home && !grid) || window.panel_b()->nav_view)
        return 2;
    std::printf("%.3f %.3f\n", after - before, after_anonymous - before_anonymous);

    return 0;
}

} // namespace

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0)
        return measure_once(argc, argv);
    constexpr int starts = 5;
    std::vector<double> totals, anonymous, grid_totals;
    for (int run = 0; run < starts * 2; ++run) {
        const bool grid = run % 2 == 1;
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--once"), grid ? QStringLiteral("grid") : QString()});
        child.waitForFinished(120000);
        double total = 0, anon = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf", &total, &anon) != 2) {
            std::printf("goal nav_home_memory: failed (a measuring start ended with %d)\n", child.exitCode());
            return 0;
        }
        (grid ? grid_totals : totals).push_back(total);
        if (!grid)
            anonymous.push_back(anon);
    }
    std::printf("goal nav_home_memory: %.1f MiB (target <= 8 MiB; resident growth of the first maximize with the "
                "built-in navigation page, median of %d starts; %.1f MiB of it anonymous, the rest mapped font and "
                "code pages; the same maximize showing a category: %.1f MiB)\n",
                median(totals), starts, median(anonymous), median(grid_totals));
    return 0;
}
