#include "core/store/snapshots.h"

#include "core/shell/blocking_call.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "core/store/db.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace linkory {

namespace {

QString file_name(const QDate& date)
{
    return QStringLiteral("fav-%1.db").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

// The folder holds copies of everything: user-only, like the data directory.
bool make_private_dir(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    return QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

QString snapshots_dir() { return QDir(app_data_dir()).filePath(QStringLiteral("snapshots")); }

QList<SnapshotInfo> list_snapshots(const QString& dir)
{
    static const QRegularExpression pattern(QStringLiteral("^fav-(\\d{4}-\\d{2}-\\d{2})\\.db$"));
    QList<SnapshotInfo> found;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("fav-*.db")}, QDir::Files, QDir::Name | QDir::Reversed)) {
        const QRegularExpressionMatch match = pattern.match(name);
        const QDate date = match.hasMatch() ? QDate::fromString(match.captured(1), Qt::ISODate) : QDate();
        if (date.isValid())
            found.append({QDir(dir).filePath(name), date});
    }
    return found;
}

std::optional<SnapshotInfo> newest_snapshot(const QString& dir)
{
    const QList<SnapshotInfo> all = list_snapshots(dir);
    return all.isEmpty() ? std::nullopt : std::optional<SnapshotInfo>(all.first());
}

bool write_daily_snapshot(Database& db, const QString& dir, const QDate& today, int keep)
{
    const QString target = QDir(dir).filePath(file_name(today));
    if (QFile::exists(target))
        return true;
    if (!make_private_dir(dir)) {
        log::error(QStringLiteral("自动快照失败：无法创建目录 %1").arg(dir));
        return false;
    }
    const QString temporary = target + QStringLiteral(".part");
    QFile::remove(temporary);
    {
        // VACUUM INTO writes a consistent, compact copy while the program goes on using the file.
        QSqlQuery query(db.connection());
        if (!query.prepare(QStringLiteral("VACUUM INTO ?"))) {
            log::error(QStringLiteral("自动快照失败"), query.lastError().text());
            return false;
        }
        query.addBindValue(temporary);
        if (!query.exec()) {
            log::error(QStringLiteral("自动快照失败"), query.lastError().text());
            QFile::remove(temporary);
            return false;
        }
    }
    QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner);
    if (!QFile::rename(temporary, target)) {
        log::error(QStringLiteral("自动快照失败：无法命名为 %1").arg(target));
        QFile::remove(temporary);
        return false;
    }
    const QList<SnapshotInfo> all = list_snapshots(dir);
    for (qsizetype i = keep; i < all.size(); ++i)
        QFile::remove(all.at(i).path);
    log::info(QStringLiteral("自动快照：%1").arg(target));
    return true;
}

SnapshotScheduler::SnapshotScheduler(Database& db, QString dir, std::function<QDate()> today, QObject* parent)
    : QObject(parent), m_db(db), m_dir(std::move(dir)), m_today(std::move(today))
{
    m_timer.setInterval(60 * 1000);
    connect(&m_timer, &QTimer::timeout, this, [this]() { blocking_call::run_when_idle(this, "snapshot", [this]() { check(); }); });
    m_timer.start();
}

void SnapshotScheduler::check()
{
    const QDate today = m_today();
    if (today == m_done)
        return;
    // Tried once a day: a failure is logged and waits for the next day or start.
    m_done = today;
    write_daily_snapshot(m_db, m_dir, today);
}

} // namespace linkory
