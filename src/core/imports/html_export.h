#pragma once

#include "core/shell/outcome.h"
#include "core/store/export_rows.h"

// Categories written as the Netscape bookmark file that every browser imports.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace linkory {

class Database;

// Texts are UTF-8, as the file is written; export_utf8() makes them from a QString.
struct ExportBookmark {
    QByteArray title;
    QByteArray url;
    qint64 added = 0;      // seconds since the epoch; 0 when unknown
    qint64 last_visit = 0; // 0 when never opened
};

struct ExportCategory {
    QByteArray name;
    QList<ExportBookmark> bookmarks;
    int scripts_left_out = 0; // script addresses an older store still holds: never exported
};

} // namespace linkory

Q_DECLARE_TYPEINFO(linkory::ExportBookmark, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(linkory::ExportCategory, Q_RELOCATABLE_TYPE);

namespace linkory {

// The chosen categories in the order of the category list, their bookmarks in theirs.
QList<ExportCategory> collect_for_export(const Database& db, const QList<ExportChoice>& choices);

// One H3 folder per category, one A per bookmark, each entry on a line of its own
// (importers that read line by line lose entries otherwise): control characters
// in texts become spaces, addresses are written as stored (so the file reads back
// as the same addresses), and every text and attribute is escaped. A field that is
// not valid UTF-8 is read as QString::fromUtf8() reads it.
QByteArray netscape_html(const QList<ExportCategory>& categories);

// Writes the file whole or not at all; the reason when it failed.
Outcome<> write_netscape_file(const QString& path, const QList<ExportCategory>& categories);

struct ExportCount {
    qsizetype bookmarks = 0;
    int scripts_left_out = 0;
};

// collect_for_export() and write_netscape_file() in one pass: each bookmark goes
// from the store into the file as it is read, none is held in memory. The same
// bytes, and what was written once the file is in place. A store that cannot be
// read throws DbError, and no file is left.
Outcome<ExportCount> export_netscape_file(const QString& path, const Database& db, const QList<ExportChoice>& choices);

} // namespace linkory
