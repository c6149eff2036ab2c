#pragma once

// Backups of all data on a WebDAV server: files "linkory-YYYYMMDD-HHMMSS-<computer>.lkr"
// holding the backup string, encrypted with a pass phrase the server never sees.
// A backup is uploaded under a temporary name and moved into place; afterwards
// the program's own files beyond the newest N are deleted, nothing else.

#include "core/backup/webdav_client.h"
#include "core/backup/webdav_xml.h"
#include "core/shell/settings.h"
#include "core/store/db.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace linkory {

// Far above any collection's backup; a bigger file is not read into memory.
constexpr qint64 WEBDAV_MAX_BACKUP_BYTES = 256LL * 1024 * 1024;
constexpr qint64 WEBDAV_MAX_LISTING_BYTES = 32LL * 1024 * 1024;

struct WebDavBackupEntry {
    QString name;
    QString computer;
    QDateTime time; // UTC, from the name
    qint64 size = -1;
    QDateTime modified; // the server's, UTC; invalid when it sent none
};

// The name of a backup made at `when` (its UTC time, so that the names of several
// computers sort in the order they were made) on `computer`.
QString webdav_backup_name(const QDateTime& when, const QString& computer);
// nullopt for any file that is not one of the program's backups: only a name
// the program itself can write counts.
std::optional<WebDavBackupEntry> parse_webdav_backup_name(const QString& name);
// The same for the program's temporary upload of a backup ("….lkr.part-<12 hex>").
std::optional<WebDavBackupEntry> parse_webdav_temporary_name(const QString& name);
// Which of `backups` (one computer's, or all) pruning to `keep` per computer
// deletes; `computer` limits it to that computer's own backups. A name dated
// after `now` is ordered by the server's modification time.
QList<WebDavBackupEntry> webdav_prune_candidates(QList<WebDavBackupEntry> backups, const QString& computer, int keep,
                                                 const QDateTime& now);
// This machine's name as it goes into a file name: letters, digits, "-" and "_".
QString webdav_computer_name(const QString& host_name = {});

// The stored WebDAV settings, secrets opened for this user.
struct WebDavSettings {
    QString url;
    QString user;
    QString password;
    QString passphrase;
    int keep = settings::fallback<int>(Setting::WebdavKeep);
    qint64 interval_min = 0;
    QHash<QString, QByteArray> pinned; // certificates the user trusts, by "host:port"
    QString problem; // a stored secret that cannot be opened here
};
WebDavSettings read_webdav_settings(const Database& db);
// Trusts the certificate `sha256_hex` for the server at `host_port` ("host:port") from now on.
void pin_webdav_certificate(Database& db, const QString& host_port, const QByteArray& sha256_hex);
// A certificate for the user: fingerprint, subject, issuer, validity.
QString webdav_certificate_text(const DavCertificate& certificate);
// "webdav_keep" as stored: a whole number from 1, the default otherwise.
int webdav_keep_setting(const QString& text);

struct WebDavOutcome {
    bool ok = false;
    QString message; // for the user, success or failure
    QList<WebDavBackupEntry> backups; // newest first
    QString name; // the backup written
    QByteArray content; // the backup fetched
    int pruned = 0;
    DavCertificate certificate; // a certificate the system does not trust, when one stopped the operation
    int retry_after_secs = -1; // how long the server asked to be left alone, when it did
};

// One user of one WebDAV folder; one operation at a time.
class WebDavSession : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const WebDavOutcome&)>;

    explicit WebDavSession(DavTarget target, QObject* parent = nullptr);

    void test_connection(Done done);
    void list(Done done);
    // Uploads `content` as the backup made at `when`, then keeps the newest `keep`.
    void upload(const QByteArray& content, int keep, Done done,
                const QDateTime& when = QDateTime::currentDateTimeUtc(), const QString& computer = {});
    void fetch(const QString& name, Done done);
    void cancel();
    bool busy() const { return m_busy; }
    const DavTarget& target() const { return m_client.target(); }
    // The folder requests go to: the one configured, or where the server moved it.
    const QUrl& folder() const { return m_folder; }

Q_SIGNALS:
    // A line for the user about the step under way.
    void progress(const QString& line);
    void transferred(qint64 done, qint64 total);

private:
    struct Listing {
        QList<WebDavBackupEntry> backups;
        QList<WebDavBackupEntry> temporaries; // the program's own unfinished uploads
    };
    using Listed = std::function<void(std::optional<Listing>, const DavReply&)>;
    void start(Done done);
    void list_folder(Listed listed);
    void ensure_folder(const QUrl& folder, int depth, std::function<void(const QString& error)> then);
    void remove_leftovers(QStringList names, std::function<void()> then);
    void prune(QList<WebDavBackupEntry> doomed, WebDavOutcome outcome);
    void finish(WebDavOutcome outcome);
    void fail(const QString& message, const DavReply& reply);
    Listing entries_of(const QList<DavResource>& resources) const;
    QString moved_note() const;

    WebDavClient m_client;
    QUrl m_folder;
    bool m_moved = false;
    bool m_cancelled = false;
    Done m_done;
    bool m_busy = false;
};

// Exports all data, encrypts them with `settings.passphrase` on a pool thread and
// uploads them through `session`; `done` runs on this thread.
void run_webdav_backup(Database& db, const WebDavSettings& settings, WebDavSession& session,
                       WebDavSession::Done done);
// The same for a payload already exported.
void upload_payload(Payload payload, const WebDavSettings& settings, WebDavSession& session, WebDavSession::Done done);
// The same for the text of a payload (Database::export_text).
void upload_text(QByteArray text, const WebDavSettings& settings, WebDavSession& session, WebDavSession::Done done);

struct DecryptedBackup {
    std::optional<Payload> payload;
    QString error; // the backup string's own message
};
// Decrypts a fetched backup on a pool thread; `done` runs on `context`'s thread.
void decrypt_in_background(QObject* context, const QByteArray& content, const QString& passphrase,
                           std::function<void(DecryptedBackup)> done);

// The target for the stored settings; nullopt with the reason when they are incomplete.
std::optional<DavTarget> webdav_target(const WebDavSettings& settings, QString* error);

} // namespace linkory
