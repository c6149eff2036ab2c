// The state file: what goes out comes back, encrypted like a backup string;
// a wrong pass phrase, another program's file or a damaged one is a message.
#include "core/backup/backup_string.h"
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/sync_store.h"
#include "core/sync/sync_file.h"

#include "support/test_support.h"

#include <QTest>

using namespace linkory;
using namespace linkory::sync;
using json = nlohmann::ordered_json;

namespace {

StateFile sample()
{
    test::TempDatabase db;
    const qint64 locked = db->add_category(QStringLiteral("私密 & <b>"), KIND_LOCKED, QStringLiteral("pw"));
    const qint64 mark = *db->add_bookmark(locked, QStringLiteral("银行\u202e"), QStringLiteral("https://例子.测试/?q=手机"));
    db->add_favorite(mark);
    const qint64 gone = *db->add_bookmark(locked, QString(), QStringLiteral("https://gone.example/"));
    db->delete_bookmark(gone);
    return StateFile{sync_computer_id(*db), read_sync_state(*db)};
}

QString message_of(const std::function<void()>& work)
{
    try {
        work();
    } catch (const UserError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestSyncFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void round_trip()
    {
        const StateFile file = sample();
        QCOMPARE(file.state.bookmarks.size(), 1);
        QCOMPARE(file.state.deleted_bookmarks.size(), 1);
        const QByteArray sealed = encrypt_state(file, QStringLiteral("口令"));
        QVERIFY(sealed.startsWith(BACKUP_PREFIX.toLatin1()));
        // The server sees neither titles nor addresses.
        QVERIFY(!sealed.contains("gone.example"));
        const StateFile back = decrypt_state(sealed, QStringLiteral("口令"));
        QCOMPARE(back.computer, file.computer);
        QVERIFY(back.state == file.state);
        QCOMPARE(state_digest(back), state_digest(file));
        QCOMPARE(computer_of_state_file(state_file_name(file.computer)), file.computer);
    }

    void text_is_the_payload_written_directly()
    {
        StateFile file = sample();
        // Texts JSON must escape, and texts it must not touch.
        BookmarkRecord r = file.state.bookmarks.cbegin().value();
        r.uid = QStringLiteral("0123456789abcdef0123456789abcdef");
        r.title = QStringLiteral("引号\" 反斜杠\\ 控制\x01\t\n 零\u0000 方向\u202e 表情\U0001F600 </script>");
        r.url = QStringLiteral("https://例子.测试/?a=1&b=\"2\"");
        file.state.bookmarks.insert(r.uid, r);
        const QByteArray text = state_text(file);
        QVERIFY(json::parse(text.constData(), text.constData() + text.size()) == state_payload(file));
        const StateFile back = decrypt_state(encrypt_state(file, QStringLiteral("口令")), QStringLiteral("口令"));
        QVERIFY(back.state == file.state);
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("message");
        const StateFile file = sample();
        QTest::newRow("wrong pass phrase") << encrypt_state(file, QStringLiteral("口令")) << QStringLiteral("别的")
                                           << QStringLiteral("口令错误");
        QTest::newRow("a backup, not a state file")
            << encrypt_payload(json{{"categories", json::array()}, {"bookmarks", json::array()}}, QStringLiteral("口令"))
                   .toLatin1()
            << QStringLiteral("口令") << QStringLiteral("这不是本程序的同步文件");
        QTest::newRow("some other file") << QByteArray("<html>not here</html>") << QStringLiteral("口令")
                                         << QStringLiteral("这不是本程序的同步文件");
        json newer = state_payload(file);
        newer["version"] = 2;
        QTest::newRow("newer format") << encrypt_payload(newer, QStringLiteral("口令")).toLatin1()
                                      << QStringLiteral("口令") << QStringLiteral("更新版本");
        json bad_id = state_payload(file);
        bad_id["bookmarks"][0][0] = "../../etc";
        QTest::newRow("bad id") << encrypt_payload(bad_id, QStringLiteral("口令")).toLatin1() << QStringLiteral("口令")
                                << QStringLiteral("已损坏");
        json short_row = state_payload(file);
        short_row["categories"][0].erase(short_row["categories"][0].size() - 1);
        QTest::newRow("short row") << encrypt_payload(short_row, QStringLiteral("口令")).toLatin1()
                                   << QStringLiteral("口令") << QStringLiteral("已损坏");
        json wrong_type = state_payload(file);
        wrong_type["bookmarks"][0][7] = "soon";
        QTest::newRow("wrong type") << encrypt_payload(wrong_type, QStringLiteral("口令")).toLatin1()
                                    << QStringLiteral("口令") << QStringLiteral("已损坏");
        json padded = state_payload(file);
        padded["bookmarks"][0][3] = " https://x.example/";
        QTest::newRow("untrimmed address") << encrypt_payload(padded, QStringLiteral("口令")).toLatin1()
                                           << QStringLiteral("口令") << QStringLiteral("已损坏");
        QByteArray cut = encrypt_state(file, QStringLiteral("口令"));
        cut.chop(cut.size() / 3 / 4 * 4); // still Base64, no longer whole
        QTest::newRow("cut off") << cut << QStringLiteral("口令") << QStringLiteral("口令错误");
    }

    void refusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, passphrase);
        QFETCH(QString, message);
        const QString got = message_of([&] { decrypt_state(content, passphrase); });
        QVERIFY2(got.contains(message), qPrintable(got));
    }
};

QTEST_GUILESS_MAIN(TestSyncFile)
#include "test_sync_file.moc"
