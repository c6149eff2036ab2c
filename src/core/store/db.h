#pragma once

#include "core/shell/config.h"
#include "core/store/schema.h"

#include <QList>
#include <QSqlDatabase>
#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace linkory {

constexpr int SCHEMA_VERSION = schema::CURRENT;

using Payload = nlohmann::ordered_json;

// One category as stored; the fields carry the columns' names.
struct Category {
    qint64 id = 0;
    QString name;
    int kind = KIND_NORMAL;
    QString pwd_hash; // null when the category has no password
    QString pwd_salt;
    qint64 sort = 0;
    QString created_at;
    qint64 bookmark_count = 0; // filled by list_categories() only

    bool operator==(const Category&) const = default;
};

// One bookmark as stored; the fields carry the columns' names.
struct Bookmark {
    qint64 id = 0;
    qint64 category_id = 0;
    QString title;
    QString url;
    int hidden_flag = 0; // the column's name says the opposite: see shown_while_locked
    qint64 sort = 0;
    QString created_at;
    QString last_open_at; // null when never opened
    bool is_favorite = false;

    // Shown while its hidden category is locked (hidden_flag 1); the rest waits for the password.
    bool shown_while_locked() const { return hidden_flag == 1; }
    bool operator==(const Bookmark&) const = default;
};

// One entry of the favourites grid.
struct Favorite {
    qint64 id = 0; // the bookmark's id
    QString title;
    QString url;
    qint64 category_id = 0;
    int slot = 0;
};

// One bookmark as the category panel shows it: what a tile shows and does.
struct BookmarkRow {
    qint64 id = 0;
    qint64 category_id = 0;
    QString title;
    QString url;
    int hidden_flag = 0; // the column's name says the opposite: see shown_while_locked
    bool is_favorite = false;

    // Shown while its hidden category is locked (hidden_flag 1); the rest waits for the password.
    bool shown_while_locked() const { return hidden_flag == 1; }
    // The fields that decide what a tile shows and does.
    bool same_tile(const BookmarkRow& other) const
    {
        return id == other.id && title == other.title && url == other.url && is_favorite == other.is_favorite &&
               hidden_flag == other.hidden_flag;
    }
};

// Counts reported by a restore.
struct ImportStats {
    int categories = 0;
    int bookmarks = 0;
    int favorites = 0;
    int skipped = 0;
    int scripts = 0; // script addresses refused
};

// One cached browser as handed to save_browsers.
struct BrowserRecord {
    QString key;
    QString name;
    QString exe_path;
    QString bookmark_file;
    bool is_default = false; // as list_browsers() reads it; save_browsers() leaves it alone
};

// One bookmark as the search index reads it, handed to a visitor: the texts hold
// until the visitor returns.
struct IndexedBookmark {
    qint64 id = 0;
    qint64 category_id = 0;
    QString title;
    QString url;
    bool shown_while_locked = false;
    bool is_favorite = false;
    QString last_open_at;
};

class ExportVisitor;
struct ExportChoice;

// The one data store. Used on the GUI thread only; every write is one transaction.
class Database {
public:
    // Opens (creating when missing) the file; throws DbError when it cannot be opened.
    explicit Database(const QString& path = {});
    // For tests only: the store as a computer whose wall clock is `clock_shift_us`
    // away from the real one sees it, from its first write on (store_clock.h).
    Database(const QString& path, qint64 clock_shift_us);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void close();
    const QString& path() const { return m_path; }

    // Settings
    QString get_setting(const QString& key, const QString& default_value = {}) const;
    void set_setting(const QString& key, const QVariant& value);
    int columns() const;
    int capacity() const;

    // Browser cache
    void save_browsers(const QList<BrowserRecord>& items);
    QList<BrowserRecord> list_browsers() const;

    // Categories
    QList<Category> list_categories() const;
    std::optional<Category> get_category(qint64 category_id) const;
    std::optional<Category> category_by_name(const QString& name) const;
    qint64 add_category(const QString& name, int kind = KIND_NORMAL, const QString& password = {});
    void rename_category(qint64 category_id, const QString& new_name);
    bool check_category_password(qint64 category_id, const QString& password) const;
    bool delete_category(qint64 category_id);

    // Bookmarks
    // Exactly this text, as passed; stored_url() first to ask whether an address is stored.
    bool url_exists(const QString& url) const;
    std::optional<qint64> add_bookmark(qint64 category_id, const QString& title, const QString& url,
                                       bool allow_duplicate = true);
    std::optional<Bookmark> get_bookmark(qint64 bookmark_id) const;
    QList<Bookmark> list_bookmarks(qint64 category_id, bool only_unhidden = false) const;
    // The same bookmarks in compact form, for big categories.
    QList<BookmarkRow> list_bookmark_rows(qint64 category_id, bool only_unhidden = false) const;
    void set_hidden_flag(qint64 bookmark_id, bool flag);
    void delete_bookmark(qint64 bookmark_id);
    void move_bookmark(qint64 bookmark_id, qint64 target_category_id);
    void update_bookmark(qint64 bookmark_id, const QString& title, const QString& url);
    int dedupe_bookmarks();
    void touch_opened(qint64 bookmark_id);

    // Streaming reads: every row goes to the visitor as it is read, none is held.
    // Every bookmark, in no particular order, for the search index.
    void visit_bookmarks(const std::function<void(const IndexedBookmark&)>& visit) const;
    // The chosen categories in the category list's order, each one's bookmarks in
    // its order (only those shown while locked where asked), on a read-only
    // connection of its own that sees what is committed. Safe off the GUI thread.
    void visit_for_export(const QList<ExportChoice>& choices, ExportVisitor& visitor) const;
    // Moves with every write through this store's connection; negative when it cannot be read.
    qint64 change_count() const;

    // The write-ahead log: pages after which a commit copies it into the file (0: never).
    int wal_autocheckpoint() const;
    void set_wal_autocheckpoint(int pages);
    // Copies the log into the file on a worker thread with a connection of its own,
    // never waiting for a reader or writer.
    void checkpoint_in_background() const;

    // Favourite slots
    QList<qint64> favorite_ids() const;
    std::optional<int> slot_of(qint64 bookmark_id) const;
    QList<std::optional<Favorite>> visible_favorites() const;
    bool add_favorite(qint64 bookmark_id, std::optional<int> index = std::nullopt);
    bool move_favorite(qint64 bookmark_id, int to_index);
    bool remove_favorite(qint64 bookmark_id);
    // Numbers the slots 0..n-1 in the order shown; with `arrived_after`, the rows
    // of larger row ids follow the others that share their slot.
    void _compact_favorites(std::optional<qint64> arrived_after = std::nullopt);

    // Backup payload
    Payload export_data() const;
    // The same data as the text of export_data() (compact JSON), written row by
    // row: no tree of every bookmark is ever held.
    QByteArray export_text() const;
    ImportStats import_data(const Payload& payload, bool clear = false, bool skip_existing = true);

    // Several writes that belong to one user action commit together.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();
        void commit();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        Database& m_db;
        bool m_done = false;
        bool m_owner = false;
    };

    // The connection, for the store's own sources and for tests that seed rows the
    // functions above cannot make; everything else goes through those functions.
    QSqlDatabase connection() const { return QSqlDatabase::database(m_connection, false); }

private:
    void open();
    void insert_default_category();
    // The sort of a new row at the end of a category's bookmarks (or, without
    // one, of the categories); inside the caller's transaction, as it may renumber.
    qint64 _sort_at_end(std::optional<qint64> category_id);

    // Statements of the hot paths (one per address in imports), prepared once.
    QSqlQuery& cached(const char* sql) const;

    QString m_path;
    QString m_connection;
    mutable QHash<const char*, QSqlQuery*> m_cached;
    int m_transaction_depth = 0;
    qint64 m_clock_shift_us = 0;
};

// "%Y-%m-%d %H:%M:%S" in local time.
QString now_stamp();

// An address as the store keeps it (trimmed; compared exactly after that: letter
// case and a trailing slash still make another address). Empty: nothing is stored.
QString stored_url(const QString& url);

} // namespace linkory
