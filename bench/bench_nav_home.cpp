// What the first maximize costs in memory with the built-in navigation page:
// the resident growth of the process from before the slide-out until the page
// has been built, filled and painted.
#include "bench_common.h"

#include "core/shell/settings.h"
#include "core/store/db.h"
#include "ui/panels/panel_b.h"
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

double resident_mib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0 : -1;
}

// One start: the growth in MiB on stdout.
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
    // As after a start: the warm-up has run before anyone can hover.
    settle(600);
    const double before = resident_mib();
    window.expand();
    QPropertyAnimation* slide = window.animation();
    slide->setCurrentTime(slide->totalDuration());
    // The panel's own timer (300 ms after it shows) fills the page.
    settle(500);
    window.repaint();
    settle(50);
    const double after = resident_mib();
    if (!window.panel_b()->nav_home || window.panel_b()->nav_view)
        return 2;
    std::printf("%.3f\n", after - before);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0)
        return measure_once(argc, argv);
    constexpr int starts = 5;
    std::vector<double> growths;
    for (int run = 0; run < starts; ++run) {
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--once")});
        child.waitForFinished(120000);
        double growth = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lf", &growth) != 1) {
            std::printf("goal nav_home_memory: failed (a measuring start ended with %d)\n", child.exitCode());
            return 0;
        }
        growths.push_back(growth);
    }
    std::sort(growths.begin(), growths.end());
    std::printf("goal nav_home_memory: %.1f MiB (target <= 8 MiB; resident growth of the first maximize with the "
                "built-in navigation page, median of %d starts)\n",
                growths[growths.size() / 2], starts);
    return 0;
}
