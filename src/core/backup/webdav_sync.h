#pragma once

// One synchronisation run through the WebDAV folder: list "sync/", fetch and
// decrypt the other computers' state files that changed, merge them into the
// store in one transaction, upload the own file when the local state changed
// (under a temporary name, checked, then moved into place). Each computer writes
// only its own file, so no lock is needed; an interrupted run changes nothing here.

#include "core/backup/webdav_client.h"
#include "core/store/sync_store.h"

#include <QObject>
#include <QString>

#include <functional>

namespace linkory {

class Database;

struct WebDavSyncOutcome {
    bool ok = false;
    QString message; // for the user, success or failure
    bool held_back = false; // another computer deleted much: nothing merged, the user decides
    int deletions_waiting = 0;
    int received = 0; // new addresses here
    int deleted = 0;
    int sent = 0; // own changes uploaded
    bool changed_here = false; // the panels should reload
    int requests = 0; // requests this run sent
    int http_status = 0;       // of the last answer
    int retry_after_secs = -1; // the last answer's Retry-After, when it had one
    QByteArray local_mark;     // sync_change_mark() of the state this run sent or found sent
};

class WebDavSync : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const WebDavSyncOutcome&)>;

    // `snapshots` is the folder for the copy of the store made before a merge that deletes.
    WebDavSync(Database& db, DavTarget target, QString passphrase, QString snapshots, QObject* parent = nullptr);

    // One run; `done` runs once on this thread. With `confirm_deletions`, a merge
    // held back before because of its many deletions is applied.
    void run(Done done, bool confirm_deletions = false);
    void cancel() { m_client.cancel(); }
    bool busy() const { return static_cast<bool>(m_done); }

Q_SIGNALS:
    // The store's part of the run waits for a blocking call to return (tests wait for it).
    void deferred();

private:
    struct Listed {
        QString name;
        QString etag;
        qint64 size = -1;
        QString modified;
    };
    void send(const QByteArray& verb, const QUrl& url, const WebDavClient::Headers& headers, const QByteArray& body,
              qint64 limit, WebDavClient::Done done);
    void list();
    void make_folder();
    void on_listing(const QList<Listed>& files);
    void fetch_next();
    void merge_fetched();
    template <typename Fetched>
    void apply_fetched(Fetched& decrypted);
    // `merged` is what the store holds after this run's merge, handed over so it is
    // not read again; without it the store's state is read.
    void upload_if_changed(std::optional<sync::State> merged = std::nullopt);
    void put_own(const QByteArray& content, const SyncFileSeen& seen);
    void move_own(const QByteArray& content, const SyncFileSeen& seen, bool retried);
    void remove_own_part();
    void finish();
    void fail(const QString& message, const QString& detail = {});
    QUrl file_url(const QString& name) const;

    Database& m_db;
    WebDavClient m_client;
    QString m_passphrase;
    QString m_snapshots;
    QUrl m_folder; // the "sync/" folder
    QString m_me;
    Done m_done;
    bool m_confirm = false;
    WebDavSyncOutcome m_outcome;
    QHash<QString, SyncFileSeen> m_seen;
    std::optional<Listed> m_own_listed;
    bool m_own_part_listed = false; // a temporary file a cut-off run left
    QList<Listed> m_to_fetch;
    QList<QByteArray> m_fetched;
    QByteArray m_pending_mark; // of the state being uploaded
};

} // namespace linkory
