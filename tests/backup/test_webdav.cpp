// WebDAV backups: the multistatus reader, names and addresses, the whole round
// trip against real servers started on 127.0.0.1 (Apache httpd with mod_dav,
// rclone), hostile replies from a small loopback server, the automatic
// schedule and the command line.
#include "core/backup/backup_string.h"
#include "core/backup/webdav_auth.h"
#include "core/backup/webdav_backup.h"
#include "core/backup/webdav_cli.h"
#include "core/backup/webdav_scheduler.h"
#include "core/backup/webdav_xml.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/secrets.h"
#include "core/store/db.h"

#include "support/dav_servers.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace linkory;
using test::DavServer;
using test::HostileServer;
using test::s;

namespace {

const QString PASSPHRASE = s("备份口令-Ωmega 9");

// Runs one operation of `session` to its end.
WebDavOutcome wait_for(const std::function<void(WebDavSession::Done)>& start, int timeout_ms = 30000)
{
    std::optional<WebDavOutcome> result;
    start([&result](const WebDavOutcome& outcome) { result = outcome; });
    if (!QTest::qWaitFor([&result]() { return result.has_value(); }, timeout_ms))
        qFatal("a WebDAV operation did not end");
    return *result;
}

DavTarget target_for(const QString& url, const QString& user, const QString& password, DavTimeouts timeouts = {})
{
    QString error;
    const std::optional<QUrl> folder = webdav_folder_url(url, &error);
    if (!folder)
        qFatal("bad test address");
    return DavTarget{*folder, user, password, timeouts, {}};
}

// A collection with one of each thing a backup must carry.
void fill(Database& db)
{
    const qint64 normal = db.add_category(s("工作 资料"));
    const qint64 locked = db.add_category(s("银行"), KIND_LOCKED, s("分类密码"));
    const qint64 hidden = db.add_category(s("私密"), KIND_HIDDEN, s("hidden-pw"));
    const qint64 a = *db.add_bookmark(normal, s("文档"), s("https://docs.example.cn/路径?q=1"));
    db.add_bookmark(locked, s("网银"), s("https://bank.example/"));
    const qint64 h = *db.add_bookmark(hidden, s("日记"), s("https://diary.example/"));
    db.set_hidden_flag(h, true);
    db.add_favorite(a);
}

QStringList urls_of(Database& db)
{
    QStringList urls;
    for (const Category& category : db.list_categories()) {
        for (const Bookmark& bookmark : db.list_bookmarks(category.id))
            urls << category.name + s(" ") + bookmark.url;
    }
    urls.sort();
    return urls;
}

void store_settings(Database& db, const QString& url, const QString& user, const QString& password,
                    const QString& passphrase, const QString& keep = s("30"), const QString& interval = s("0"))
{
    db.set_setting(s("webdav_url"), url);
    db.set_setting(s("webdav_user"), user);
    db.set_setting(s("webdav_password"), password.isEmpty() ? QString() : protect_secret(password).value());
    db.set_setting(s("webdav_passphrase"), passphrase.isEmpty() ? QString() : protect_secret(passphrase).value());
    db.set_setting(s("webdav_keep"), keep);
    db.set_setting(s("webdav_interval_min"), interval);
}

QStringList files_in(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The program itself with `arguments`, on the data directory `data`.
int run_program(const QString& data, const QStringList& arguments, QByteArray* out, QByteArray* err)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(s("LINKORY_DATA_DIR"), data);
    env.remove(s("DISPLAY"));
    env.remove(s("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.start(s(LINKORY_EXECUTABLE), arguments);
    process.waitForFinished(60000);
    *out = process.readAllStandardOutput();
    *err = process.readAllStandardError();
    return process.exitCode();
}

bool age_file(const QString& path, const QDateTime& when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

QString summary(const QList<DavResource>& resources)
{
    QStringList parts;
    for (const DavResource& r : resources)
        parts << QStringLiteral("%1|%2|%3").arg(r.href, r.collection ? s("c") : s("-")).arg(r.size);
    return parts.join(QLatin1Char(';'));
}

QByteArray multistatus_of(const QStringList& names)
{
    QByteArray xml = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/f/</d:href>"
                     "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                     "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    for (const QString& name : names) {
        xml += "<d:response><d:href>/f/" + QUrl::toPercentEncoding(name) +
               "</d:href><d:propstat><d:prop><d:resourcetype/><d:getcontentlength>10</d:getcontentlength></d:prop>"
               "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    return xml + "</d:multistatus>";
}

} // namespace

class TestWebDav : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QMap<QString, std::shared_ptr<DavServer>> m_servers;
    QMap<QString, QString> m_missing;

    // Started the first time a test asks for it, then kept for the others.
    DavServer* server(const QString& name)
    {
        if (!m_servers.contains(name) && !m_missing.contains(name)) {
            static const QMap<QString, DavServer::Kind> kinds = {
                {s("apache"), DavServer::Kind::Apache},         {s("apache-digest"), DavServer::Kind::ApacheDigest},
                {s("apache-tls"), DavServer::Kind::ApacheTls},   {s("lighttpd"), DavServer::Kind::Lighttpd},
                {s("rclone"), DavServer::Kind::Rclone}};
            QString why;
            std::unique_ptr<DavServer> started = DavServer::start(kinds.value(name), &why);
            if (started)
                m_servers.insert(name, std::move(started));
            else
                m_missing.insert(name, why);
        }
        DavServer* found = m_servers.value(name).get();
        if (!found)
            qWarning("%s", qPrintable(m_missing.value(name)));
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Secrets are sealed with a key of this test's own; the log goes where the test reads it.
        qputenv("XDG_CONFIG_HOME", QByteArray(m_home.path().toUtf8() + "/config"));
        QVERIFY(log::setup(m_home.path() + s("/linkory.log")));
    }

    void cleanupTestCase()
    {
        m_servers.clear();
        log::shutdown();
        // Neither the account password nor the pass phrase ever reaches the log.
        const QByteArray text = test::read_file(m_home.path() + s("/linkory.log"));
        QVERIFY(!text.isEmpty());
        for (const QString& secret : {PASSPHRASE, s("dav-密码-1"), s("wrong-password")})
            QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(secret));
    }

    // ---- the multistatus reader ----
    void multistatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "refused" when no list comes back
        QTest::newRow("Apache: prefix per element") << QByteArray(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">"
            "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\"><D:href>/a%20b/</D:href>"
            "<D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
            "<D:response xmlns:lp1=\"DAV:\"><D:href>/a%20b/x.lkr</D:href><D:propstat><D:prop><lp1:resourcetype/>"
            "<lp1:getcontentlength>3</lp1:getcontentlength><lp2:executable xmlns:lp2=\"x\">F</lp2:executable>"
            "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>")
                                                      << s("/a%20b/|c|-1;/a%20b/x.lkr|-|3");
        QTest::newRow("default namespace, whole addresses")
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>https://h.example/d/%E5%A4%87.lkr</href>"
                          "<propstat><prop><getcontentlength> 12 </getcontentlength>"
                          "<getlastmodified>Tue, 15 Dec 2026 16:49:14 GMT</getlastmodified></prop>"
                          "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
            << s("https://h.example/d/%E5%A4%87.lkr|-|12");
        QTest::newRow("a propstat of 404 adds nothing")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/f</d:href>"
                          "<d:propstat><d:prop><d:getcontentlength>9</d:getcontentlength>"
                          "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                          "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>")
            << s("/f|-|-1");
        QTest::newRow("a response that reports its resource missing")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/gone</d:href>"
                          "<d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
                          "<d:response><d:href>/here</d:href></d:response></d:multistatus>")
            << s("/here|-|-1");
        QTest::newRow("elements of another namespace are not DAV's")
            << QByteArray("<x:multistatus xmlns:x=\"urn:other\"><x:response><x:href>/a</x:href></x:response>"
                          "</x:multistatus>")
            << s("refused");
        QTest::newRow("no namespace at all") << QByteArray("<multistatus><response><href>/a</href></response></multistatus>")
                                             << s("refused");
        QTest::newRow("an HTML page") << QByteArray("<html><body>Index of /</body></html>") << s("refused");
        QTest::newRow("cut off") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:hr")
                                 << s("refused");
        QTest::newRow("empty") << QByteArray() << s("refused");
        QTest::newRow("negative and absurd lengths")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:href><d:propstat><d:prop>"
                          "<d:getcontentlength>-5</d:getcontentlength></d:prop></d:propstat></d:response>"
                          "<d:response><d:href>/b</d:href><d:propstat><d:prop><d:getcontentlength>"
                          "99999999999999999999999</d:getcontentlength></d:prop></d:propstat></d:response>"
                          "</d:multistatus>")
            << s("/a|-|-1;/b|-|-1");
        // Entities that grow without end stop at Qt's expansion limit.
        QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY l0 \"hahahahahahahahahaha\">";
        for (int i = 1; i < 10; ++i)
            laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" + QByteArray("&l").append(QByteArray::number(i - 1)).append(';').repeated(10) + "\">";
        laughs += "]><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&l9;</d:href></d:response></d:multistatus>";
        QTest::newRow("billion laughs") << laughs << s("refused");
        QTest::newRow("an outside entity is never read")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a&x;</d:href></d:response>"
                          "</d:multistatus>")
            << s("/a|-|-1");
        QByteArray deep = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/deep</d:href><d:propstat><d:prop>";
        deep += QByteArray("<x>").repeated(20000) + QByteArray("</x>").repeated(20000);
        deep += "<d:getcontentlength>7</d:getcontentlength></d:prop></d:propstat></d:response></d:multistatus>";
        QTest::newRow("deep unknown properties") << deep << s("/deep|-|7");
        QByteArray many = "<d:multistatus xmlns:d=\"DAV:\">";
        many += QByteArray("<d:response><d:href>/a</d:href></d:response>").repeated(DAV_MAX_RESOURCES + 1);
        QByteArray attributes = "<d:multistatus xmlns:d=\"DAV:\"><d:response";
        for (int i = 0; i < 200000; ++i)
            attributes += " a" + QByteArray::number(i) + "=\"\"";
        attributes += "><d:href>/a</d:href></d:response></d:multistatus>";
        QTest::newRow("an element with 200,000 attributes") << attributes << s("refused");
        QTest::newRow("a few attributes are fine")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response a=\"1\" b='>' c=\"/\"><d:href>/a</d:href>"
                          "</d:response></d:multistatus>")
            << s("/a|-|-1");
        QTest::newRow("a million elements never closed")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\">") + QByteArray("<x>").repeated(1000000) << s("refused");
        QByteArray spaces = "<d:multistatus xmlns:d=\"DAV:\">";
        for (int i = 0; i < 5000; ++i)
            spaces += "<x xmlns:n" + QByteArray::number(i) + "=\"urn:" + QByteArray::number(i) + "\">";
        QTest::newRow("namespaces piled up") << spaces << s("refused");
        QTest::newRow("more resources than any folder of ours")
            << many + "</d:multistatus>" << s("refused");
    }

    void multistatus()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        const std::optional<QList<DavResource>> resources = parse_multistatus(body);
        QCOMPARE(resources ? summary(*resources) : s("refused"), expected);
    }

    void last_modified_is_read()
    {
        const auto resources = parse_multistatus(
            "<multistatus xmlns=\"DAV:\"><response><href>/a</href><propstat><prop>"
            "<getlastmodified>Tue, 15 Dec 2026 16:49:14 GMT</getlastmodified></prop></propstat></response></multistatus>");
        QVERIFY(resources && resources->size() == 1);
        QCOMPARE(resources->first().modified, QDateTime(QDate(2026, 12, 15), QTime(16, 49, 14), Qt::UTC));
    }

    // ---- authentication ----
    void challenges_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("expected"); // scheme{name=value,…} per challenge
        QTest::newRow("basic") << QByteArray("Basic realm=\"dav\"") << s("basic{realm=dav}");
        QTest::newRow("two on one line")
            << QByteArray("Digest realm=\"a, b\", nonce=\"n\\\"1\", qop=\"auth,auth-int\", Basic realm=x")
            << s("digest{nonce=n\"1,qop=auth,auth-int,realm=a, b}basic{realm=x}");
        QTest::newRow("a token68 then a scheme") << QByteArray("Negotiate abc==, Basic realm=\"r\"")
                                                 << s("negotiate{}basic{realm=r}");
        QTest::newRow("garbage ends, read leniently") << QByteArray(",,= \"unclosed") << s("unclosed{}");
    }

    void challenges()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, expected);
        QString got;
        for (const AuthChallenge& challenge : parse_auth_challenges(header)) {
            QStringList params;
            for (auto it = challenge.params.begin(); it != challenge.params.end(); ++it)
                params << QString::fromUtf8(it.key() + '=' + it.value());
            got += QString::fromLatin1(challenge.scheme) + QLatin1Char('{') + params.join(QLatin1Char(',')) +
                   QLatin1Char('}');
        }
        QCOMPARE(got, expected);
    }

    void digest_answers_as_the_rfc_does()
    {
        // RFC 7616, section 3.9.1, with MD5 and with SHA-256.
        const QByteArray challenge = "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
                                     "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                                     "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
        for (const auto& [algorithm, response] :
             {std::pair{QByteArray("MD5"), QByteArray("8ca523f5e9506fed4657c9700eebdbec")},
              std::pair{QByteArray("SHA-256"),
                        QByteArray("753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1")}}) {
            DavAuth auth(s("Mufasa"), s("Circle of Life"));
            auth.set_cnonce("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
            QVERIFY(auth.answer(challenge + ", algorithm=" + algorithm, false));
            const QByteArray header = auth.header("GET", "/dir/index.html");
            QVERIFY2(header.contains("response=\"" + response + "\""), header.constData());
            QVERIFY(header.contains("nc=00000001"));
            QVERIFY(auth.header("GET", "/dir/index.html").contains("nc=00000002"));
            // Refused with the same nonce: asking again is no use; a stale nonce is.
            QVERIFY(!auth.answer(challenge, true));
            QVERIFY(auth.answer(challenge + ", stale=true", true));
        }
        DavAuth basic(s("用户"), s("密码"));
        QVERIFY(!basic.active());
        QVERIFY(basic.answer("Basic realm=\"x\"", false));
        QCOMPARE(basic.header("PUT", "/"), "Basic " + QByteArray("用户:密码").toBase64());
        QVERIFY(!basic.answer("Basic realm=\"x\"", true));
        QVERIFY(!DavAuth().answer("Basic realm=\"x\"", false)); // no account: nothing to offer
    }

    // ---- names and addresses ----
    void backup_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("computer"); // "" when the name is none of ours
        QTest::newRow("ours") << s("linkory-20261215-164914-DESKTOP-1.lkr") << s("DESKTOP-1");
        QTest::newRow("computer with dashes") << s("linkory-20261215-164914-a-b-c.lkr") << s("a-b-c");
        QTest::newRow("a temporary upload") << s("linkory-20261215-164914-pc.lkr.part-0a1b2c3d4e5f") << QString();
        QTest::newRow("a copy someone made") << s("linkory-20261215-164914-pc.lkr.bak") << QString();
        QTest::newRow("an impossible date") << s("linkory-20261345-164914-pc.lkr") << QString();
        QTest::newRow("no computer") << s("linkory-20261215-164914-.lkr") << QString();
        QTest::newRow("another program's file") << s("notes-20261215-164914-pc.lkr") << QString();
        QTest::newRow("the old text backups") << s("linkory_backup_20261215_164914.txt") << QString();
    }

    void backup_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, computer);
        const std::optional<WebDavBackupEntry> entry = parse_webdav_backup_name(name);
        QCOMPARE(entry ? entry->computer : QString(), computer);
    }

    void names_round_trip()
    {
        const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        const QString name = webdav_backup_name(when, s("我的 电脑/\\:*?"));
        QCOMPARE(name, s("linkory-20260102-030405-我的_电脑_____.lkr"));
        const std::optional<WebDavBackupEntry> entry = parse_webdav_backup_name(name);
        QVERIFY(entry);
        QCOMPARE(entry->time, when);
        QCOMPARE(webdav_computer_name(s("...")), s("___"));
        QVERIFY(!webdav_computer_name().isEmpty());
        QCOMPARE(webdav_keep_setting(s("")), 30);
        QCOMPARE(webdav_keep_setting(s("0")), 30);
        QCOMPARE(webdav_keep_setting(s("many")), 30);
        QCOMPARE(webdav_keep_setting(s(" 5 ")), 5);
    }

    void folder_addresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder"); // encoded; "" when refused
        QTest::addColumn<bool>("consent");
        QTest::newRow("Chinese and a blank") << s(" https://dav.example.com/dav/备份 文件 ")
                                             << s("https://dav.example.com/dav/%E5%A4%87%E4%BB%BD%20%E6%96%87%E4%BB%B6/") << false;
        QTest::newRow("account in the address is dropped") << s("https://me:secret@dav.example.com/d/")
                                                           << s("https://dav.example.com/d/") << false;
        QTest::newRow("scheme in capitals, no path") << s("HTTPS://dav.example.com") << s("https://dav.example.com/")
                                                     << false;
        QTest::newRow("plain http elsewhere") << s("http://nas.example.lan/dav") << s("http://nas.example.lan/dav/")
                                              << true;
        QTest::newRow("plain http on this machine") << s("http://127.0.0.1:8080/dav/") << s("http://127.0.0.1:8080/dav/")
                                                    << false;
        QTest::newRow("localhost") << s("http://localhost/dav/") << s("http://localhost/dav/") << false;
        QTest::newRow("a name under .localhost is not known to be here")
            << s("http://nas.localhost/dav") << s("http://nas.localhost/dav/") << true;
        QTest::newRow("IPv6 loopback") << s("http://[::1]:81/d/") << s("http://[::1]:81/d/") << false;
        QTest::newRow("ftp") << s("ftp://files.example/") << QString() << false;
        QTest::newRow("no scheme") << s("dav.example.com/dav/") << QString() << false;
        QTest::newRow("empty") << s("  ") << QString() << false;
    }

    void folder_addresses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QFETCH(bool, consent);
        QString error;
        const std::optional<QUrl> url = webdav_folder_url(typed, &error);
        QCOMPARE(url ? QString::fromLatin1(url->toEncoded()) : QString(), folder);
        QCOMPARE(error.isEmpty(), url.has_value());
        if (url)
            QCOMPARE(webdav_needs_plain_http_consent(*url), consent);
    }

    void child_names_are_encoded()
    {
        const QUrl folder = *webdav_folder_url(s("https://h.example/备份 文件/"), nullptr);
        QCOMPARE(QString::fromLatin1(webdav_child(folder, s("a b#?.lkr")).toEncoded()),
                 s("https://h.example/%E5%A4%87%E4%BB%BD%20%E6%96%87%E4%BB%B6/a%20b%23%3F.lkr"));
    }

    // ---- real servers ----
    void real_servers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("Apache httpd, mod_dav_fs, basic") << s("apache");
        QTest::newRow("Apache httpd, mod_dav_fs, digest MD5") << s("apache-digest");
        QTest::newRow("lighttpd mod_webdav, digest SHA-256") << s("lighttpd");
        QTest::newRow("rclone serve webdav") << s("rclone");
    }

    void real_servers()
    {
        QFETCH(QString, kind);
        DavServer* dav = server(kind);
        QVERIFY2(dav, "the WebDAV server did not start (scripts/deps installs it)");
        // A folder two levels deep that does not exist yet, with a blank and Chinese letters.
        const QString folder_url = dav->base_url() + s("备份 文件/墨檐/");
        const QString folder_dir = dav->root() + s("/备份 文件/墨檐");
        WebDavSession session(target_for(folder_url, dav->user, dav->password));

        WebDavOutcome tested = wait_for([&](auto done) { session.test_connection(done); });
        QVERIFY2(tested.ok, qPrintable(tested.message));
        QVERIFY2(tested.message.contains(s("还不存在")), qPrintable(tested.message));

        test::TempDatabase source;
        fill(*source);
        const QString token = encrypt_payload(source->export_data(), PASSPHRASE);
        // Three older backups of this computer and one of another, made at known times;
        // keep three of each computer's.
        const QString own = webdav_computer_name();
        const QDateTime base(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < 4; ++i) {
            const WebDavOutcome made = wait_for([&](auto done) {
                session.upload(token.toLatin1(), 3, done, base.addDays(i), i < 3 ? own : s("LAPTOP"));
            });
            QVERIFY2(made.ok, qPrintable(made.message));
        }
        // What the program does not own stays, whatever it is called: names it never
        // writes, another computer's backups (however many, however dated), another
        // computer's unfinished upload, one of ours still young.
        const QDateTime long_ago(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        QStringList foreign = {s("notes.txt"), s("linkory-20200101-000000-pc.lkr.bak"),
                               s("linkory-20200101-000000-my notes.lkr"), s("linkory-20200101-000000-x.lkr.lkr"),
                               s("linkory-20200101-000000-\u202Ekrl.exe.lkr"),
                               s("linkory-20200101-000000-LAPTOP.lkr.part-0123456789ab"),
                               s("linkory-20200101-000000-%1.lkr.part-aaaaaaaaaaaa").arg(own)};
        for (int i = 0; i < 6; ++i)
            foreign << s("linkory-2999010%1-000000-planted.lkr").arg(i + 1);
        for (const QString& name : foreign) {
            test::write_file(folder_dir + QLatin1Char('/') + name, "mine");
            if (!name.endsWith(s("aaaaaaaaaaaa")))
                QVERIFY(age_file(folder_dir + QLatin1Char('/') + name, long_ago));
        }
        QDir(folder_dir).mkdir(s("linkory-20200101-000000-dir.lkr"));
        // Ours and old: an upload cut off long ago, a backup whose name claims the future.
        const QStringList stale = {s("linkory-20200101-000000-%1.lkr.part-0123456789ab").arg(own),
                                   s("linkory-29990101-000000-%1.lkr").arg(own)};
        for (const QString& name : stale) {
            test::write_file(folder_dir + QLatin1Char('/') + name, "LKR1:old");
            QVERIFY(age_file(folder_dir + QLatin1Char('/') + name, long_ago));
        }

        // The real thing: export, encrypt off the GUI thread, upload, prune.
        WebDavSettings settings;
        settings.passphrase = PASSPHRASE;
        settings.keep = 3;
        const WebDavOutcome backup = wait_for([&](auto done) { run_webdav_backup(*source, settings, session, done); });
        QVERIFY2(backup.ok, qPrintable(backup.message));
        QVERIFY2(backup.message.contains(s("已删除 2 份较旧的备份")), qPrintable(backup.message));
        QVERIFY(std::any_of(backup.backups.begin(), backup.backups.end(),
                            [&](const WebDavBackupEntry& entry) { return entry.name == backup.name; }));

        QStringList sorted_expected = foreign;
        sorted_expected << backup.name << s("linkory-20200101-000000-dir.lkr")
                        << s("linkory-20260302-080000-%1.lkr").arg(own) << s("linkory-20260303-080000-%1.lkr").arg(own)
                        << s("linkory-20260304-080000-LAPTOP.lkr");
        sorted_expected.sort();
        QCOMPARE(files_in(folder_dir), sorted_expected); // no temporary upload of this run left either

        WebDavOutcome listed = wait_for([&](auto done) { session.list(done); });
        QVERIFY2(listed.ok, qPrintable(listed.message));
        QStringList names;
        for (const WebDavBackupEntry& entry : listed.backups)
            names << entry.name;
        QCOMPARE(names.mid(0, 4), (QStringList{s("linkory-29990106-000000-planted.lkr"),
                                               s("linkory-29990105-000000-planted.lkr"),
                                               s("linkory-29990104-000000-planted.lkr"),
                                               s("linkory-29990103-000000-planted.lkr")}));
        QCOMPARE(names.mid(6), (QStringList{backup.name, s("linkory-20260304-080000-LAPTOP.lkr"),
                                            s("linkory-20260303-080000-%1.lkr").arg(own),
                                            s("linkory-20260302-080000-%1.lkr").arg(own)}));
        listed.backups = listed.backups.mid(6);
        QCOMPARE(listed.backups.at(1).computer, s("LAPTOP"));
        QCOMPARE(listed.backups.at(1).size, qint64(token.size()));

        // A second computer: the same folder and pass phrase give the same collection.
        const WebDavOutcome fetched = wait_for([&](auto done) { session.fetch(backup.name, done); });
        QVERIFY2(fetched.ok, qPrintable(fetched.message));
        std::optional<DecryptedBackup> opened;
        decrypt_in_background(&session, fetched.content, PASSPHRASE, [&](DecryptedBackup result) { opened = result; });
        QTRY_VERIFY_WITH_TIMEOUT(opened.has_value(), 20000);
        QVERIFY2(opened->payload, qPrintable(opened->error));
        test::TempDatabase second;
        second->import_data(*opened->payload, true);
        QCOMPARE(urls_of(*second), urls_of(*source));
        const std::optional<Category> bank = second->category_by_name(s("银行"));
        QVERIFY(bank);
        QVERIFY(second->check_category_password(bank->id, s("分类密码")));
        QCOMPARE(second->favorite_ids().size(), 1);

        // A wrong pass phrase says so and changes nothing.
        std::optional<DecryptedBackup> wrong;
        decrypt_in_background(&session, fetched.content, s("wrong"), [&](DecryptedBackup result) { wrong = result; });
        QTRY_VERIFY_WITH_TIMEOUT(wrong.has_value(), 20000);
        QVERIFY(!wrong->payload);
        QCOMPARE(wrong->error, s("口令错误，或导入字符串已损坏"));

        // A wrong account password: its own message, nothing written.
        WebDavSession refused(target_for(folder_url, dav->user, s("wrong-password")));
        const WebDavOutcome denied = wait_for([&](auto done) { refused.upload("LKR1:x", 3, done); });
        QVERIFY(!denied.ok);
        QCOMPARE(denied.message, s("WebDAV 账号或密码错误：%1").arg(webdav_display(QUrl(folder_url))));
        QCOMPARE(files_in(folder_dir), sorted_expected);
    }

    void a_moved_folder_is_followed()
    {
        // Apache answers every request under "moved/" with a 301 to "moved-here/".
        DavServer* dav = server(s("apache-digest"));
        QVERIFY(dav);
        WebDavSession session(target_for(dav->base_url() + s("moved/备份/"), dav->user, dav->password));
        const WebDavOutcome first = wait_for([&](auto done) { session.upload("LKR1:first", 1, done); });
        QVERIFY2(first.ok, qPrintable(first.message));
        QVERIFY2(first.message.contains(s("移到了")), qPrintable(first.message));
        const WebDavOutcome second = wait_for([&](auto done) { session.upload("LKR1:second", 1, done); });
        QVERIFY2(second.ok, qPrintable(second.message));
        QCOMPARE(second.pruned, 1);
        QCOMPARE(files_in(dav->root() + s("/moved-here/备份")), QStringList{second.name});
        QVERIFY(!QDir(dav->root() + s("/moved")).exists());
    }

    void a_certificate_of_its_own()
    {
        DavServer* dav = server(s("apache-tls"));
        QVERIFY(dav);
        const QString url = dav->base_url() + s("nas/");
        const QString dir = dav->root() + s("/nas");
        const QString host_port = s("127.0.0.1:%1").arg(QUrl(url).port());

        // Not trusted: refused before anything is sent, the certificate described.
        WebDavSession untrusted(target_for(url, dav->user, dav->password));
        const WebDavOutcome refused = wait_for([&](auto done) { untrusted.upload("LKR1:x", 3, done); });
        QVERIFY(!refused.ok);
        QCOMPARE(refused.certificate.sha256, dav->certificate_sha256());
        QCOMPARE(refused.certificate.host_port, host_port);
        QVERIFY(!refused.certificate.changed);
        QVERIFY2(refused.certificate.subject.contains(s("nas.linkory.test")), qPrintable(refused.certificate.subject));
        QVERIFY2(refused.message.contains(webdav_fingerprint_display(dav->certificate_sha256())),
                 qPrintable(refused.message));
        QVERIFY2(refused.message.contains(s("有效期")), qPrintable(refused.message));
        QVERIFY(!QDir(dir).exists());

        // Pinned: it works.
        DavTarget target = target_for(url, dav->user, dav->password);
        target.pinned.insert(host_port, dav->certificate_sha256());
        WebDavSession pinned(target);
        const WebDavOutcome stored = wait_for([&](auto done) { pinned.upload("LKR1:x", 3, done); });
        QVERIFY2(stored.ok, qPrintable(stored.message));
        QCOMPARE(files_in(dir), QStringList{stored.name});

        // Another certificate on the same server: refused, and said so.
        const QByteArray old_sha = dav->certificate_sha256();
        QString why;
        QVERIFY2(dav->replace_certificate(&why), qPrintable(why));
        QVERIFY(dav->certificate_sha256() != old_sha);
        WebDavSession changed(target);
        const WebDavOutcome swapped = wait_for([&](auto done) { changed.upload("LKR1:y", 3, done); });
        QVERIFY(!swapped.ok);
        QVERIFY(swapped.certificate.changed);
        QVERIFY2(swapped.message.contains(s("和之前信任的不一样")), qPrintable(swapped.message));
        QCOMPARE(files_in(dir), QStringList{stored.name});

        // The command line names the fingerprint, and trusts it when told to.
        QTemporaryDir data;
        {
            Database db(data.path() + s("/fav.db"));
            fill(db);
            store_settings(db, url, dav->user, dav->password, PASSPHRASE);
        }
        QByteArray out;
        QByteArray err;
        QCOMPARE(run_program(data.path(), {s("--webdav-backup")}, &out, &err), 1);
        QVERIFY2(err.contains(dav->certificate_sha256()), err.constData());
        QCOMPARE(run_program(data.path(), {s("--webdav-trust-certificate"), s("not-a-fingerprint")}, &out, &err), 1);
        QCOMPARE(run_program(data.path(), {s("--webdav-trust-certificate"),
                                           webdav_fingerprint_display(dav->certificate_sha256())},
                             &out, &err),
                 0);
        QCOMPARE(run_program(data.path(), {s("--webdav-backup")}, &out, &err), 0);
        QVERIFY2(QString::fromUtf8(out).contains(s("备份完成")), err.constData());
        QCOMPARE(files_in(dir).size(), 2);
    }

    void the_text_export_is_the_payload()
    {
        test::TempDatabase db;
        fill(*db);
        Payload streamed = payload_from_plaintext(db->export_text());
        Payload tree = db->export_data();
        streamed.erase("exported_at");
        tree.erase("exported_at");
        QCOMPARE(QString::fromStdString(streamed.dump()), QString::fromStdString(tree.dump()));
        // And it opens as a backup string does.
        const QByteArray token = encrypt_payload_text(db->export_text(), PASSPHRASE);
        QVERIFY(token.startsWith("LKR1:"));
        Payload opened = decrypt_payload(QString::fromLatin1(token), PASSPHRASE);
        opened.erase("exported_at");
        QCOMPARE(QString::fromStdString(opened.dump()), QString::fromStdString(tree.dump()));
    }

    void console_text_is_escaped()
    {
        QCOMPARE(webdav_console_text(s("a\tb\x1b[31mc\u202Ed\\e 备份")), s("a\\u0009b\\u001b[31mc\\u202ed\\u005ce 备份"));
    }

    // ---- hostile replies ----
    void hostile_replies_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected"); // a part of the message
        QTest::newRow("account refused") << s("401") << s("list") << s("账号或密码错误");
        QTest::newRow("no WebDAV: 405") << s("405") << s("list") << s("不是 WebDAV 服务");
        QTest::newRow("no WebDAV: a web page") << s("html 200") << s("test") << s("不是 WebDAV 服务");
        QTest::newRow("multistatus as HTML") << s("html 207") << s("list") << s("无法解析");
        QTest::newRow("malformed multistatus") << s("broken xml") << s("list") << s("无法解析");
        QTest::newRow("huge multistatus") << s("huge") << s("list") << s("内容过大");
        QTest::newRow("redirect to another host") << s("off-host redirect") << s("list") << s("转到另一台主机");
        QTest::newRow("redirect on the same host") << s("same-host redirect") << s("list") << s("共有 1 份备份");
        QTest::newRow("an upload redirected twice") << s("moved upload") << s("upload") << s("移到了");
        QTest::newRow("silence") << s("silent") << s("list") << s("超时");
        QTest::newRow("a trickle") << s("slow") << s("list") << s("超时");
        QTest::newRow("dropped download") << s("dropped get") << s("fetch") << s("连接中断");
        QTest::newRow("download is a web page") << s("html get") << s("fetch") << s("不是本程序的备份");
        QTest::newRow("no space") << s("507") << s("upload") << s("空间不足");
        QTest::newRow("too large for the server") << s("413") << s("upload") << s("备份文件（8 字节）超过了");
        QTest::newRow("too many requests") << s("429") << s("list") << s("限制请求次数（读取备份列表时 HTTP 429）");
        QTest::newRow("busy, with a time to come back") << s("503") << s("list") << s("约 2 分钟后");
        QTest::newRow("no MOVE") << s("move 405") << s("upload")
                                 << s("移动到正式文件名时服务器拒绝（HTTP 405）：服务器可能不支持 MOVE");
        QTest::newRow("no files at the top of the drive") << s("top 403") << s("upload") << s("子文件夹");
        QTest::newRow("dropped upload") << s("dropped put") << s("upload") << s("连接中断");
        QTest::newRow("folder cannot be made") << s("mkcol 409") << s("upload") << s("文件夹不存在，也无法创建");
        QTest::newRow("not TLS") << s("tls") << s("list") << s("安全连接");
        QTest::newRow("nobody listens") << s("refused") << s("list") << s("连接被拒绝");
    }

    void hostile_replies()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        HostileServer server;
        HostileServer elsewhere;
        QString url = server.base_url() + s("f/");
        const QByteArray xml = "Content-Type: application/xml\r\n";
        const QByteArray one = multistatus_of({s("linkory-20260101-000000-pc.lkr")});
        if (scenario == s("401")) {
            server.fallback_status = 401;
        } else if (scenario == s("405")) {
            server.queue(405, "no");
        } else if (scenario == s("html 200")) {
            server.queue(200, "<html>hello</html>", "Content-Type: text/html\r\n");
        } else if (scenario == s("html 207")) {
            server.queue(207, one, "Content-Type: text/html\r\n");
        } else if (scenario == s("broken xml")) {
            server.queue(207, one.left(one.size() / 2), xml);
        } else if (scenario == s("huge")) {
            server.queue(207, QByteArray(WEBDAV_MAX_LISTING_BYTES + 10, ' '), xml);
        } else if (scenario == s("off-host redirect")) {
            server.queue(301, {}, "Location: http://localhost:" + QByteArray::number(elsewhere.serverPort()) + "/f/\r\n");
        } else if (scenario == s("same-host redirect")) {
            server.queue(301, {}, "Location: /g/\r\n");
            server.queue(207, multistatus_of({s("linkory-20260101-000000-pc.lkr")}).replace("/f/", "/g/"), xml);
        } else if (scenario == s("413")) {
            server.queue(207, multistatus_of({}), xml);
            server.queue(413, "too big");
            server.fallback_status = 204;
        } else if (scenario == s("429")) {
            server.fallback_status = 429;
        } else if (scenario == s("503")) {
            server.queue(503, "later", "Retry-After: 120\r\n");
        } else if (scenario == s("move 405")) {
            server.queue(207, multistatus_of({}), xml);
            server.queue(201, {});
            server.queue(405, "no");
            server.fallback_status = 204;
        } else if (scenario == s("top 403")) {
            url = server.base_url();
            server.queue(207, multistatus_of({}), xml);
            server.queue(403, "not here");
            server.fallback_status = 204;
        } else if (scenario == s("moved upload")) {
            server.queue(302, {}, "Location: /g/\r\n");
            server.queue(207, multistatus_of({}).replace("/f/", "/g/"), xml);
            server.queue(201, {});
            server.queue_moved(308, "/g/", "/h/");
            server.queue(201, {});
        } else if (scenario == s("silent")) {
            server.queue_silence();
        } else if (scenario == s("slow")) {
            server.queue_trickle(207, one, 50);
        } else if (scenario == s("dropped get")) {
            server.queue_drop("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nLKR1:abc");
        } else if (scenario == s("html get")) {
            server.queue(200, "<html>login</html>", "Content-Type: text/html\r\n");
        } else if (scenario == s("507")) {
            server.queue(207, multistatus_of({}), xml);
            server.queue(507, "full");
            server.fallback_status = 204;
        } else if (scenario == s("dropped put")) {
            server.queue(207, multistatus_of({}), xml);
            // Qt sends an idempotent request again once when the connection drops.
            for (int i = 0; i < 3; ++i)
                server.queue_drop(QByteArray());
            server.fallback_status = 204;
        } else if (scenario == s("mkcol 409")) {
            server.queue(404, "none");
            server.fallback_status = 409;
        } else if (scenario == s("tls")) {
            url = s("https://127.0.0.1:%1/f/").arg(server.serverPort());
            server.greeting = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        } else if (scenario == s("refused")) {
            url = s("http://127.0.0.1:%1/f/").arg(elsewhere.serverPort());
            elsewhere.close();
        }
        const DavTimeouts quick{1500, 4000};
        WebDavSession session(target_for(url, s("u"), s("p"), quick));
        WebDavOutcome outcome;
        if (operation == s("list"))
            outcome = wait_for([&](auto done) { session.list(done); });
        else if (operation == s("test"))
            outcome = wait_for([&](auto done) { session.test_connection(done); });
        else if (operation == s("fetch"))
            outcome = wait_for([&](auto done) { session.fetch(s("linkory-20260101-000000-pc.lkr"), done); });
        else
            outcome = wait_for([&](auto done) { session.upload("LKR1:abc", 3, done); });
        QVERIFY2(outcome.message.contains(expected), qPrintable(outcome.message));
        const bool redirected = scenario == s("same-host redirect") || scenario == s("moved upload");
        QCOMPARE(outcome.ok, redirected);
        // Every message names the place it is about.
        if (!outcome.ok)
            QVERIFY2(outcome.message.contains(s("127.0.0.1")), qPrintable(outcome.message));
        // The account goes nowhere but the host it was given for.
        QVERIFY(elsewhere.requests().isEmpty());
        const auto methods = [&server]() {
            QStringList out;
            for (const HostileServer::Request& request : server.requests())
                out << QString::fromLatin1(request.method);
            return out;
        };
        if (redirected) {
            // Each request again with its own method and body; a MOVE's destination moves with it.
            const QList<HostileServer::Request>& requests = server.requests();
            QCOMPARE(methods().mid(0, 2), (QStringList{s("PROPFIND"), s("PROPFIND")}));
            QCOMPARE(requests.at(1).path, QByteArray("/g/"));
            QCOMPARE(requests.at(1).body, requests.at(0).body);
            QVERIFY(!requests.at(1).body.isEmpty());
            if (scenario == s("moved upload")) {
                QCOMPARE(methods(), (QStringList{s("PROPFIND"), s("PROPFIND"), s("PUT"), s("MOVE"), s("MOVE")}));
                QVERIFY(requests.at(2).path.startsWith("/g/linkory-"));
                QVERIFY(requests.at(4).path.startsWith("/h/linkory-"));
                const QByteArray moved_to = requests.at(4).destination;
                QVERIFY2(moved_to.startsWith(server.base_url().toLatin1() + "h/linkory-") && moved_to.endsWith(".lkr"),
                         moved_to.constData());
            }
        }
        if (scenario == s("507") || scenario == s("dropped put") || scenario == s("413") || scenario == s("move 405")) {
            // A broken upload is never moved into place; its temporary file is taken
            // away before the answer comes (a command line run ends with it).
            QCOMPARE(methods().value(methods().size() - 1), s("DELETE"));
            QCOMPARE(methods().first(), s("PROPFIND"));
            QVERIFY(methods().contains(s("PUT")));
            QCOMPARE(methods().contains(s("MOVE")), scenario == s("move 405"));
            QVERIFY(server.requests().last().path.contains(".part-"));
        }
    }

    void an_endless_answer_is_cut_at_its_limit()
    {
        test::FloodServer server(1024LL * 1024 * 1024);
        WebDavClient client(target_for(server.base_url(), s("u"), s("p")));
        std::optional<DavReply> reply;
        const qint64 limit = 4 * 1024 * 1024;
        client.send("GET", QUrl(server.base_url() + s("x.lkr")), {}, QByteArray(), limit,
                    [&](const DavReply& answer) { reply = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(server.sent() > 0, 10000);
        // The GUI thread busy with something else a while: what arrives meanwhile
        // must wait at the socket, not pile up in memory.
        QThread::msleep(400);
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 60000);
        QCOMPARE(reply->failure, DavFailure::TooLarge);
        QVERIFY(reply->body.isEmpty());
        QVERIFY2(server.sent() < limit + 64LL * 1024 * 1024, qPrintable(QString::number(server.sent())));
    }

    void cancel_answers_at_once()
    {
        HostileServer server;
        server.queue_silence();
        WebDavSession session(target_for(server.base_url(), s("u"), s("p")));
        std::optional<WebDavOutcome> result;
        session.list([&](const WebDavOutcome& outcome) { result = outcome; });
        QTRY_COMPARE(server.requests().size(), 1);
        session.cancel();
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->ok);
        QCOMPARE(result->message, s("已取消。"));
    }

    // ---- automatic backups ----
    void automatic_backups()
    {
        DavServer* dav = server(s("apache"));
        QVERIFY(dav);
        const QString dir = dav->root() + s("/auto");
        test::TempDatabase db;
        fill(*db);
        store_settings(*db, dav->base_url() + s("auto/"), dav->user, dav->password, PASSPHRASE, s("2"), s("1"));
        QDateTime now(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
        WebDavScheduler scheduler(*db, [&now]() { return now; });
        QSignalSpy failed(&scheduler, &WebDavScheduler::backup_failed);
        QSignalSpy finished(&scheduler, &WebDavScheduler::finished);
        const auto step = [&](int seconds) -> bool {
            now = now.addSecs(seconds);
            const qsizetype before = finished.size();
            scheduler.check();
            if (scheduler.running())
                (void)QTest::qWaitFor([&]() { return finished.size() > before; }, 30000);
            return finished.size() > before;
        };
        QVERIFY(!step(30)); // before the interval
        QVERIFY(step(31));
        QCOMPARE(finished.last().first().toBool(), true);
        QCOMPARE(files_in(dir).size(), 1);
        QVERIFY(!step(61)); // nothing changed
        QCOMPARE(files_in(dir).size(), 1);
        {
            // Nor after a restart: what was uploaded is remembered in the store.
            WebDavScheduler restarted(*db, [&now]() { return now; });
            QSignalSpy done(&restarted, &WebDavScheduler::finished);
            now = now.addSecs(121);
            restarted.check();
            QVERIFY(!restarted.running());
            QCOMPARE(done.size(), 0);
            QCOMPARE(files_in(dir).size(), 1);
            QVERIFY(!db->get_setting(s("webdav_last_upload")).isEmpty());
        }

        db->add_bookmark(db->list_categories().first().id, s("新"), s("https://new.example/"));
        QVERIFY(step(61));
        db->add_bookmark(db->list_categories().first().id, s("再"), s("https://again.example/"));
        QVERIFY(step(61));
        QCOMPARE(files_in(dir).size(), 2); // the oldest pruned

        // Failures: shown once, retried after a growing pause, never in a loop.
        db->set_setting(s("webdav_password"), protect_secret(s("wrong-password")).value());
        db->add_bookmark(db->list_categories().first().id, s("三"), s("https://third.example/"));
        QVERIFY(step(61));
        QCOMPARE(finished.last().first().toBool(), false);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().first().toString().contains(s("账号或密码错误")), qPrintable(failed.first().first().toString()));
        QVERIFY(!step(61)); // the pause is longer than the interval
        QVERIFY(!step(180));
        QVERIFY(step(60)); // five minutes after the failure
        QCOMPARE(scheduler.failures(), 2);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(now.secsTo(scheduler.next_retry()), 600);
        db->set_setting(s("webdav_password"), protect_secret(dav->password).value());
        QVERIFY(!step(599));
        QVERIFY(step(1));
        QCOMPARE(finished.last().first().toBool(), true);
        QCOMPARE(scheduler.failures(), 0);
        QCOMPARE(files_in(dir).size(), 2);

        // No interval, or no pass phrase: nothing runs.
        db->set_setting(s("webdav_interval_min"), s("0"));
        db->add_bookmark(db->list_categories().first().id, s("四"), s("https://fourth.example/"));
        QVERIFY(!step(3600));
    }

    void a_server_limiting_requests_is_left_alone_as_long_as_it_asks()
    {
        HostileServer server;
        server.queue(503, "later", "Retry-After: 7200\r\n");
        test::TempDatabase db;
        fill(*db);
        store_settings(*db, server.base_url(), s("u"), s("p"), PASSPHRASE, s("3"), s("1"));
        QDateTime now(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);
        WebDavScheduler scheduler(*db, [&now]() { return now; });
        QSignalSpy failed(&scheduler, &WebDavScheduler::backup_failed);
        QSignalSpy finished(&scheduler, &WebDavScheduler::finished);
        now = now.addSecs(61);
        scheduler.check();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(now.secsTo(scheduler.next_retry()), 7200);
        QVERIFY2(failed.first().first().toString().contains(s("限制请求次数")), qPrintable(failed.first().first().toString()));
    }

    void retry_pauses_grow_to_a_bound()
    {
        QCOMPARE(WebDavScheduler::retry_delay_secs(1), 300);
        QCOMPARE(WebDavScheduler::retry_delay_secs(2), 600);
        QCOMPARE(WebDavScheduler::retry_delay_secs(3), 1200);
        QCOMPARE(WebDavScheduler::retry_delay_secs(40), 6 * 3600);
    }

    // ---- command line ----
    void command_line()
    {
        DavServer* dav = server(s("apache"));
        QVERIFY(dav);
        QTemporaryDir data;
        {
            Database db(data.path() + s("/fav.db"));
            fill(db);
            store_settings(db, dav->base_url() + s("命令 行/"), dav->user, dav->password, PASSPHRASE);
        }
        const auto run = [&](const QString& argument, QByteArray* out, QByteArray* err) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(s("LINKORY_DATA_DIR"), data.path());
            env.remove(s("DISPLAY"));
            env.remove(s("QT_QPA_PLATFORM"));
            process.setProcessEnvironment(env);
            process.start(s(LINKORY_EXECUTABLE), {argument});
            process.waitForFinished(60000);
            *out = process.readAllStandardOutput();
            *err = process.readAllStandardError();
            return process.exitCode();
        };
        QByteArray out;
        QByteArray err;
        QCOMPARE(run(s("--webdav-backup"), &out, &err), 0);
        QVERIFY2(QString::fromUtf8(out).contains(s("备份完成")), out.constData());
        const QStringList made = files_in(dav->root() + s("/命令 行"));
        QCOMPARE(made.size(), 1);

        QCOMPARE(run(s("--webdav-list"), &out, &err), 0);
        const QStringList fields = QString::fromUtf8(out).trimmed().split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields.first(), made.first());
        QCOMPARE(fields.at(2), webdav_computer_name());

        {
            Database db(data.path() + s("/fav.db"));
            db.set_setting(s("webdav_password"), protect_secret(s("wrong-password")).value());
        }
        QCOMPARE(run(s("--webdav-backup"), &out, &err), 1);
        QVERIFY2(QString::fromUtf8(err).contains(s("账号或密码错误")), err.constData());
        QVERIFY(out.isEmpty());
        const QByteArray log = test::read_file(data.path() + s("/linkory.log"));
        QVERIFY(log.contains("账号或密码错误"));
        for (const QString& secret : {PASSPHRASE, dav->password, s("wrong-password")}) {
            QVERIFY(!log.contains(secret.toUtf8()));
            QVERIFY(!err.contains(secret.toUtf8()));
        }

        {
            Database db(data.path() + s("/fav.db"));
            db.set_setting(s("webdav_url"), QString());
        }
        QCOMPARE(run(s("--webdav-list"), &out, &err), 1);
        QVERIFY2(QString::fromUtf8(err).contains(s("还没有设置 WebDAV 地址")), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestWebDav)
#include "test_webdav.moc"
