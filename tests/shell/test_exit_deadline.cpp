// The deadline of the program's end: a process whose clean-up hangs after the
// store is closed ends at the deadline, never before the store is closed, and a
// clean-up that finishes in time ends normally with its own status.
#include "core/shell/exit_deadline.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <future>
#include <thread>

namespace {

const char* const CHILD = "LINKORY_EXIT_DEADLINE_CHILD";

[[noreturn]] void hang()
{
    std::promise<void> never;
    never.get_future().wait();
    std::abort();
}

// What the child process does, by name.
int run_child(const QByteArray& scenario)
{
    using namespace linkory;
    if (scenario == "hangs_after_close") {
        exit_deadline::arm(100, 7);
        exit_deadline::store_closed();
        hang();
    }
    if (scenario == "closes_after_deadline") {
        exit_deadline::arm(100, 7);
        // The store stays open past the deadline: the process must wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::printf("closing\n");
        std::fflush(stdout);
        exit_deadline::store_closed();
        hang();
    }
    if (scenario == "finishes_in_time") {
        exit_deadline::arm(60000, 7);
        exit_deadline::store_closed();
        return exit_deadline::finish(5);
    }
    if (scenario == "never_armed")
        return exit_deadline::finish(3);
    return 99;
}

} // namespace

class TestExitDeadline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ends_by_the_deadline_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("a wait after the store is closed") << QByteArray("hangs_after_close") << 7 << QByteArray();
        QTest::newRow("the store closed after the deadline")
            << QByteArray("closes_after_deadline") << 7 << QByteArray("closing\n");
        QTest::newRow("a clean-up in time") << QByteArray("finishes_in_time") << 5 << QByteArray();
        QTest::newRow("no quit asked") << QByteArray("never_armed") << 3 << QByteArray();
    }

    void ends_by_the_deadline()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QByteArray, output);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(CHILD), QString::fromLatin1(scenario));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // A hang is what this test looks for: a generous bound, not a speed goal.
        const bool ended = child.waitForFinished(20000);
        if (!ended)
            child.kill();
        QVERIFY2(ended, "the process did not end");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), status);
        QCOMPARE(child.readAllStandardOutput(), output);
    }
};

int main(int argc, char** argv)
{
    const QByteArray scenario = qgetenv(CHILD);
    if (!scenario.isEmpty())
        return run_child(scenario);
    QCoreApplication app(argc, argv);
    TestExitDeadline test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_exit_deadline.moc"
