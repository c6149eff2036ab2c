// Synchronisation of whole stores through real WebDAV servers on 127.0.0.1: three
// computers doing random things and syncing in random order end equal with
// nothing lost; a connection cut at any step of a run loses nothing, leaves no
// file but the own temporary one, and the next run completes; lighttpd too.
#include "core/backup/webdav_client.h"
#include "core/backup/webdav_sync.h"
#include "core/shell/log.h"
#include "core/shell/config.h"
#include "core/store/db.h"
#include "core/store/passwords.h"
#include "core/store/sync_store.h"
#include "core/sync/sync_file.h"

#include "support/dav_servers.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace linkory;
using linkory::test::DavServer;
using linkory::test::s;
using test::TempDatabase;

namespace {

const QString PASSPHRASE = QStringLiteral("模型-口令");

DavTarget target_for(const QString& url, const QString& user, const QString& password)
{
    const std::optional<QUrl> folder = webdav_folder_url(url, nullptr);
    if (!folder)
        qFatal("bad test address");
    return DavTarget{*folder, user, password, DavTimeouts{5000, 20000}};
}

WebDavSyncOutcome run_sync(Database& db, const DavTarget& target, bool confirm = false)
{
    WebDavSync sync(db, target, PASSPHRASE, QFileInfo(db.path()).dir().filePath(QStringLiteral("snapshots")));
    std::optional<WebDavSyncOutcome> result;
    sync.run([&result](const WebDavSyncOutcome& outcome) { result = outcome; }, confirm);
    if (!QTest::qWaitFor([&result]() { return result.has_value(); }, 60000))
        qFatal("a sync did not end");
    return *result;
}

struct Mark {
    qint64 id;
    QString url;
};

QList<Mark> marks(Database& db)
{
    QList<Mark> out;
    for (const auto& cat : db.list_categories()) {
        for (const auto& mark : db.list_bookmarks(cat.id))
            out.append({mark.id, mark.url});
    }
    return out;
}

QList<qint64> category_ids(Database& db)
{
    QList<qint64> out;
    for (const auto& cat : db.list_categories())
        out.append(cat.id);
    return out;
}

// What a person sees, in the order shown: each category with its protection
// (kind, and the same password hash and salt) and its bookmarks, then the
// favourites in their grid's order.
QStringList view(Database& db)
{
    QStringList out;
    for (const auto& cat : db.list_categories()) {
        const QString name = cat.name;
        out << name;
        for (const auto& mark : db.list_bookmarks(cat.id))
            out << name + QLatin1Char('|') + mark.title + QLatin1Char('|') + mark.url + QLatin1Char('|') +
                       QString::number(mark.hidden_flag);
        out << name + QStringLiteral(" kind %1 %2 %3").arg(cat.kind).arg(cat.pwd_hash, cat.pwd_salt);
    }
    int place = 0;
    for (const std::optional<Favorite>& favorite : db.visible_favorites()) {
        if (favorite)
            out << QStringLiteral("★%1 %2 %3").arg(place).arg(favorite->slot).arg(favorite->url);
        ++place;
    }
    for (qint64 id : db.favorite_ids())
        out << QStringLiteral("★ %1").arg(db.get_bookmark(id)->url);
    return out;
}

// A category's protection as a restore of a backup writes it (the store has no
// other way to change it; the synchronisation must carry it either way).
struct Protection {
    int kind = KIND_NORMAL;
    QString hash;
    QString salt;
};

void protect(Database& db, qint64 category_id, const Protection& protection)
{
    Database::Transaction tx(db);
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("UPDATE categories SET kind = ?, pwd_hash = ?, pwd_salt = ? WHERE id = ?"));
    q.addBindValue(protection.kind);
    q.addBindValue(protection.hash.isEmpty() ? QVariant() : QVariant(protection.hash));
    q.addBindValue(protection.salt.isEmpty() ? QVariant() : QVariant(protection.salt));
    q.addBindValue(category_id);
    if (!q.exec())
        qFatal("the protection was not written");
    tx.commit();
}

// A proxy before the server that cuts the connection once, at the request the
// test names: either halfway through sending it, or after the server got it
// whole and `answer_bytes` of the answer came back. From then on it refuses
// every connection, so that the client's own retry cannot hide the cut.
class CuttingProxy : public QTcpServer {
public:
    enum class Cut { Off, Halfway, InAnswer };
    explicit CuttingProxy(quint16 upstream) : m_upstream(upstream) { listen(QHostAddress::LocalHost); }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }
    void arm(int request, Cut cut, qint64 answer_bytes = 0)
    {
        m_at = request;
        m_cut = cut;
        m_answer_bytes = answer_bytes;
        m_seen = 0;
        m_tripped = false;
    }
    bool tripped() const { return m_tripped; }
    QByteArrayList methods;

protected:
    void incomingConnection(qintptr handle) override
    {
        auto* client = new QTcpSocket(this);
        client->setSocketDescriptor(handle);
        if (m_tripped) {
            client->abort();
            client->deleteLater();
            return;
        }
        auto* server = new QTcpSocket(this);
        auto state = std::make_shared<Link>();
        const auto cut_both = [this, client, server]() {
            m_tripped = true;
            client->abort();
            server->abort();
        };
        connect(client, &QTcpSocket::readyRead, this, [this, client, server, state, cut_both]() {
            state->pending += client->readAll();
            // Whole requests: headers, then as many body bytes as Content-Length says.
            while (!m_tripped) {
                const qsizetype end = state->pending.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                qint64 length = 0;
                for (const QByteArray& line : state->pending.left(end).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                const qint64 whole = end + 4 + length;
                const int index = m_seen;
                const bool here = m_cut != Cut::Off && index == m_at;
                if (here && m_cut == Cut::Halfway) {
                    server->write(state->pending.left(length > 0 ? end + 4 + length / 2 : end / 2));
                    server->flush();
                    cut_both();
                    return;
                }
                if (state->pending.size() < whole)
                    return;
                ++m_seen;
                methods << state->pending.left(state->pending.indexOf(' '));
                server->write(state->pending.left(whole));
                state->pending.remove(0, whole);
                if (here)
                    state->cut_after = m_answer_bytes;
            }
        });
        connect(server, &QTcpSocket::readyRead, this, [this, client, server, state, cut_both]() {
            const QByteArray bytes = server->readAll();
            if (m_tripped)
                return;
            if (state->cut_after >= 0) {
                client->write(bytes.left(state->cut_after));
                client->flush();
                cut_both();
                return;
            }
            client->write(bytes);
        });
        connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(server, &QTcpSocket::disconnected, server, &QObject::deleteLater);
        server->connectToHost(QHostAddress::LocalHost, m_upstream);
    }

private:
    struct Link {
        QByteArray pending;
        qint64 cut_after = -1;
    };
    quint16 m_upstream;
    int m_at = -1;
    Cut m_cut = Cut::Off;
    qint64 m_answer_bytes = 0;
    int m_seen = 0;
    bool m_tripped = false;
};

quint16 port_of(const QString& url) { return static_cast<quint16>(QUrl(url).port()); }

} // namespace

class TestSyncModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", QByteArray(m_home.path().toUtf8() + "/config"));
        QVERIFY(log::setup(m_home.path() + s("/linkory.log")));
        m_apache = DavServer::start(DavServer::Kind::Apache, &m_missing);
        QVERIFY2(m_apache, qPrintable(m_missing));
    }

    void cleanupTestCase()
    {
        m_apache.reset();
        log::shutdown();
    }

    void three_computers_end_equal_and_lose_nothing()
    {
        const QByteArray forced = qgetenv("LINKORY_SYNC_SEED");
        const quint32 seed = forced.isEmpty() ? QRandomGenerator::global()->generate() : forced.toUInt();
        QRandomGenerator random(seed);
        // Clocks as people's computers have them: one a day behind, one a few minutes ahead.
        constexpr qint64 MINUTE = qint64(60) * 1000000;
        qint64 shifts[3] = {0, 0, 0};
        const int behind = random.bounded(3);
        shifts[behind] = -24 * 60 * MINUTE;
        shifts[(behind + 1 + random.bounded(2)) % 3] = (1 + random.bounded(10)) * MINUTE;
        const QString note = s("seed %1 (LINKORY_SYNC_SEED=%1), clocks shifted by %2, %3, %4 min")
                                 .arg(seed)
                                 .arg(shifts[0] / MINUTE)
                                 .arg(shifts[1] / MINUTE)
                                 .arg(shifts[2] / MINUTE);
        const DavTarget target = target_for(m_apache->base_url() + s("三台/"), m_apache->user, m_apache->password);
        TempDatabase computers[3]{TempDatabase(shifts[0]), TempDatabase(shifts[1]), TempDatabase(shifts[2])};
        QSet<QString> added, touched; // addresses added; addresses an edit or a deletion took
        int next = 0;
        const QStringList shared_names{s("工作"), s("生活"), s("学习 & 资料")};
        const QStringList protected_names{s("私密"), s("藏起来")};
        // Two protections that two computers may both give (restoring one backup), and none.
        const auto [salt_a, hash_a] = hash_password(s("甲口令"));
        const auto [salt_b, hash_b] = hash_password(s("乙口令"));
        const Protection protections[] = {{KIND_NORMAL, {}, {}},           {KIND_LOCKED, hash_a, salt_a},
                                          {KIND_LOCKED, hash_b, salt_b},   {KIND_HIDDEN, hash_a, salt_a},
                                          {KIND_HIDDEN, hash_b, salt_b}};
        for (int step = 0; step < 1500; ++step) {
            Database& db = *computers[random.bounded(3)];
            const QList<Mark> here = marks(db);
            const QList<qint64> categories = category_ids(db);
            const int op = random.bounded(100);
            const qint64 category = categories.at(random.bounded(categories.size()));
            if (op < 35 || here.isEmpty()) {
                const QString url = s("https://m%1.example/路径?q=%1").arg(next++);
                db.add_bookmark(category, s("网址 %1").arg(next), url);
                added.insert(url);
            } else if (op < 45) {
                const Mark& mark = here.at(random.bounded(here.size()));
                touched.insert(mark.url);
                db.update_bookmark(mark.id, s("改过 %1").arg(next), s("https://e%1.example/").arg(next));
                ++next;
            } else if (op < 55) {
                const Mark& mark = here.at(random.bounded(here.size()));
                touched.insert(mark.url);
                db.delete_bookmark(mark.id);
            } else if (op < 65) {
                db.move_bookmark(here.at(random.bounded(here.size())).id, category);
            } else if (op < 72) {
                db.add_favorite(here.at(random.bounded(here.size())).id);
            } else if (op < 76) {
                db.remove_favorite(here.at(random.bounded(here.size())).id);
            } else if (op < 80) {
                const QString name = shared_names.at(random.bounded(shared_names.size()));
                if (!db.category_by_name(name))
                    db.add_category(name);
            } else if (op < 82 && categories.size() > 1) {
                db.rename_category(category, s("改名 %1").arg(next++));
            } else if (op < 86) {
                // Locked, hidden, another password, or none again.
                protect(db, category, protections[random.bounded(5)]);
            } else if (op < 88) {
                const int which = random.bounded(2);
                const QString name = protected_names.at(which);
                if (!db.category_by_name(name))
                    db.add_category(name, which == 0 ? KIND_LOCKED : KIND_HIDDEN, s("口令 %1").arg(which));
            } else if (op < 91) {
                db.set_hidden_flag(here.at(random.bounded(here.size())).id, random.bounded(2) == 1);
            } else if (op < 92 && categories.size() > 1) {
                db.delete_category(category); // only when it is empty here
            } else if (op >= 98) {
                WebDavSyncOutcome done = run_sync(db, target);
                if (done.held_back)
                    done = run_sync(db, target, true);
                QVERIFY2(done.ok, qPrintable(note + s(": ") + done.message));
            }
        }
        for (int round = 0; round < 2; ++round) {
            for (TempDatabase& db : computers) {
                WebDavSyncOutcome done = run_sync(*db, target);
                if (done.held_back)
                    done = run_sync(*db, target, true);
                QVERIFY2(done.ok, qPrintable(note + s(": ") + done.message));
            }
        }
        const QStringList first = view(*computers[0]);
        for (TempDatabase& db : computers) {
            const QStringList seen = view(*db);
            if (seen != first) {
                QStringList only_here, only_first;
                for (const QString& line : seen)
                    if (!first.contains(line))
                        only_here << line;
                for (const QString& line : first)
                    if (!seen.contains(line))
                        only_first << line;
                qsizetype at = 0;
                while (at < seen.size() && at < first.size() && seen.at(at) == first.at(at))
                    ++at;
                QFAIL(qPrintable(note + s(": differs; only here: ") + only_here.join(s("; ")) + s(" / only on the first: ") +
                                 only_first.join(s("; ")) + s(" / first difference in order at line %1: ").arg(at) +
                                 seen.value(at) + s(" / on the first: ") + first.value(at)));
            }
        }
        QSet<QString> present;
        for (const Mark& mark : marks(*computers[0])) {
            QVERIFY2(!present.contains(mark.url), qPrintable(note + s(": twice ") + mark.url));
            present.insert(mark.url);
        }
        for (const QString& url : added) {
            if (!touched.contains(url))
                QVERIFY2(present.contains(url), qPrintable(note + s(": lost ") + url));
        }
    }

    void a_cut_connection_loses_nothing_data()
    {
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("cut");
        QTest::addColumn<int>("answer_bytes");
        // A run that fetches the other's file and sends its own:
        // PROPFIND, GET, PUT (temporary), PROPFIND (its size), MOVE.
        const QStringList steps{s("listing"), s("download"), s("upload"), s("check"), s("move")};
        for (int i = 0; i < steps.size(); ++i) {
            QTest::addRow("%s cut halfway", qPrintable(steps.at(i)))
                << i << int(CuttingProxy::Cut::Halfway) << 0;
            QTest::addRow("%s answer cut", qPrintable(steps.at(i)))
                << i << int(CuttingProxy::Cut::InAnswer) << 40;
        }
    }

    void a_cut_connection_loses_nothing()
    {
        QFETCH(int, request);
        QFETCH(int, cut);
        QFETCH(int, answer_bytes);
        const QString folder_name = s("断开-%1-%2").arg(request).arg(cut);
        CuttingProxy proxy(port_of(m_apache->base_url()));
        const DavTarget direct = target_for(m_apache->base_url() + folder_name + s("/"), m_apache->user, m_apache->password);
        const DavTarget cutting = target_for(proxy.base_url() + folder_name + s("/"), m_apache->user, m_apache->password);
        TempDatabase a, b;
        for (int i = 0; i < 40; ++i)
            a->add_bookmark(category_ids(*a).at(0), s("甲 %1").arg(i), s("https://a%1.example/").arg(i));
        b->add_bookmark(category_ids(*b).at(0), s("乙"), s("https://b.example/"));
        QVERIFY(run_sync(*a, direct).ok);
        QVERIFY(run_sync(*b, direct).ok);
        a->add_bookmark(category_ids(*a).at(0), s("甲 新"), s("https://a-new.example/"));
        QVERIFY(run_sync(*a, direct).ok);
        b->add_bookmark(category_ids(*b).at(0), s("乙 新"), s("https://b-new.example/"));
        const sync::State before = read_sync_state(*b);

        proxy.arm(request, static_cast<CuttingProxy::Cut>(cut), answer_bytes);
        const WebDavSyncOutcome failed = run_sync(*b, cutting);
        QVERIFY(proxy.tripped());
        QVERIFY2(!failed.ok, qPrintable(failed.message));
        QVERIFY2(failed.message.startsWith(s("同步")), qPrintable(failed.message));
        if (request < 2)
            QVERIFY(read_sync_state(*b) == before); // nothing merged before the cut
        // In the folder: the two state files, and at most the own temporary one.
        const QString own = sync::state_file_name(sync_computer_id(*b));
        QStringList allowed{sync::state_file_name(sync_computer_id(*a)), own, own + s(".part")};
        for (const QString& name : QDir(m_apache->root() + s("/") + folder_name + s("/sync")).entryList(QDir::Files))
            QVERIFY2(allowed.contains(name), qPrintable(name));

        // The next run completes, and both computers end with everything.
        const WebDavSyncOutcome again = run_sync(*b, direct);
        QVERIFY2(again.ok, qPrintable(again.message));
        QVERIFY(run_sync(*a, direct).ok);
        QCOMPARE(view(*a), view(*b));
        QCOMPARE(marks(*a).size(), 43);
        QStringList files = QDir(m_apache->root() + s("/") + folder_name + s("/sync")).entryList(QDir::Files);
        files.sort();
        allowed.removeLast();
        allowed.sort();
        QCOMPARE(files, allowed);
    }

    void lighttpd_main_path()
    {
        QString missing;
        const std::unique_ptr<DavServer> lighttpd = DavServer::start(DavServer::Kind::Lighttpd, &missing);
        QVERIFY2(lighttpd, qPrintable(missing));
        const DavTarget target = target_for(lighttpd->base_url() + s("同步/"), lighttpd->user, lighttpd->password);
        TempDatabase a, b;
        a->add_bookmark(category_ids(*a).at(0), s("甲"), s("https://a.example/"));
        b->add_bookmark(category_ids(*b).at(0), s("乙"), s("https://b.example/"));
        for (Database* db : {&*a, &*b, &*a}) {
            const WebDavSyncOutcome done = run_sync(*db, target);
            QVERIFY2(done.ok, qPrintable(done.message));
        }
        QCOMPARE(view(*a), view(*b));
        QCOMPARE(marks(*a).size(), 2);
        // A change on one comes over, then an idle run is one listing.
        a->delete_bookmark(marks(*a).at(0).id);
        QVERIFY(run_sync(*a, target).ok);
        const WebDavSyncOutcome took = run_sync(*b, target);
        QVERIFY2(took.ok && took.deleted == 1, qPrintable(took.message));
        QCOMPARE(view(*a), view(*b));
        QVERIFY(run_sync(*a, target).ok); // takes the other's new file once
        QCOMPARE(run_sync(*a, target).requests, 1);
    }

private:
    QTemporaryDir m_home;
    std::unique_ptr<DavServer> m_apache;
    QString m_missing;
};

QTEST_GUILESS_MAIN(TestSyncModel)
#include "test_sync_model.moc"
