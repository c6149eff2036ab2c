// A process killed in the middle of a big write leaves the database intact and
// exactly as before or as after the write, never in between.
#include "core/shell/config.h"
#include "core/store/db.h"

#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlRecord>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

using namespace linkory;
using test::s;

namespace {

constexpr int BOOKMARKS = 20000;

// Everything a user would miss, without the time stamps of the write itself.
QByteArray fingerprint(const QString& path, QString* integrity)
{
    const QString name = s("fingerprint");
    QByteArray digest;
    {
        QSqlDatabase conn = QSqlDatabase::addDatabase(s("QSQLITE"), name);
        conn.setDatabaseName(path);
        if (!conn.open())
            return {};
        QSqlQuery check(conn);
        check.exec(s("PRAGMA integrity_check"));
        *integrity = check.next() ? check.value(0).toString() : s("no answer");
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const char* sql : {"SELECT id, name, kind, pwd_hash, pwd_salt, sort FROM categories ORDER BY id",
                                "SELECT id, category_id, title, url, hidden_flag, sort, last_open_at FROM bookmarks ORDER BY id",
                                "SELECT slot, bookmark_id FROM favorites ORDER BY slot",
                                "SELECT key, value FROM settings ORDER BY key"}) {
            QSqlQuery query(conn);
            query.exec(QString::fromLatin1(sql));
            while (query.next()) {
                for (int i = 0; i < query.record().count(); ++i)
                    hash.addData(query.value(i).toString().toUtf8() + '\x1f');
                hash.addData("\x1e");
            }
        }
        digest = hash.result();
        conn.close();
    }
    QSqlDatabase::removeDatabase(name);
    return digest;
}

void copy_database(const QString& from, const QString& to)
{
    for (const QString& suffix : {QString(), s("-wal"), s("-shm")}) {
        QFile::remove(to + suffix);
        if (QFile::exists(from + suffix))
            QVERIFY(QFile::copy(from + suffix, to + suffix));
    }
}

} // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_base;
    QString m_payload;
    QString m_bookmarks;
    qint64 m_category = 0;

private Q_SLOTS:
    void initTestCase()
    {
        m_base = m_dir.filePath(s("base.db"));
        {
            Database db(m_base);
            m_category = db.add_category(s("已有"), KIND_HIDDEN, s("pw"));
            for (int i = 0; i < 30; ++i) {
                const qint64 id = *db.add_bookmark(m_category, s("旧 %1").arg(i), s("https://old%1.example/").arg(i));
                if (i % 5 == 0)
                    db.add_favorite(id);
            }
        }
        Payload payload = Payload::object();
        payload["app"] = "Linkory";
        payload["categories"] = Payload::array();
        for (int c = 0; c < 20; ++c)
            payload["categories"].push_back({{"id", c + 1}, {"name", "分类 " + std::to_string(c)}, {"kind", 0}, {"sort", c}});
        payload["bookmarks"] = Payload::array();
        payload["favorites"] = Payload::array();
        for (int i = 0; i < BOOKMARKS; ++i) {
            payload["bookmarks"].push_back({{"id", i + 1},
                                            {"category_id", i % 20 + 1},
                                            {"title", "网址 " + std::to_string(i)},
                                            {"url", "https://n" + std::to_string(i) + ".example/"},
                                            {"sort", i}});
            if (i % 1000 == 0)
                payload["favorites"].push_back({{"bookmark_id", i + 1}, {"slot", i / 1000}});
        }
        m_payload = m_dir.filePath(s("payload.json"));
        test::write_file(m_payload, QByteArray::fromStdString(payload.dump()));

        QByteArray chromium = "{\"roots\": {\"bookmark_bar\": {\"type\": \"folder\", \"name\": \"b\", \"children\": [";
        for (int i = 0; i < BOOKMARKS; ++i)
            chromium += (i ? "," : "") + QByteArray("{\"type\": \"url\", \"name\": \"s\", \"url\": \"https://s") +
                        QByteArray::number(i) + ".example/\"}";
        chromium += "]}}}";
        m_bookmarks = m_dir.filePath(s("Bookmarks"));
        test::write_file(m_bookmarks, chromium);
    }

    void killed_writes_are_all_or_nothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("restore by merging") << QStringList{s("merge"), s("<payload>")};
        QTest::newRow("restore by replacing") << QStringList{s("replace"), s("<payload>")};
        QTest::newRow("sync run") << QStringList{s("sync"), s("<bookmarks>"), s("<category>")};
    }

    void killed_writes_are_all_or_nothing()
    {
        QFETCH(QStringList, args);
        for (QString& arg : args) {
            arg.replace(s("<payload>"), m_payload);
            arg.replace(s("<bookmarks>"), m_bookmarks);
            arg.replace(s("<category>"), QString::number(m_category));
        }
        QString integrity;
        const QByteArray before = fingerprint(m_base, &integrity);
        QCOMPARE(integrity, s("ok"));

        // The state after the write, and how long the write takes.
        const QString reference = m_dir.filePath(s("reference.db"));
        copy_database(m_base, reference);
        QProcess whole;
        QElapsedTimer clock;
        whole.start(QStringLiteral(LINKORY_CRASH_CHILD), QStringList{reference} + args);
        QVERIFY(whole.waitForReadyRead(30000));
        clock.start();
        QVERIFY(whole.waitForFinished(60000));
        const qint64 duration = std::max<qint64>(clock.elapsed(), 5);
        QCOMPARE(whole.exitCode(), 0);
        const QByteArray after = fingerprint(reference, &integrity);
        QCOMPARE(integrity, s("ok"));
        QVERIFY(after != before);

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        int saw_before = 0;
        int saw_after = 0;
        for (int trial = 0; trial < 4; ++trial) {
            const QString path = m_dir.filePath(s("trial.db"));
            copy_database(m_base, path);
            QProcess child;
            child.start(QStringLiteral(LINKORY_CRASH_CHILD), QStringList{path} + args);
            QVERIFY(child.waitForReadyRead(30000)); // "start": the write begins now
            const int delay = static_cast<int>(random.bounded(static_cast<quint32>(duration * 12 / 10 + 1)));
            QTest::qWait(delay);
            // Never kill(0): a child that already ended has no pid, and 0 is our own process group.
            const qint64 pid = child.processId();
            if (pid > 0 && child.state() == QProcess::Running) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                QVERIFY(child.waitForFinished(10000));
            }
            const QByteArray got = fingerprint(path, &integrity);
            QVERIFY2(integrity == s("ok"), qPrintable(s("seed %1, delay %2 ms: %3").arg(seed).arg(delay).arg(integrity)));
            QVERIFY2(got == before || got == after, qPrintable(s("seed %1, delay %2 ms: a state in between").arg(seed).arg(delay)));
            (got == before ? saw_before : saw_after)++;
            // And the program opens it as usual.
            Database reopened(path);
            QVERIFY(reopened.list_categories().size() > 0);
        }
        qInfo("seed %u: %d kills before the commit, %d after", seed, saw_before, saw_after);
    }
};

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "test_crash_safety.moc"
