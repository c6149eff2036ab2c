// The encrypted backup string.
#include "core/backup/backup_string.h"
#include "core/backup/crypto.h"
#include "core/shell/errors.h"

#include "support/test_support.h"

#include <QTest>

using namespace linkory;
using json = nlohmann::ordered_json;
using test::s;

namespace {

// The payload mixes what a round trip could lose: key order, null fields, an empty array, and a
// title with Chinese text and typographic quotes.
json sample_payload()
{
    json payload = json::object();
    payload["app"] = "Linkory";
    payload["version"] = 1;
    payload["exported_at"] = "2026-12-15 10:00:00";
    payload["columns"] = 2;
    payload["categories"] = json::array({json{{"id", 1}, {"name", "默认分类"}, {"kind", 0}, {"pwd_hash", nullptr},
                                              {"pwd_salt", nullptr}, {"sort", 0}}});
    payload["bookmarks"] = json::array({json{{"id", 3}, {"category_id", 1}, {"title", "知乎 “问答”"},
                                             {"url", "https://www.zhihu.com/"}, {"hidden_flag", 0}, {"sort", 0}}});
    payload["favorites"] = json::array();
    return payload;
}

// Builds a string the way the format describes it, around any plaintext.
QString seal(const QByteArray& plaintext, const QString& password, int extra_bytes = -1)
{
    // The layout is 16 bytes of salt, 12 of nonce, then the sealed text, all in base64 behind the
    // prefix.
    const QByteArray salt = crypto::random_bytes(16);
    const QByteArray nonce = crypto::random_bytes(12);
    QByteArray body = salt + nonce;
    // From 0 up, that many random bytes stand in for the sealed text; plaintext and password are
    // then unused. This gives strings of an exact length, such as 28 bytes for 0.
    if (extra_bytes >= 0) {
        body += crypto::random_bytes(extra_bytes);
    } else {
        const QByteArray key = crypto::pbkdf2_sha256(password.toUtf8(), salt, BACKUP_ITERATIONS, 32);
        body += crypto::aes256gcm_encrypt(key, nonce, plaintext);
    }
    return QStringLiteral("LKR1:") + QString::fromLatin1(body.toBase64());
}

// Returns the message of the UserError, or a marker that equals none of the expected messages if
// decryption succeeds. Other exceptions are not caught, so a failure of another kind cannot pass
// as an expected one.
QString failure_of(const QString& token, const QString& password)
{
    try {
        decrypt_payload(token, password);
    } catch (const UserError& error) {
        return error.message();
    }
    return QStringLiteral("<decrypted>");
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestBackupString : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The decrypted text becomes a tree by recursion: deep nesting is refused
    // before it, even on a small stack.
    void deeply_nested_payload_is_refused()
    {
        const QByteArray deep = "{\"categories\": " + QByteArray("[").repeated(100000) + QByteArray("]").repeated(100000) + "}";
        bool refused = false;
        // The result leaves the lambda through `refused`, because a QVERIFY() inside would return
        // only from the lambda.
        test::run_with_stack(256 * 1024, [&]() {
            try {
                payload_from_plaintext(deep);
            } catch (const UserError& error) {
                refused = error.message() == QStringLiteral("解密后的内容不是有效的备份数据");
            }
        });
        QVERIFY(refused);
        // The counterpart: 20 levels must still be accepted, so refusing all nested arrays would
        // not pass.
        const QByteArray shallow = "{\"categories\": " + QByteArray("[").repeated(20) + QByteArray("]").repeated(20) + "}";
        QVERIFY(payload_from_plaintext(shallow).is_object());
    }

    void round_trip_keeps_everything()
    {
        const json payload = sample_payload();
        // The pass phrase ends in a blank on purpose; the last check leaves it out and expects a
        // failure.
        const QString first = encrypt_payload(payload, s("口令 "));
        const QString second = encrypt_payload(payload, s("口令 "));
        QVERIFY(first.startsWith(s("LKR1:")));
        // Same payload and pass phrase, yet different strings, since salt and nonce are drawn
        // anew.
        QVERIFY(first != second);
        QVERIFY(!first.contains(QLatin1Char('\n')));
        QCOMPARE_JSON(decrypt_payload(first, s("口令 ")), payload);
        QCOMPARE_JSON(decrypt_payload(second, s("口令 ")), payload);
        // 44 bytes of salt, nonce and tag around the plaintext.
        const QByteArray decoded = QByteArray::fromBase64(first.mid(5).toLatin1());
        // That is 16 + 12 + 16; GCM does not pad, so the sealed text is exactly as long as the
        // plaintext.
        QCOMPARE(decoded.size(), payload_text(payload).size() + 44);
        QCOMPARE(failure_of(first, s("口令")), s("口令错误，或导入字符串已损坏")); // not trimmed
    }

    void plaintext_form()
    {
        const QByteArray text = payload_text(sample_payload());
        // Fixes the exact text: keys in insertion order, one blank of indentation per level,
        // Chinese letters written as they are, and an empty array on one line.
        QVERIFY(text.startsWith("{\n \"app\": \"Linkory\",\n \"version\": 1,"));
        QVERIFY(text.contains("\"title\": \"知乎 “问答”\""));
        QVERIFY(text.contains("\n  {\n   \"id\": 1,"));
        QVERIFY(text.contains("\"favorites\": []"));
    }

    // Reads a stored string instead of encrypting one here. A change made to encryption and
    // decryption alike would still pass the round trip but fail on this string.
    void independent_vector_decrypts()
    {
        const QString token = QString::fromUtf8(test::read_file(test::fixture(s("backup_vector_string.txt"))));
        QString passphrase = QString::fromUtf8(test::read_file(test::fixture(s("backup_vector_passphrase.txt"))));
        // Cuts only at the line break; trimming would also take the final blank, which belongs to
        // the pass phrase.
        passphrase = passphrase.left(passphrase.indexOf(QLatin1Char('\n')));
        QVERIFY(passphrase.endsWith(QLatin1Char(' ')));
        const json expected = json::parse(test::read_file(test::fixture(s("backup_vector_payload.json"))).toStdString());
        const json payload = decrypt_payload(token, passphrase);
        QCOMPARE_JSON(payload, expected);
        // Collected as a list, so the order of the keys counts too.
        QStringList keys;
        for (const auto& item : payload.items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys, test::strings({"app", "version", "exported_at", "columns", "categories", "bookmarks", "favorites"}));
    }

    void only_sync_reuses_a_derived_key()
    {
        // Base64 of salt (16 bytes), then nonce (12): letters 0-20 are salt only, 22-36 nonce only.
        const auto salt_of = [](const QByteArray& sealed) { return sealed.mid(BACKUP_PREFIX.size(), 21); };
        // Letter 21 holds the last two bits of the salt and the first four of the nonce, and
        // letter 37 mixes the end of the nonce with the sealed text, so neither is compared.
        const auto nonce_of = [](const QByteArray& sealed) { return sealed.mid(BACKUP_PREFIX.size() + 22, 15); };
        const QString password = s("同一个口令");
        const json payload = sample_payload();
        const QByteArray one = encrypt_payload_text(payload_text(payload), password);
        const QByteArray two = encrypt_payload_text(payload_text(payload), password);
        QVERIFY(salt_of(one) != salt_of(two)); // backups: a salt of their own every time
        const QByteArray three = encrypt_payload_text(payload_text(payload), password, KeyReuse::Yes);
        const QByteArray four = encrypt_payload_text(payload_text(payload), password, KeyReuse::Yes);
        QCOMPARE(salt_of(three), salt_of(four)); // sync: the key derived before
        // AES-GCM loses its protection if a nonce repeats under one key, so a reused key makes a
        // new nonce essential.
        QVERIFY(nonce_of(three) != nonce_of(four)); // but never the same nonce
        QCOMPARE_JSON(decrypt_payload(QString::fromLatin1(four), password), payload);
        QCOMPARE_JSON(decrypt_payload(QString::fromLatin1(three), password, KeyReuse::Yes), payload);
        // Another pass phrase finds no key of the first.
        QVERIFY(salt_of(encrypt_payload_text(payload_text(payload), s("别的"), KeyReuse::Yes)) != salt_of(three));
    }

    void pasted_forms_decrypt_data()
    {
        QTest::addColumn<QString>("form"); // how the user pasted it
        QTest::newRow("without prefix") << s("strip");
        QTest::newRow("blanks and line breaks") << s("spaces");
        QTest::newRow("full-width space and tabs") << s("unicode");
        QTest::newRow("surrounded by white space") << s("around");
    }

    void pasted_forms_decrypt()
    {
        QFETCH(QString, form);
        const json payload = sample_payload();
        const QString token = encrypt_payload(payload, s("pw"));
        QString pasted = token;
        if (form == s("strip")) {
            pasted = token.mid(5);
        } else if (form == s("spaces")) {
            // Goes from the end to the front, so that an insertion does not shift the places still
            // to come, and stops before the prefix. The odd step of 13 alternates between blanks
            // and line breaks.
            for (int i = static_cast<int>(pasted.size()) - 7; i > 6; i -= 13)
                pasted.insert(i, i % 2 ? s(" ") : s("\r\n"));
        } else if (form == s("unicode")) {
            // U+3000 is the full-width space; the next insertion adds a tab, a no-break space and
            // a line separator.
            pasted.insert(20, QChar(0x3000));
            pasted.insert(30, s("\t\u00A0\u2028"));
        } else {
            pasted = s(" \n\t") + token + s("\u3000 \n");
        }
        QCOMPARE_JSON(decrypt_payload(pasted, s("pw")), payload);
    }

    void failures_in_their_order_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // Most rows are derived from this one valid string, so each differs from it in a single
        // respect.
        const QString good = encrypt_payload(sample_payload(), s("pw"));
        const QString base64 = good.mid(5);
        // The text is invalid as well, so the expected message shows that the pass phrase is
        // checked first.
        QTest::newRow("empty pass phrase first") << s("garbage") << QString() << s("导入口令不能为空");
        QTest::newRow("empty text") << s(" \n ") << s("pw") << s("导入字符串为空");
        QTest::newRow("prefix alone") << s("LKR1:") << s("pw") << s("导入字符串为空");
        QTest::newRow("url-safe minus") << s("LKR1:") + QString(base64).replace(4, 1, QLatin1Char('-')) << s("pw")
                                        << s("导入字符串格式不正确（不是有效的 base64）");
        QTest::newRow("url-safe underscore") << QString(base64).replace(8, 1, QLatin1Char('_')) << s("pw")
                                             << s("导入字符串格式不正确（不是有效的 base64）");
        QTest::newRow("prefix in other case") << s("lkr1:") + base64 << s("pw")
                                              << s("导入字符串格式不正确（不是有效的 base64）");
        // One character short, the length is no longer a multiple of four.
        QTest::newRow("bad padding") << base64.left(base64.size() - 1) << s("pw")
                                     << s("导入字符串格式不正确（不是有效的 base64）");
        // Eight characters are put in front, which keeps the length a multiple of four: only the
        // padding sign in the middle is wrong.
        QTest::newRow("padding inside") << s("AAAA=AAA") + base64 << s("pw")
                                        << s("导入字符串格式不正确（不是有效的 base64）");
        QTest::newRow("chinese letters") << s("备份") + base64 << s("pw")
                                         << s("导入字符串格式不正确（不是有效的 base64）");
        // Salt and nonce alone count as cut off. One byte more passes the length check and fails
        // in decryption, with the same message as a wrong pass phrase.
        QTest::newRow("28 bytes") << seal({}, s("pw"), 0) << s("pw") << s("导入字符串长度不足，可能被截断");
        QTest::newRow("29 bytes") << seal({}, s("pw"), 1) << s("pw") << s("口令错误，或导入字符串已损坏");
        QTest::newRow("44 bytes") << seal({}, s("pw"), 16) << s("pw") << s("口令错误，或导入字符串已损坏");
        QTest::newRow("wrong pass phrase") << good << s("PW") << s("口令错误，或导入字符串已损坏");
        QString changed = good;
        // Swapping A and B ensures a real change. Index 40 is letter 35 after the prefix, which
        // lies in byte 26, part of the nonce.
        changed[40] = changed[40] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QTest::newRow("one changed character") << changed << s("pw") << s("口令错误，或导入字符串已损坏");
        // From here on the strings are sealed with the right pass phrase, so decryption succeeds
        // and the content itself is refused.
        QTest::newRow("not json") << seal("{not json", s("pw")) << s("pw") << s("解密后的内容不是有效的备份数据");
        // The byte 0xFF occurs nowhere in valid UTF-8.
        QTest::newRow("not utf-8") << seal("{\"categories\": \"\xff\"}", s("pw")) << s("pw")
                                   << s("解密后的内容不是有效的备份数据");
        // Valid JSON of the wrong form has a message of its own, apart from text that cannot be
        // parsed.
        QTest::newRow("array") << seal("[1, 2]", s("pw")) << s("pw") << s("这不是本程序的备份数据");
        QTest::newRow("object without categories") << seal("{\"app\": \"Linkory\"}", s("pw")) << s("pw")
                                                   << s("这不是本程序的备份数据");
    }

    void failures_in_their_order()
    {
        QFETCH(QString, token);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QCOMPARE(failure_of(token, password), message);
    }

    void empty_export_pass_phrase_fails()
    {
        // Export refuses an empty pass phrase just as import does; the macro fails if nothing is
        // thrown.
        QVERIFY_THROWS_EXCEPTION(UserError, encrypt_payload(sample_payload(), QString()));
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestBackupString)
#include "test_backup_string.moc"
