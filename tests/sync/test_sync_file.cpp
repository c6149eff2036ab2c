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
                                           << QStringLiteral("每台电脑要填同一个备份口令");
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
        QTest::newRow("not base64") << QByteArray(BACKUP_PREFIX.toLatin1() + "!!!!") << QStringLiteral("口令")
                                    << QStringLiteral("同步文件格式不正确");
    }

    // The text is read event by event, not as a tree: whatever the text, that
    // reading says what reading the tree says (the same state or the same refusal).
    void text_reads_as_the_tree_does_data()
    {
        QTest::addColumn<QByteArray>("text");
        const json good = state_payload(sample());
        const auto row = [&](const json& payload) { return QByteArray::fromStdString(payload.dump()); };
        QTest::newRow("as written") << row(good);
        json reordered = json::object();
        for (auto it = good.crbegin(); it != good.crend(); ++it)
            reordered[it.key()] = it.value();
        reordered["extra"] = {{"nested", {1, {2, {3}}}}, {"bookmarks", "not these"}};
        QTest::newRow("keys in another order, unknown ones nested") << row(reordered);
        json twice = good;
        twice["bookmarks"].push_back(twice["bookmarks"][0]);
        QTest::newRow("a row twice") << row(twice);
        const std::pair<const char*, json> changes[] = {
            {"format", "other"}, {"format", 1}, {"version", "1"}, {"version", 2}, {"computer", "ABC"},
            {"clock", 1.5}, {"categories", json::object()}, {"tombstones", {1}}, {"favorites", {{"x"}}},
        };
        for (const auto& [key, value] : changes) {
            json changed = good;
            changed[key] = value;
            QTest::newRow(qPrintable(QStringLiteral("%1 = %2").arg(QLatin1String(key), QString::fromStdString(value.dump()))))
                << row(changed);
        }
        for (const char* key : {"categories", "format", "clock"}) {
            json without = good;
            without.erase(key);
            QTest::newRow(qPrintable(QStringLiteral("no %1").arg(QLatin1String(key)))) << row(without);
        }
        json bad_field = good;
        bad_field["bookmarks"][0][2] = {"nested"};
        QTest::newRow("a field that is an array") << row(bad_field);
        json bad_then_short = good;
        bad_then_short["categories"][0][0] = "x";
        bad_then_short["categories"].push_back({"short"});
        QTest::newRow("a bad field, then a short row") << row(bad_then_short);
        json bad_kind = good;
        bad_kind["tombstones"][0][0] = "other";
        QTest::newRow("a tombstone of no kind") << row(bad_kind);
        QTest::newRow("an array") << QByteArray("[1, 2]");
        QTest::newRow("a number") << QByteArray("5");
        QTest::newRow("not JSON") << QByteArray("{\"format\": ");
        QTest::newRow("too deep") << QByteArray(100, '[') + QByteArray(100, ']');
    }

    void text_reads_as_the_tree_does()
    {
        QFETCH(QByteArray, text);
        StateFile from_tree;
        const QString tree_message = message_of([&] { from_tree = state_from_payload(payload_from_plaintext(text)); });
        StateFile from_text;
        const QString text_message = message_of([&] { from_text = state_from_text(text); });
        QCOMPARE(text_message, tree_message);
        QCOMPARE(from_text.computer, from_tree.computer);
        QVERIFY(from_text.state == from_tree.state);
    }

    void refusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, passphrase);
        QFETCH(QString, message);
        const QString got = message_of([&] { decrypt_state(content, passphrase); });
        QVERIFY2(got.contains(message), qPrintable(got));
        // The backup string's words are not the sync's.
        QVERIFY2(!got.contains(QStringLiteral("导入字符串")), qPrintable(got));
    }
};

QTEST_GUILESS_MAIN(TestSyncFile)
#include "test_sync_file.moc"
