#pragma once

// The store's side of synchronisation: its state as the merge sees it, and a
// merged state written back in one transaction.

#include "core/sync/sync_state.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace linkory {

class Database;

// Tombstones are kept at least this long: a computer away longer may bring a
// deleted thing back, never lose one.
constexpr qint64 TOMBSTONE_KEEP_DAYS = 180;

// This data directory's computer id (made once, with the schema).
QString sync_computer_id(const Database& db);

// The rows this connection has written since it opened (any table): a cheap
// question to ask often, before the dearer change mark.
qint64 store_write_count(const Database& db);
// Changes whenever a synchronised thing is added, changed or deleted here or by
// a merge (not when a setting or an opening time is written).
QByteArray sync_change_mark(const Database& db);

// Everything synchronised that the store holds now. Texts equal to those of the
// same records in `like` are shared with it instead of held twice.
sync::State read_sync_state(const Database& db, const sync::State* like = nullptr);

// The change mark and the state of one moment, read from the store's file on a
// read-only connection of the calling thread's own (a pool thread may call it
// while the program keeps writing). Texts are shared with `like` as by
// read_sync_state. Throws DbError when the file cannot be read.
struct SyncSnapshot {
    QByteArray mark;
    sync::State state;
};
SyncSnapshot read_sync_snapshot(const QString& db_path, const sync::State* like = nullptr);

struct SyncMergeResult {
    bool held_back = false; // the merge would delete too much: nothing written, the user decides
    int bookmarks_added = 0;   // new here
    int bookmarks_deleted = 0; // deleted by another computer (joins of the same address not counted)
    int bookmarks_joined = 0;  // the same address in the same category, made one
    int other_changes = 0;     // everything else that changed here
    sync::State merged;        // what the store holds afterwards (or would hold, when held back)
    bool changed_here() const { return bookmarks_added + bookmarks_deleted + bookmarks_joined + other_changes > 0; }
};

// Merges `remote` into the store in one transaction. A merge that would delete
// more than half of the bookmarks, and more than 20, is held back unless
// `confirm_deletions`. `remote` is taken over: pass it moved when it is not
// needed after, and it is not copied. Before a merge that deletes, the store is copied to
// `snapshot` when given. Throws DbError (nothing written) when it fails.
SyncMergeResult merge_into_store(Database& db, sync::State remote, bool confirm_deletions = false,
                                 const QString& snapshot = {});

// The same in two steps, so that the dear part can run off the store's thread:
// the merge of a state read with read_sync_snapshot (`local`) and `remote` worked
// out without the store, then written. The write is refused (nullopt, nothing
// written) when the store was written since `write_count` (its store_write_count
// when the snapshot was taken, -1 for unknown); a plan held back is returned as it is.
struct SyncMergePlan {
    sync::State local;
    SyncMergeResult result;
    QStringList gone;                                 // bookmarks to delete here
    std::vector<std::pair<QString, bool>> to_write;   // bookmarks to write, and whether new here
    qint64 write_count = -1;
};
SyncMergePlan plan_sync_merge(sync::State local, sync::State remote, bool confirm_deletions);
std::optional<SyncMergeResult> apply_sync_merge(Database& db, SyncMergePlan plan, const QString& snapshot = {});

// What a synchronisation last saw of one state file in the shared folder (for
// the own file: what it uploaded, and the clock of the state it held).
struct SyncFileSeen {
    QString name;
    QString etag;
    qint64 size = -1;
    QString modified;
    QByteArray digest;
    qint64 sent_clock = 0;
    QByteArray sent_keys; // the own file's: sync::own_record_keys of what it held
};
QHash<QString, SyncFileSeen> read_sync_files(const Database& db);
// Stores these (replacing what was stored under their names) in one transaction.
void record_sync_files(Database& db, const QList<SyncFileSeen>& files);
// Forgets them all: after a new pass phrase every file is read again (a mismatch
// with the other computers is found before anything is sent) and the own one is
// sent again under the new pass phrase.
void forget_sync_files(Database& db);

} // namespace linkory
