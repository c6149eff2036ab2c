#pragma once

// Query helpers shared by the Database sources; not part of the interface.

#include "core/shell/errors.h"
#include "core/store/db.h"

#include <QSqlError>
#include <QSqlQuery>

namespace linkory::detail {

inline QString driver_text(const QSqlError& error)
{
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.text();
    return text;
}

// A null QString binds as SQL NULL; text columns want the empty text instead.
// Intended NULLs are passed as an invalid QVariant.
inline void bind(QSqlQuery& query, const QVariant& value)
{
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        query.addBindValue(QString(QLatin1String("")));
    else
        query.addBindValue(value);
}

inline QSqlQuery run(const QSqlDatabase& db, const QString& sql, const QVariantList& binds = {})
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw DbError(driver_text(query.lastError()));
    for (const QVariant& value : binds)
        bind(query, value);
    if (!query.exec())
        throw DbError(driver_text(query.lastError()));
    return query;
}

inline QSqlQuery run(const QSqlDatabase& db, const char* sql, const QVariantList& binds = {})
{
    return run(db, QString::fromUtf8(sql), binds);
}

} // namespace linkory::detail
