#include "core/browsers/browser_stores.h"

#include "core/shell/address.h"
#include "core/shell/errors.h"
#include "core/shell/outside_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace linkory {

using json = nlohmann::ordered_json;

namespace {

// Units of 1,000 virtual-machine steps one store read may take (some seconds): a
// real profile with 100,000 bookmarks needs a small fraction of it.
qint64 g_store_step_limit = 2000000;

// Rows of one SQLite store read through its private copy.
struct FolderTree {
    QHash<qint64, QString> titles;
    QHash<qint64, qint64> parents;
    struct Mark {
        QString title;
        QString url;
        qint64 parent;
    };
    QList<Mark> marks;
    QHash<qint64, QString> roots; // the browser's own top folders: their Chinese names
};

// Browser stores are read through SQLite's C API: Qt's driver converts every
// text to UTF-16 and caches each row, which more than doubled the reading time.
// The copies are outside input: a store may hold views, triggers or schema
// functions made to run forever or to write, so it is opened defensively and
// every read has a bound.
class SqliteFile {
public:
    explicit SqliteFile(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
            sqlite3_close(m_db); // needed even after a failed open
            m_db = nullptr;
            throw ReadError(reason);
        }
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
        sqlite3_progress_handler(m_db, 1000, &SqliteFile::on_progress, this);
    }
    ~SqliteFile() { sqlite3_close(m_db); }

    // Whether each name is a table of the store (not a view or anything else).
    bool are_tables(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            bool table = false;
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(m_db, "SELECT type FROM sqlite_master WHERE name = ?1", -1, &stmt, nullptr) !=
                SQLITE_OK)
                fail();
            sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
            int status;
            bool other = false;
            while ((status = sqlite3_step(stmt)) == SQLITE_ROW) {
                const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                if (type && std::strcmp(type, "table") == 0)
                    table = true;
                else
                    other = true;
            }
            sqlite3_finalize(stmt);
            if (status != SQLITE_DONE)
                fail();
            if (!table || other)
                return false;
        }
        return true;
    }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Calls `row` for every result row of `sql`.
    template <typename Row>
    void each(const char* sql, Row&& row)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            fail();
        int status;
        while ((status = sqlite3_step(stmt)) == SQLITE_ROW)
            row(stmt);
        sqlite3_finalize(stmt);
        if (status != SQLITE_DONE)
            fail();
    }

    // Like each(), but a statement the store's schema cannot run (an older
    // version's store lacks a column) is no failure: false, and no rows.
    template <typename Row>
    bool each_if_known(const char* sql, Row&& row)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return false;
        sqlite3_finalize(stmt);
        each(sql, std::forward<Row>(row));
        return true;
    }

private:
    [[noreturn]] void fail() const
    {
        if (m_interrupted)
            throw ReadError(QStringLiteral("读取浏览器数据用时过长，已停止"));
        throw ReadError(m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory"));
    }
    static int on_progress(void* self)
    {
        auto* file = static_cast<SqliteFile*>(self);
        if (++file->m_steps <= g_store_step_limit)
            return 0;
        file->m_interrupted = true;
        return 1;
    }
    sqlite3* m_db = nullptr;
    qint64 m_steps = 0;
    bool m_interrupted = false;
};

QString text(sqlite3_stmt* stmt, int column)
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(stmt, column)) : QString();
}

FolderTree read_tree(SqliteFile& db, const char* folders_sql, const char* parents_sql, const char* marks_sql)
{
    FolderTree tree;
    db.each(folders_sql, [&](sqlite3_stmt* row) {
        tree.titles.insert(sqlite3_column_int64(row, 0), clean_outside_name(text(row, 1)).trimmed());
    });
    db.each(parents_sql, [&](sqlite3_stmt* row) { tree.parents.insert(sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1)); });
    db.each(marks_sql, [&](sqlite3_stmt* row) {
        tree.marks.append({clean_outside_name(text(row, 0)).trimmed(), text(row, 1), sqlite3_column_int64(row, 2)});
    });
    return tree;
}

// The last FOLDER_PATH_DEPTH names of a folder's path (outermost first), and
// whether names were left off; each folder's tail is built once from its
// parent's, so a chain of n folders costs n steps, not n².
struct PathTail {
    QStringList names;
    bool cut = false;
};

PathTail extend(const PathTail& parent, const QString& name)
{
    if (name.isEmpty())
        return parent;
    // A new list of exactly the names it holds: a copy of the parent's that grew
    // would keep the parent's spare room and one more, the square of the depth in all.
    PathTail tail;
    const qsizetype kept = std::min<qsizetype>(parent.names.size(), FOLDER_PATH_DEPTH - 1);
    tail.names.reserve(kept + 1);
    for (qsizetype i = parent.names.size() - kept; i < parent.names.size(); ++i)
        tail.names.append(parent.names.at(i));
    tail.names.append(name);
    tail.cut = parent.cut || kept < parent.names.size();
    return tail;
}

QString joined(const PathTail& tail)
{
    const QString path = tail.names.join(QLatin1Char('/'));
    return tail.cut ? QStringLiteral("…/") + path : path;
}

// Folder paths of the SQLite stores, where folders point to their parents.
class FolderPaths {
public:
    FolderPaths(const QHash<qint64, QString>& titles, const QHash<qint64, qint64>& parents)
        : m_titles(titles), m_parents(parents)
    {
    }

    QString path(qint64 node)
    {
        auto known = m_paths.constFind(node);
        if (known == m_paths.constEnd())
            known = m_paths.insert(node, joined(tail(node)));
        return *known;
    }

private:
    const PathTail& tail(qint64 node)
    {
        // Up to the root, the first folder already known, or a folder met twice
        // (a cycle in a damaged store, cut there); then down again, once each.
        std::vector<qint64> chain;
        QSet<qint64> on_chain;
        qint64 current = node;
        while (current != 0 && m_titles.contains(current) && !m_tails.contains(current) &&
               !on_chain.contains(current)) {
            chain.push_back(current);
            on_chain.insert(current);
            current = m_parents.value(current, 0);
        }
        static const PathTail root;
        const PathTail* above = m_tails.contains(current) ? &m_tails[current] : &root;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            above = &(m_tails[*it] = extend(*above, m_titles.value(*it)));
        if (chain.empty())
            return m_tails.contains(node) ? m_tails[node] : root;
        return *above;
    }

    const QHash<qint64, QString>& m_titles;
    const QHash<qint64, qint64>& m_parents;
    std::unordered_map<qint64, PathTail> m_tails;
    QHash<qint64, QString> m_paths;
};

// The lists of names of the SQLite stores' folders, each built once from its
// parent's; the browser's own top folders carry their Chinese names.
class StoreNames {
public:
    explicit StoreNames(const FolderTree& tree) : m_tree(tree) {}

    const QStringList& names(qint64 node)
    {
        if (const auto known = m_index.constFind(node); known != m_index.constEnd())
            return m_names.names(*known);
        std::vector<qint64> chain;
        QSet<qint64> on_chain;
        qint64 current = node;
        while (current != 0 && m_tree.titles.contains(current) && !m_index.contains(current) &&
               !on_chain.contains(current)) {
            chain.push_back(current);
            on_chain.insert(current);
            current = m_tree.parents.value(current, 0);
        }
        int above = m_index.value(current, 0);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            above = m_names.child(above, m_tree.roots.value(*it, m_tree.titles.value(*it)));
            m_index.insert(*it, above);
        }
        if (chain.empty())
            m_index.insert(node, 0);
        return m_names.names(above);
    }

private:
    const FolderTree& m_tree;
    FolderNames m_names;
    QHash<qint64, int> m_index;
};

QList<BookmarkItem> items_from(const FolderTree& tree)
{
    QList<BookmarkItem> items;
    FolderPaths paths(tree.titles, tree.parents);
    StoreNames names(tree);
    for (const FolderTree::Mark& mark : tree.marks) {
        if (!_valid_url(mark.url))
            continue;
        items.append({mark.title.isEmpty() ? mark.url : mark.title, mark.url, paths.path(mark.parent), names.names(mark.parent)});
    }
    return items;
}

QString member_text(const json& node, const char* key)
{
    const auto it = node.find(key);
    return it != node.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The Chinese name of a Chromium top folder, by its key under "roots".
QString chromium_root_name(const std::string& key)
{
    if (key == "bookmark_bar")
        return root_name::BOOKMARKS_BAR;
    if (key == "other")
        return root_name::OTHER;
    if (key == "synced")
        return root_name::MOBILE;
    return {};
}

} // namespace

struct FolderChain::Folder {
    PathTail tail;
    std::optional<QString> path;
};

FolderChain::FolderChain() { m_folders.push_back(Folder{}); }
FolderChain::~FolderChain() = default;

int FolderChain::child(int parent, const QString& raw_name)
{
    const QString name = clean_outside_name(raw_name).trimmed();
    if (name.isEmpty())
        return parent;
    m_folders.push_back(Folder{extend(m_folders.at(static_cast<size_t>(parent)).tail, name), std::nullopt});
    return static_cast<int>(m_folders.size()) - 1;
}

const QString& FolderChain::path(int folder)
{
    Folder& entry = m_folders.at(static_cast<size_t>(folder));
    if (!entry.path)
        entry.path = joined(entry.tail);
    return *entry.path;
}

FolderNames::FolderNames() { m_folders.emplace_back(); }

int FolderNames::child(int parent, const QString& raw_name)
{
    const QString name = clean_outside_name(raw_name).trimmed();
    if (name.isEmpty())
        return parent;
    // A new list of exactly the names it holds, as in `extend`: a grown copy of
    // the parent's would keep its spare room and one more, level after level.
    const Folder& above = m_folders.at(static_cast<size_t>(parent));
    const qsizetype real = above.names.size() - (above.cut ? 1 : 0);
    const qsizetype kept = std::min<qsizetype>(real, FOLDER_PATH_DEPTH - 1);
    Folder folder;
    folder.cut = above.cut || kept < real;
    folder.names.reserve(kept + (folder.cut ? 2 : 1));
    if (folder.cut)
        folder.names.append(QStringLiteral("…"));
    for (qsizetype i = above.names.size() - kept; i < above.names.size(); ++i)
        folder.names.append(above.names.at(i));
    folder.names.append(name);
    m_folders.push_back(std::move(folder));
    return static_cast<int>(m_folders.size()) - 1;
}

bool _valid_url(const QString& raw)
{
    if (raw.isEmpty())
        return false;
    if (is_script_address(raw)) {
        ScriptAddressTally::note();
        return false;
    }
    // Judged as a browser reads it: a blank or a tab in front changes nothing.
    const QString url = read_address(raw);
    if (url.isEmpty())
        return false;
    // Only texts that begin with one of these letters can carry a refused prefix.
    switch (url.at(0).toLower().unicode()) {
    case 'a':
    case 'b':
    case 'c':
    case 'e':
    case 'o':
    case 'p': {
        static const char* const rejected[] = {"chrome://", "edge://", "about:", "place:",
                                               "opera://",  "brave://", "chrome-extension://"};
        for (const char* prefix : rejected) {
            if (url.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
                return false;
        }
        break;
    }
    default:
        break;
    }
    return url.contains(QLatin1String("://")) || url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

QList<BookmarkItem> _read_chromium_json_bytes(const QByteArray& bytes)
{
    if (!json_depth_within(bytes, STORE_DEPTH_LIMIT))
        throw ReadError(STORE_TOO_DEEP);
    if (!json_counts_within(bytes))
        throw ReadError(STORE_TOO_MANY);
    json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded()) {
        // Invalid UTF-8 is replaced rather than refused; anything else is not JSON.
        const QByteArray repaired = decode_utf8_lossy(bytes).toUtf8();
        document = json::parse(repaired.begin(), repaired.end(), nullptr, false);
        if (document.is_discarded())
            throw ReadError(QStringLiteral("书签文件不是有效的 JSON"));
    }
    if (!document.is_object())
        throw ReadError(QStringLiteral("书签文件格式不正确"));

    QList<BookmarkItem> items;
    const auto roots = document.find("roots");
    if (roots == document.end() || !roots->is_object())
        return items;

    // Depth first in stored order, without recursion: files can nest deeply.
    FolderChain folders;
    FolderNames paths;
    struct Pending {
        const json* node;
        int folder;
        int path;
        QString root; // the Chinese name of a browser's own top folder
    };
    std::vector<Pending> stack;
    for (auto it = roots->rbegin(); it != roots->rend(); ++it) {
        if (it->is_object())
            stack.push_back({&*it, 0, 0, chromium_root_name(it.key())});
    }
    while (!stack.empty()) {
        const Pending current = stack.back();
        stack.pop_back();
        const json& node = *current.node;
        const QString type = member_text(node, "type");
        const QString name = member_text(node, "name");
        if (type == QLatin1String("url")) {
            const QString title = clean_outside_name(name).trimmed();
            const QString url = member_text(node, "url");
            if (_valid_url(url))
                items.append({title.isEmpty() ? url : title, url, folders.path(current.folder), paths.names(current.path)});
            continue;
        }
        const auto children = node.find("children");
        if (children == node.end() || !children->is_array())
            continue;
        const bool is_folder = type == QLatin1String("folder");
        const int folder = is_folder ? folders.child(current.folder, name) : current.folder;
        const int path = !current.root.isEmpty() ? paths.child(current.path, current.root)
                         : is_folder             ? paths.child(current.path, name)
                                                 : current.path;
        for (auto it = children->rbegin(); it != children->rend(); ++it) {
            if (it->is_object())
                stack.push_back({&*it, folder, path, QString()});
        }
    }
    return items;
}

QList<BookmarkItem> _read_chromium_json(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReadError(QStringLiteral("%1：%2").arg(path, file.errorString()));
    return _read_chromium_json_bytes(file.readAll());
}

QString _folder_path(const QHash<qint64, QString>& folder_titles, const QHash<qint64, qint64>& parents, qint64 node)
{
    return FolderPaths(folder_titles, parents).path(node);
}

void _set_store_step_limit(qint64 units) { g_store_step_limit = units; }

_temp_sqlite::_temp_sqlite(const QString& source)
    : m_dir(std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("linkory_XXXXXX"))))
{
    if (!m_dir->isValid())
        throw ReadError(QStringLiteral("无法创建临时目录：%1").arg(m_dir->errorString()));
    const QString name = QFileInfo(source).fileName();
    m_path = QDir(m_dir->path()).filePath(name);
    // std::filesystem lets the kernel copy (QFile::copy goes through a temporary file).
    const auto copy_file = [](const QString& from, const QString& to) {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path target = QFileInfo(to).filesystemAbsoluteFilePath();
        if (!fs::copy_file(QFileInfo(from).filesystemAbsoluteFilePath(), target, error) || error)
            throw ReadError(QStringLiteral("无法复制 %1：%2").arg(from, QString::fromStdString(error.message())));
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, error);
    };
    copy_file(source, m_path);
    // Keep the time stamp, as a copy of the store should.
    QFile copy(m_path);
    if (copy.open(QIODevice::ReadWrite))
        copy.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = source + QLatin1String(suffix);
        if (QFileInfo(side).isFile())
            copy_file(side, m_path + QLatin1String(suffix));
    }
}

QList<BookmarkItem> _read_firefox(const QString& path)
{
    FolderTree tree;
    {
        const _temp_sqlite copy(path);
        SqliteFile db(copy.path());
        if (!db.are_tables({"moz_bookmarks", "moz_places"}))
            throw ReadError(QStringLiteral("书签数据库的结构不正确"));
        tree = read_tree(db, "SELECT id, title FROM moz_bookmarks WHERE type=2", "SELECT id, parent FROM moz_bookmarks",
                         "SELECT b.title, p.url, b.parent FROM moz_bookmarks b JOIN moz_places p ON p.id = b.fk "
                         "WHERE b.type=1 AND p.url IS NOT NULL ORDER BY b.parent, b.position");
        // The top folders are known by their fixed ids, whatever their titles say.
        db.each_if_known("SELECT id, guid FROM moz_bookmarks WHERE type=2 AND guid IN "
                         "('menu________', 'toolbar_____', 'unfiled_____', 'mobile______', 'tags________')",
                         [&](sqlite3_stmt* row) {
                             const QString guid = text(row, 1);
                             const QString name = guid.startsWith(QLatin1String("menu"))      ? root_name::MENU
                                                  : guid.startsWith(QLatin1String("toolbar")) ? root_name::TOOLBAR
                                                  : guid.startsWith(QLatin1String("unfiled")) ? root_name::OTHER
                                                  : guid.startsWith(QLatin1String("mobile"))  ? root_name::MOBILE
                                                                                               : root_name::TAGS;
                             tree.roots.insert(sqlite3_column_int64(row, 0), name);
                         });
    }
    return items_from(tree);
}

QList<BookmarkItem> _read_se360(const QString& path)
{
    FolderTree tree;
    {
        const _temp_sqlite copy(path);
        SqliteFile db(copy.path());
        if (db.are_tables({"tb_fav"})) {
            tree = read_tree(db, "SELECT id, title FROM tb_fav WHERE is_folder=1", "SELECT id, parent_id FROM tb_fav",
                             "SELECT title, url, parent_id FROM tb_fav WHERE is_folder=0 AND url IS NOT NULL "
                             "AND url<>'' ORDER BY parent_id, pos");
        }
    }
    return items_from(tree);
}

QList<BookmarkItem> read_bookmarks(const Browser& browser, const DetectionEnv& env)
{
    if (browser.kind == QLatin1String("360se")) {
        QList<BookmarkItem> merged;
        QSet<QString> seen;
        for (const Se360Source& source : _se360_all_sources(env)) {
            QList<BookmarkItem> items;
            try {
                items = source.first == QLatin1String("chromium") ? _read_chromium_json(source.second)
                                                                  : _read_se360(source.second);
            } catch (const ReadError&) {
                continue; // one damaged store does not hide the others
            }
            for (BookmarkItem& item : items) {
                if (!seen.contains(item.url)) {
                    seen.insert(item.url);
                    merged.append(std::move(item));
                }
            }
        }
        return merged;
    }
    if (browser.bookmark_file.isEmpty() || !QFileInfo(browser.bookmark_file).isFile())
        return {};
    if (browser.kind == QLatin1String("chromium"))
        return _read_chromium_json(browser.bookmark_file);
    if (browser.kind == QLatin1String("firefox"))
        return _read_firefox(browser.bookmark_file);
    return {};
}

} // namespace linkory
