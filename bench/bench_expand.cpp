// The first slide-out against the next ones: what the program leaves unbuilt at
// start-up must not make the first expansion slow.
#include "bench_common.h"

#include "core/store/db.h"
#include "support/edge_window_probe.h"
#include "ui/window/edge_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// From the hover's end (the button's activation) to the panel fully painted in
// its final place; the slide's own duration is skipped, it is the same every time.
double expand_ms(EdgeWindow& window)
{
    QElapsedTimer clock;
    clock.start();
    window.expand();
    QPropertyAnimation* slide = EdgeWindowProbe::animation(window);
    slide->setCurrentTime(slide->totalDuration());
    QApplication::processEvents();
    window.repaint();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    window.collapse();
    settle(50);
    return ms;
}

// Its own name, so that a profiler can be pointed at the first one alone.
[[gnu::noinline]] double first_expand_ms(EdgeWindow& window) { return expand_ms(window); }

// One start: the first slide-out and the median of the next nine, on stdout.
int measure_once(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    Database db(bench::path_for("expand.db"));
    {
        // A favourites panel with tiles to paint, as a user's would be.
        const qint64 category = db.add_category(QStringLiteral("常用"));
        Database::Transaction tx(db);
        for (int i = 0; i < 40; ++i) {
            const std::optional<qint64> id = db.add_bookmark(category, QStringLiteral("网址 %1 Example").arg(i),
                                                             QStringLiteral("https://www.site%1.example.com/").arg(i));
            if (id)
                db.add_favorite(*id);
        }
        tx.commit();
    }
    EdgeWindow window(db);
    // As after a start: the event loop runs for a moment before anyone can hover (500 ms).
    settle(400);
    const double first = first_expand_ms(window);
    std::vector<double> later;
    for (int i = 0; i < 9; ++i)
        later.push_back(expand_ms(window));
    std::sort(later.begin(), later.end());
    std::printf("%.3f %.3f\n", first, later[later.size() / 2]);
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0)
        return measure_once(argc, argv);
    // The first slide-out happens once per start: several starts, so that one busy moment decides nothing.
    constexpr int starts = 7;
    std::vector<double> firsts, seconds;
    for (int run = 0; run < starts; ++run) {
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--once")});
        child.waitForFinished(120000);
        double first = 0, second = 0;
        if (std::sscanf(child.readAllStandardOutput().constData(), "%lf %lf", &first, &second) != 2) {
            std::printf("goal first_expand: failed (a measuring start ended with %d)\n", child.exitCode());
            return 0;
        }
        firsts.push_back(first);
        seconds.push_back(second);
    }
    const double first = median(firsts);
    const double second = median(seconds);
    std::printf("goal first_expand: %.1f ms vs %.1f ms = %.2fx (target <= 1.3x; the favourites panel with 40 tiles, "
                "first slide-out after start against the later ones, median of %d starts)\n",
                first, second, first / second, starts);
    return 0;
}
