#pragma once

#include "core/browsers/browser_stores.h"

#include <QByteArray>
#include <QString>

namespace linkory {

inline const QString FILE_FILTER =
    QStringLiteral("书签文件 (*.html *.htm *.json *.jsonlz4 *.txt);;火狐自动备份 (*.jsonlz4);;所有文件 (*.*)");

// Firefox's compressed backups unpack to at most this much JSON (real ones: a few
// MB; 100,000 bookmarks about 40 MB).
constexpr quint32 MOZLZ4_SIZE_LIMIT = 64u * 1024 * 1024;

// Bookmarks of a file, by its extension; throws ReadError (the path when it is missing).
QList<BookmarkItem> load_from_file(const QString& path);

// The three readers, on the file's bytes.
QList<BookmarkItem> _read_html(const QByteArray& bytes);
QList<BookmarkItem> _read_json(const QByteArray& bytes);
QList<BookmarkItem> _read_txt(const QByteArray& bytes);
// The JSON inside a Firefox ".jsonlz4" backup; throws ReadError when it is none or damaged.
QByteArray _unpack_mozlz4(const QByteArray& bytes);
// The newest automatic backup ("bookmarkbackups/") of the Firefox profile that
// holds this "places.sqlite"; empty when there is none.
QString newest_firefox_backup(const QString& places_path);

} // namespace linkory
