#pragma once

#include "core/browsers/browsers.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>

namespace linkory {

// One bookmark read from a browser or a file.
struct BookmarkItem {
    QString title;
    QString url;
    QString folder; // outermost folder first, joined with "/" (the status line's text)
    // The folder's names from the root, as the browser showed them (names may
    // hold "/"); browser roots carry their Chinese names. Shared by a folder's items.
    QStringList path = {};

    // The path is compared on its own: most checks are about what a reader read.
    bool operator==(const BookmarkItem& other) const
    {
        return title == other.title && url == other.url && folder == other.folder;
    }
};

// What a Chinese user calls the browsers' own top folders.
namespace root_name {
inline const QString BOOKMARKS_BAR = QStringLiteral("书签栏");
inline const QString OTHER = QStringLiteral("其他书签");
inline const QString MOBILE = QStringLiteral("移动设备书签");
inline const QString MENU = QStringLiteral("书签菜单");
inline const QString TOOLBAR = QStringLiteral("书签工具栏");
inline const QString TAGS = QStringLiteral("标签");
} // namespace root_name

// Folder paths keep their innermost names: deeper paths read "…/" and the last ones.
constexpr int FOLDER_PATH_DEPTH = 32;

// Folder paths of a tree walked from the top: each folder's path is built once
// from its parent's and shared by everything it holds, so a deep tree costs
// linear time and memory.
class FolderChain {
public:
    FolderChain();
    ~FolderChain();
    // The folder `name` (cleaned by clean_outside_name and trimmed) inside `parent`
    // (0 is the top); a name that is then empty adds no level.
    int child(int parent, const QString& name);
    // "a/b/c", or "…/" and the innermost names; made on first use.
    const QString& path(int folder);

private:
    struct Folder;
    std::deque<Folder> m_folders;
};

// Folder paths as lists of names, built once per folder from its parent's and
// shared by everything it holds. Deep paths keep their innermost names after "…".
class FolderNames {
public:
    FolderNames();
    // The folder `name` (cleaned by clean_outside_name and trimmed) inside `parent`
    // (0 is the top); a name that is then empty adds no level.
    int child(int parent, const QString& name);
    const QStringList& names(int folder) const { return m_folders.at(static_cast<size_t>(folder)).names; }

private:
    struct Folder {
        QStringList names; // with "…" first when outer names were left off
        bool cut = false;
    };
    std::deque<Folder> m_folders;
};

// Whether an address is worth importing at all; a script address refused here is
// counted by the ScriptAddressTally alive on this thread.
bool _valid_url(const QString& url);

// The readers throw ReadError with the reason when a store cannot be read.
QList<BookmarkItem> _read_chromium_json(const QString& path);
QList<BookmarkItem> _read_chromium_json_bytes(const QByteArray& bytes);
QList<BookmarkItem> _read_firefox(const QString& path);
QList<BookmarkItem> _read_se360(const QString& path);
QString _folder_path(const QHash<qint64, QString>& folder_titles, const QHash<qint64, qint64>& parents, qint64 node);
// Test support: how many units of 1,000 SQLite steps one store read may take.
void _set_store_step_limit(qint64 units);

// All bookmarks of a detected browser.
QList<BookmarkItem> read_bookmarks(const Browser& browser, const DetectionEnv& env = DetectionEnv::system());

// A private copy of an SQLite store (with its "-wal" and "-shm" files) in a
// user-only temporary directory named "linkory_…", removed with this object.
class _temp_sqlite {
public:
    explicit _temp_sqlite(const QString& source);
    const QString& path() const { return m_path; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

} // namespace linkory
