#include "core/backup/webdav_sync.h"

#include "core/backup/webdav_backup.h"
#include "core/backup/webdav_xml.h"
#include "core/shell/background.h"
#include "core/shell/blocking_call.h"
#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "core/store/db.h"
#include "core/sync/sync_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <memory>
#include <utility>

namespace linkory {

namespace {

constexpr qint64 MAX_STATE_BYTES = WEBDAV_MAX_BACKUP_BYTES;
constexpr qint64 SMALL_REPLY = 1024 * 1024;
constexpr int SNAPSHOTS_KEPT_BEFORE_SYNC = 5;
const QByteArray DEPTH = QByteArrayLiteral("Depth");

bool success(const DavReply& reply)
{
    return reply.failure == DavFailure::None && reply.status >= 200 && reply.status <= 299;
}

// What went wrong, in words for the user; the address concerned named without the account.
QString describe(const DavReply& reply, const QUrl& url)
{
    const QString where = webdav_display(url);
    switch (reply.failure) {
    case DavFailure::None:
        break;
    case DavFailure::Timeout:
        return QStringLiteral("同步失败：WebDAV 服务器长时间没有响应（超时）：%1").arg(where);
    case DavFailure::Cancelled:
        return QStringLiteral("同步已取消。");
    case DavFailure::Dropped:
        return QStringLiteral("同步失败：与 WebDAV 服务器的连接中断：%1").arg(where);
    default:
        return QStringLiteral("同步失败：无法连接 WebDAV 服务器：%1").arg(where);
    }
    switch (reply.status) {
    case 401:
        return QStringLiteral("同步失败：WebDAV 账号或密码错误：%1").arg(where);
    case 403:
        return QStringLiteral("同步失败：WebDAV 服务器拒绝了这个操作（没有权限）：%1").arg(where);
    case 429:
    case 503:
        return QStringLiteral("同步暂停：WebDAV 服务器繁忙或限制了请求次数（HTTP %1），稍后再试。").arg(reply.status);
    case 507:
        return QStringLiteral("同步失败：WebDAV 服务器空间不足：%1").arg(where);
    default:
        return QStringLiteral("同步失败：WebDAV 服务器的回答是 HTTP %1：%2").arg(reply.status).arg(where);
    }
}

// Only the newest copies made before a sync stay.
void prune_sync_snapshots(const QString& dir)
{
    QStringList names = QDir(dir).entryList({QStringLiteral("before-sync-*.db")}, QDir::Files, QDir::Name);
    while (names.size() > SNAPSHOTS_KEPT_BEFORE_SYNC)
        QFile::remove(QDir(dir).filePath(names.takeFirst()));
}

// The other computers' files, decrypted and merged into one state, and, when the
// store was at rest, the merge with it worked out too.
struct Decrypted {
    sync::State remote;
    std::optional<SyncMergePlan> plan;
    QString error;
};

} // namespace

WebDavSync::WebDavSync(Database& db, DavTarget target, QString passphrase, QString snapshots, QObject* parent)
    : QObject(parent), m_db(db), m_client(std::move(target)), m_passphrase(std::move(passphrase)),
      m_snapshots(std::move(snapshots))
{
    m_folder = m_client.target().folder;
    m_folder.setPath(m_folder.path(QUrl::FullyEncoded) + sync::SYNC_FOLDER + QLatin1Char('/'), QUrl::TolerantMode);
}

QUrl WebDavSync::file_url(const QString& name) const { return webdav_child(m_folder, name); }

void WebDavSync::send(const QByteArray& verb, const QUrl& url, const WebDavClient::Headers& headers,
                      const QByteArray& body, qint64 limit, WebDavClient::Done done)
{
    ++m_outcome.requests;
    m_client.send(verb, url, headers, body, limit, [this, done = std::move(done)](const DavReply& reply) {
        m_outcome.http_status = reply.failure == DavFailure::None ? reply.status : 0;
        m_outcome.retry_after_secs = reply.retry_after_secs;
        done(reply);
    });
}

void WebDavSync::run(Done done, bool confirm_deletions)
{
    m_done = std::move(done);
    m_confirm = confirm_deletions;
    m_outcome = WebDavSyncOutcome();
    m_to_fetch.clear();
    m_fetched.clear();
    m_own_listed.reset();
    m_own_part_listed = false;
    m_restarts = 0;
    if (m_passphrase.isEmpty()) {
        fail(QStringLiteral("同步需要备份口令：请在设置 → 云备份（WebDAV）里填写。"));
        return;
    }
    try {
        m_me = sync_computer_id(m_db);
        m_seen = read_sync_files(m_db);
    } catch (const DbError& error) {
        fail(QStringLiteral("同步失败：") + error.message());
        return;
    }
    list();
}

void WebDavSync::restart()
{
    m_to_fetch.clear();
    m_fetched.clear();
    m_own_listed.reset();
    m_own_part_listed = false;
    list();
}

void WebDavSync::list()
{
    send(QByteArrayLiteral("PROPFIND"), m_folder,
         {{DEPTH, QByteArrayLiteral("1")},
          {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/xml; charset=utf-8")}},
         propfind_body(), WEBDAV_MAX_LISTING_BYTES, [this](const DavReply& reply) {
             if (reply.failure == DavFailure::None && reply.status == 404) {
                 make_folder();
                 return;
             }
             if (reply.failure != DavFailure::None || reply.status != 207) {
                 fail(describe(reply, m_folder), reply.detail);
                 return;
             }
             const std::optional<QList<DavResource>> resources = parse_multistatus(reply.body);
             if (!resources) {
                 fail(QStringLiteral("同步失败：WebDAV 服务器返回的目录列表无法解析：%1").arg(webdav_display(m_folder)));
                 return;
             }
             const QUrl& answered = reply.url.isValid() ? reply.url : m_folder;
             QString folder_path = answered.path(QUrl::FullyDecoded);
             if (!folder_path.endsWith(QLatin1Char('/')))
                 folder_path += QLatin1Char('/');
             QList<Listed> files;
             for (const DavResource& resource : *resources) {
                 if (resource.collection)
                     continue;
                 const QString path = answered.resolved(QUrl(resource.href, QUrl::TolerantMode)).path(QUrl::FullyDecoded);
                 const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
                 // Only what lies directly in the folder, whatever a server sends beyond it.
                 if (cut < 0 || path.left(cut + 1) != folder_path)
                     continue;
                 // A server may call a fresh file's tag weak and the same tag strong a second later.
                 QString etag = resource.etag;
                 if (etag.startsWith(QLatin1String("W/")))
                     etag = etag.mid(2);
                 files.append({path.mid(cut + 1), etag, resource.size,
                               resource.modified.isValid() ? resource.modified.toString(Qt::ISODate) : QString()});
             }
             on_listing(files);
         });
}

void WebDavSync::make_folder()
{
    // The configured folder first (it may be there already), then "sync/" in it.
    send(QByteArrayLiteral("MKCOL"), m_client.target().folder, {}, {}, SMALL_REPLY, [this](const DavReply& top) {
        if (!success(top) && !(top.failure == DavFailure::None && top.status == 405)) {
            fail(describe(top, m_client.target().folder), top.detail);
            return;
        }
        send(QByteArrayLiteral("MKCOL"), m_folder, {}, {}, SMALL_REPLY, [this](const DavReply& made) {
            if (!success(made) && !(made.failure == DavFailure::None && made.status == 405)) {
                fail(describe(made, m_folder), made.detail);
                return;
            }
            on_listing({});
        });
    });
}

void WebDavSync::on_listing(const QList<Listed>& files)
{
    const QString own_part = sync::state_file_name(m_me) + QStringLiteral(".part");
    for (const Listed& file : files) {
        m_own_part_listed = m_own_part_listed || file.name == own_part;
        const QString computer = sync::computer_of_state_file(file.name);
        if (computer.isEmpty())
            continue; // temporary files, and whatever else lies in the folder
        if (computer == m_me) {
            m_own_listed = file;
            continue;
        }
        const auto seen = m_seen.constFind(file.name);
        const bool same = seen != m_seen.cend() && seen->size == file.size && seen->etag == file.etag &&
                          seen->modified == file.modified;
        if (!same)
            m_to_fetch.append(file);
    }
    fetch_next();
}

void WebDavSync::fetch_next()
{
    if (m_fetched.size() == m_to_fetch.size()) {
        merge_fetched();
        return;
    }
    const Listed& file = m_to_fetch.at(m_fetched.size());
    const QUrl url = file_url(file.name);
    send(QByteArrayLiteral("GET"), url, {}, {}, MAX_STATE_BYTES, [this, url](const DavReply& reply) {
        if (!success(reply)) {
            fail(describe(reply, url), reply.detail);
            return;
        }
        m_fetched.append(reply.body);
        fetch_next();
    });
}

void WebDavSync::merge_fetched()
{
    if (m_fetched.isEmpty()) {
        // What is read for the upload must be committed: not in the middle of an import's step.
        if (blocking_call::active())
            Q_EMIT deferred();
        blocking_call::run_when_idle(this, "sync-upload", [this]() { upload_if_changed(); });
        return;
    }
    QStringList names;
    for (const Listed& file : m_to_fetch)
        names.append(file.name);
    // The merge is worked out off this thread against a snapshot of the store, and
    // written only if nothing was written since; inside a call that waits in a
    // nested loop (an import's step) a transaction may be open, so not then.
    const qint64 write_count = blocking_call::active() ? -1 : store_write_count(m_db);
    run_in_background(
        this,
        // The downloads are handed over, each let go as soon as it is decrypted.
        [contents = std::exchange(m_fetched, {}), names, passphrase = m_passphrase, path = m_db.path(), write_count,
         confirm = m_confirm]() mutable {
            Decrypted out;
            bool first = true;
            for (qsizetype i = 0; i < contents.size(); ++i) {
                try {
                    sync::StateFile file = sync::decrypt_state(std::exchange(contents[i], {}), passphrase);
                    if (sync::state_file_name(file.computer) != names.at(i))
                        throw UserError(QStringLiteral("这个文件不是它的名字所说的那台电脑写的"));
                    // One file is merged as it is: the merge into the store settles it anyway.
                    out.remote = first ? std::move(file.state) : sync::merge(std::move(out.remote), file.state);
                    first = false;
                } catch (const UserError& error) {
                    out.error = QStringLiteral("同步文件 %1 无法读取，没有合并：%2").arg(names.at(i), error.message());
                    out.remote = sync::State();
                    return out;
                }
            }
            if (write_count < 0)
                return out;
            try {
                SyncSnapshot here = read_sync_snapshot(path, &out.remote);
                out.plan = plan_sync_merge(std::move(here.state), std::move(out.remote), confirm);
                out.plan->write_count = write_count;
            } catch (const DbError& error) {
                out.error = QStringLiteral("同步失败，本机数据没有改动：") + error.message();
            }
            return out;
        },
        [this](Decrypted fetched) {
            // Never inside a call that waits in a nested loop (an import's step): its
            // transaction is open, and a merge would commit or roll back with it.
            if (blocking_call::active())
                Q_EMIT deferred();
            const auto held = std::make_shared<Decrypted>(std::move(fetched));
            blocking_call::run_when_idle(this, "sync-merge", [this, held]() { apply_fetched(*held); });
        });
}

template <typename Fetched>
void WebDavSync::apply_fetched(Fetched& decrypted)
{
    if (!decrypted.error.isEmpty()) {
        fail(decrypted.error);
        return;
    }
    try {
        const QString snapshot =
            m_snapshots.isEmpty()
                ? QString()
                : QDir(m_snapshots).filePath(QStringLiteral("before-sync-%1.db").arg(
                      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))));
        // The decrypted states are taken over, not copied, and gone before the upload.
        std::optional<SyncMergeResult> done;
        if (decrypted.plan)
            done = apply_sync_merge(m_db, *std::exchange(decrypted.plan, std::nullopt), snapshot);
        else
            done = merge_into_store(m_db, std::move(decrypted.remote), m_confirm, snapshot);
        if (!done) {
            // Written here while the merge was worked out: worked out again from the listing.
            if (++m_restarts > MAX_RESTARTS) {
                fail(QStringLiteral("同步失败：本机的书签一直在改动，稍后再同步。"));
                return;
            }
            restart();
            return;
        }
        SyncMergeResult merged = std::move(*done);
        if (!snapshot.isEmpty() && QFile::exists(snapshot))
            prune_sync_snapshots(m_snapshots);
        if (merged.held_back) {
            m_outcome.held_back = true;
            m_outcome.deletions_waiting = merged.bookmarks_deleted;
            m_outcome.message =
                QStringLiteral("另一台电脑删除了 %1 个网址，是否同步删除？").arg(merged.bookmarks_deleted);
            finish();
            return;
        }
        m_outcome.received = merged.bookmarks_added;
        m_outcome.deleted = merged.bookmarks_deleted;
        m_outcome.changed_here = merged.changed_here();
        QList<SyncFileSeen> seen;
        for (const Listed& file : m_to_fetch)
            seen.append({file.name, file.etag, file.size, file.modified, {}, 0});
        record_sync_files(m_db, seen);
        // Sent straight on: no event runs in between, so no local change is missed.
        upload_if_changed(std::move(merged.merged));
    } catch (const DbError& error) {
        fail(QStringLiteral("同步失败，本机数据没有改动：") + error.message());
    }
}

namespace {

// The own changes since the last upload.
int own_changes(const sync::State& state, const QString& me, qint64 sent_clock)
{
    int sent = 0;
    const auto count = [&](const sync::Stamp& stamp) { sent += stamp.computer == me && stamp.at > sent_clock; };
    for (const sync::CategoryRecord& r : state.categories)
        count(r.latest());
    for (const sync::BookmarkRecord& r : state.bookmarks)
        count(r.changed);
    for (const sync::FavoriteRecord& r : state.favorites)
        count(r.changed);
    for (const auto* dead : {&state.deleted_categories, &state.deleted_bookmarks, &state.deleted_favorites}) {
        for (const sync::Tombstone& t : *dead)
            count(t.deleted);
    }
    return sent;
}

struct Prepared {
    QString error;
    QByteArray mark;   // of the state sealed
    qint64 clock = 0;  // its clock
    QByteArray keys;   // its own records
    int sent = 0;
    sync::SealedState sealed;
};

} // namespace

void WebDavSync::upload_if_changed(std::optional<sync::State> merged)
{
    Prepared given;
    const SyncFileSeen seen = m_seen.value(sync::state_file_name(m_me));
    if (merged) {
        // Right after the merge, on its thread: nothing was written since.
        try {
            given.mark = sync_change_mark(m_db);
        } catch (const DbError& error) {
            fail(QStringLiteral("同步失败：") + error.message());
            return;
        }
    }
    const bool in_place = m_own_listed && m_own_listed->size == seen.size;
    run_in_background(
        this,
        // Without a merge the state is read off this thread, on a connection of its own,
        // so that a sync after every local change does not hold up the window. The
        // digest and the encryption share one writing of the text; nothing is encrypted
        // when the folder's file already says the same.
        [out = std::move(given), state = std::move(merged), path = m_db.path(), me = m_me,
         passphrase = m_passphrase, sent_clock = seen.sent_clock, sent_keys = seen.sent_keys,
         unchanged = in_place ? seen.digest : QByteArray()]() mutable {
            try {
                if (!state) {
                    SyncSnapshot snapshot = read_sync_snapshot(path);
                    out.mark = std::move(snapshot.mark);
                    state = std::move(snapshot.state);
                }
                out.clock = state->clock;
                out.keys = sync::own_record_keys(*state, me);
                // Counted against what the last upload held: a change need not be
                // stamped later than it (a new bookmark takes the wall clock, which
                // may be behind). A file sent by an older version has only its clock.
                out.sent = sent_keys.isEmpty() && sent_clock > 0 ? own_changes(*state, me, sent_clock)
                                                                 : sync::keys_not_in(out.keys, sent_keys);
                out.sealed = sync::seal_state({me, std::move(*state)}, passphrase, unchanged);
            } catch (const DbError& error) {
                out.error = QStringLiteral("同步失败：") + error.message();
            } catch (const UserError&) {
                out.error = QStringLiteral("同步失败：无法加密本机的同步文件。");
            }
            return out;
        },
        [this](Prepared prepared) {
            if (!prepared.error.isEmpty()) {
                fail(prepared.error);
                return;
            }
            m_pending_mark = prepared.mark;
            if (prepared.sealed.content.isEmpty()) {
                m_outcome.local_mark = m_pending_mark;
                remove_own_part();
                return;
            }
            m_outcome.sent = prepared.sent;
            SyncFileSeen next;
            next.name = sync::state_file_name(m_me);
            next.digest = prepared.sealed.digest;
            next.sent_clock = prepared.clock;
            next.sent_keys = std::move(prepared.keys);
            put_own(prepared.sealed.content, next);
        });
}

void WebDavSync::put_own(const QByteArray& content, const SyncFileSeen& seen)
{
    const QUrl temporary = file_url(seen.name + QStringLiteral(".part"));
    send(QByteArrayLiteral("PUT"), temporary,
         {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")}}, content, SMALL_REPLY,
         [this, content, seen, temporary](const DavReply& stored) {
             if (!success(stored)) {
                 fail(describe(stored, temporary), stored.detail);
                 return;
             }
             // A cut-off upload must never take the place of the whole file.
             send(QByteArrayLiteral("PROPFIND"), temporary,
                  {{DEPTH, QByteArrayLiteral("0")},
                   {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/xml; charset=utf-8")}},
                  propfind_body(), SMALL_REPLY, [this, content, seen, temporary](const DavReply& checked) {
                      const auto resources = checked.status == 207 ? parse_multistatus(checked.body) : std::nullopt;
                      if (!resources || resources->isEmpty() || resources->first().size != content.size()) {
                          fail(success(checked) || checked.status == 207
                                   ? QStringLiteral("同步失败：上传的同步文件不完整，下次再试。")
                                   : describe(checked, temporary),
                               checked.detail);
                          return;
                      }
                      move_own(content, seen, false);
                  });
         });
}

void WebDavSync::move_own(const QByteArray& content, const SyncFileSeen& seen, bool retried)
{
    const QUrl temporary = file_url(seen.name + QStringLiteral(".part"));
    const QUrl target = file_url(seen.name);
    send(QByteArrayLiteral("MOVE"), temporary,
         {{QByteArrayLiteral("Destination"), target.toEncoded()}, {QByteArrayLiteral("Overwrite"), QByteArrayLiteral("T")}},
         {}, SMALL_REPLY, [this, content, seen, retried, target](const DavReply& moved) {
             const bool refused = moved.failure == DavFailure::None && (moved.status == 409 || moved.status == 412);
             if (refused && !retried) {
                 // A server that will not move over an existing file: take away the
                 // program's own file (and no other), then move again.
                 send(QByteArrayLiteral("DELETE"), target, {}, {}, SMALL_REPLY,
                      [this, content, seen, target](const DavReply& deleted) {
                          if (!success(deleted) && deleted.status != 404) {
                              fail(describe(deleted, target), deleted.detail);
                              return;
                          }
                          move_own(content, seen, true);
                      });
                 return;
             }
             if (!success(moved)) {
                 fail(describe(moved, target), moved.detail);
                 return;
             }
             SyncFileSeen recorded = seen;
             recorded.size = content.size();
             try {
                 record_sync_files(m_db, {recorded});
             } catch (const DbError& error) {
                 log::error(QStringLiteral("同步：无法记录上传"), error.message());
             }
             m_outcome.local_mark = m_pending_mark;
             finish();
         });
}

void WebDavSync::remove_own_part()
{
    // Nothing to send: a temporary file a cut-off run left would otherwise stay.
    if (!m_own_part_listed) {
        finish();
        return;
    }
    const QUrl temporary = file_url(sync::state_file_name(m_me) + QStringLiteral(".part"));
    send(QByteArrayLiteral("DELETE"), temporary, {}, {}, SMALL_REPLY, [this, temporary](const DavReply& deleted) {
        // The sync itself is done: a file that will not go is tried again next time.
        if (!success(deleted) && deleted.status != 404)
            log::warning(describe(deleted, temporary) + QLatin1Char(' ') + deleted.detail);
        finish();
    });
}

void WebDavSync::finish()
{
    m_outcome.ok = !m_outcome.held_back;
    if (m_outcome.message.isEmpty()) {
        if (m_outcome.received + m_outcome.deleted + m_outcome.sent == 0 && !m_outcome.changed_here)
            m_outcome.message = QStringLiteral("已同步，没有新的更改。");
        else
            m_outcome.message = QStringLiteral("已同步：收到 %1 个新网址，删除 %2 个，发出 %3 个更改")
                                    .arg(m_outcome.received)
                                    .arg(m_outcome.deleted)
                                    .arg(m_outcome.sent);
    }
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(m_outcome);
}

void WebDavSync::fail(const QString& message, const QString& detail)
{
    log::error(message, detail);
    m_outcome.ok = false;
    m_outcome.message = message;
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(m_outcome);
}

} // namespace linkory
