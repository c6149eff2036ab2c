#pragma once

#include "core/browsers/browser_stores.h"

#include <QByteArray>
#include <QString>

namespace linkory {

inline const QString FILE_FILTER = QStringLiteral("书签文件 (*.html *.htm *.json *.txt);;所有文件 (*.*)");

// Bookmarks of a file, by its extension; throws ReadError (the path when it is missing).
QList<BookmarkItem> load_from_file(const QString& path);
QList<BookmarkItem> load_from_browser(const Browser& browser);

// The three readers, on the file's bytes.
QList<BookmarkItem> _read_html(const QByteArray& bytes);
QList<BookmarkItem> _read_json(const QByteArray& bytes);
QList<BookmarkItem> _read_txt(const QByteArray& bytes);

} // namespace linkory
