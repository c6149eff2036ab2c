#include "core/browsers/browser_stores.h"

#include "core/shell/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <filesystem>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace linkory {

using json = nlohmann::ordered_json;

namespace {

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
};

// Browser stores are read through SQLite's C API: Qt's driver converts every
// text to UTF-16 and caches each row, which more than doubled the reading time.
class SqliteFile {
public:
    explicit SqliteFile(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail();
    }
    ~SqliteFile() { sqlite3_close(m_db); }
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

private:
    [[noreturn]] void fail() const
    {
        throw ReadError(m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory"));
    }
    sqlite3* m_db = nullptr;
};

QString text(sqlite3_stmt* stmt, int column)
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(stmt, column)) : QString();
}

FolderTree read_tree(SqliteFile& db, const char* folders_sql, const char* parents_sql, const char* marks_sql)
{
    FolderTree tree;
    db.each(folders_sql, [&](sqlite3_stmt* row) { tree.titles.insert(sqlite3_column_int64(row, 0), text(row, 1)); });
    db.each(parents_sql, [&](sqlite3_stmt* row) { tree.parents.insert(sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1)); });
    db.each(marks_sql, [&](sqlite3_stmt* row) {
        tree.marks.append({text(row, 0), text(row, 1), sqlite3_column_int64(row, 2)});
    });
    return tree;
}

QList<BookmarkItem> items_from(const FolderTree& tree)
{
    QList<BookmarkItem> items;
    QHash<qint64, QString> paths; // folder paths repeat for every bookmark of a folder
    for (const FolderTree::Mark& mark : tree.marks) {
        if (!_valid_url(mark.url))
            continue;
        auto path = paths.constFind(mark.parent);
        if (path == paths.constEnd())
            path = paths.insert(mark.parent, _folder_path(tree.titles, tree.parents, mark.parent));
        items.append({mark.title.isEmpty() ? mark.url : mark.title, mark.url, *path});
    }
    return items;
}

QString member_text(const json& node, const char* key)
{
    const auto it = node.find(key);
    return it != node.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

bool _valid_url(const QString& url)
{
    if (url.isEmpty())
        return false;
    // Only texts that begin with one of these letters can carry a refused prefix.
    switch (url.at(0).toLower().unicode()) {
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'e':
    case 'j':
    case 'o':
    case 'p': {
        static const char* const rejected[] = {"chrome://", "edge://",  "about:",  "javascript:",        "place:",
                                               "opera://",  "brave://", "data:",   "chrome-extension://"};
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
    json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded()) {
        // Invalid UTF-8 is replaced rather than refused; anything else is not JSON.
        const QByteArray repaired = QString::fromUtf8(bytes).toUtf8();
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
    struct Pending {
        const json* node;
        QStringList folders;
    };
    std::vector<Pending> stack;
    for (auto it = roots->rbegin(); it != roots->rend(); ++it) {
        if (it->is_object())
            stack.push_back({&*it, {}});
    }
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        const json& node = *current.node;
        const QString type = member_text(node, "type");
        const QString name = member_text(node, "name");
        if (type == QLatin1String("url")) {
            const QString url = member_text(node, "url");
            if (_valid_url(url))
                items.append({name.isEmpty() ? url : name, url, current.folders.join(QLatin1Char('/'))});
            continue;
        }
        if (type == QLatin1String("folder") && !name.isEmpty())
            current.folders.append(name);
        const auto children = node.find("children");
        if (children == node.end() || !children->is_array())
            continue;
        for (auto it = children->rbegin(); it != children->rend(); ++it) {
            if (it->is_object())
                stack.push_back({&*it, current.folders});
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
    QStringList names;
    QSet<qint64> visited;
    qint64 current = node;
    while (current != 0 && folder_titles.contains(current) && !visited.contains(current)) {
        visited.insert(current);
        const QString& title = folder_titles[current];
        if (!title.isEmpty())
            names.prepend(title);
        current = parents.value(current, 0);
    }
    return names.join(QLatin1Char('/'));
}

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
        tree = read_tree(db, "SELECT id, title FROM moz_bookmarks WHERE type=2", "SELECT id, parent FROM moz_bookmarks",
                         "SELECT b.title, p.url, b.parent FROM moz_bookmarks b JOIN moz_places p ON p.id = b.fk "
                         "WHERE b.type=1 AND p.url IS NOT NULL ORDER BY b.parent, b.position");
    }
    return items_from(tree);
}

QList<BookmarkItem> _read_se360(const QString& path)
{
    FolderTree tree;
    {
        const _temp_sqlite copy(path);
        SqliteFile db(copy.path());
        bool has_table = false;
        db.each("SELECT name FROM sqlite_master WHERE type='table'",
                [&](sqlite3_stmt* row) { has_table = has_table || text(row, 0) == QLatin1String("tb_fav"); });
        if (has_table) {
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
