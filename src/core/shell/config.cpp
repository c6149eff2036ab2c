#include "core/shell/config.h"

#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace linkory {

QString base_url_from_environment(const char* variable, const QString& built)
{
    QString value = qEnvironmentVariable(variable).trimmed();
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    const bool web = value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    return web && value.size() > 8 ? value : built;
}

QString kind_name(int kind)
{
    switch (kind) {
    case KIND_NORMAL:
        return QStringLiteral("普通分类");
    case KIND_LOCKED:
        return QStringLiteral("加密分类");
    case KIND_HIDDEN:
        return QStringLiteral("隐藏分类");
    default:
        return {};
    }
}

const std::vector<std::pair<QString, QString>>& DEFAULT_SETTINGS()
{
    static const std::vector<std::pair<QString, QString>> seeded = [] {
        std::vector<std::pair<QString, QString>> pairs;
        for (const settings::Entry& entry : settings::table()) {
            if (entry.seeded == settings::Seeded::Yes)
                pairs.emplace_back(QString::fromLatin1(entry.key), QString::fromLatin1(entry.fallback));
        }
        return pairs;
    }();
    return seeded;
}

QString app_data_dir()
{
    const QString overridden = qEnvironmentVariable("LINKORY_DATA_DIR");
    const QString dir = overridden.isEmpty()
                            ? QDir(QString::fromStdString(platform::current().default_data_parent_dir())).filePath(APP_NAME)
                            : overridden;
    if (!QFileInfo(dir).isDir())
        make_private_dirs(dir);
    return dir;
}

namespace {

void make_owner_dir(const QString& path)
{
#ifdef Q_OS_WIN
    // The profile's folders are the user's already; Qt would replace the
    // inherited access list with one of its own making.
    QDir().mkdir(path);
#else
    QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
}

} // namespace

bool make_private_dirs(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Part by part from the top: a parent made by mkpath would follow the umask
    // (0777 under umask 000). A part that cannot be made (a network share's
    // server name) is judged by whether the whole path exists in the end.
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = absolute.split(QLatin1Char('/'));
    // A share's "//server/share/" is where creating can begin.
    const bool share = absolute.startsWith(QLatin1String("//"));
    const qsizetype first = share ? std::min<qsizetype>(4, parts.size()) : 1;
    QString partial = share ? QStringLiteral("//") + parts.mid(2, first - 2).join(QLatin1Char('/')) + QLatin1Char('/')
                            : parts.at(0) + QLatin1Char('/');
    for (qsizetype i = first; i < parts.size(); ++i) {
        if (parts.at(i).isEmpty())
            continue;
        partial += parts.at(i);
        if (!QFileInfo(partial).isDir())
            make_owner_dir(partial);
        partial += QLatin1Char('/');
    }
    if (!QFileInfo(absolute).isDir())
        return false;
    platform::current().make_private(absolute.toStdString()); // best effort: a file system may know no modes
    return true;
}

void make_data_dir_private()
{
    const QString dir = QDir(app_data_dir()).absolutePath();
    switch (platform::current().make_private(dir.toStdString())) {
    case platform::PrivateModes::narrowed:
        log::warning(QStringLiteral("数据目录 %1 原先其他用户也能读取，已改为只有本用户能访问").arg(dir));
        break;
    case platform::PrivateModes::failed:
        log::error(QStringLiteral("无法把数据目录 %1 改为只有本用户能访问").arg(dir));
        break;
    case platform::PrivateModes::already:
        break;
    }
}

void make_file_private(const QString& path)
{
    if (QFileInfo::exists(path) &&
        platform::current().make_private(QFileInfo(path).absoluteFilePath().toStdString()) == platform::PrivateModes::failed)
        log::error(QStringLiteral("无法把 %1 改为只有本用户能读写").arg(path));
}

QString single_instance_id()
{
    // Two data directories are two instances: tests and parallel runs never wake each other.
    const QString overridden = qEnvironmentVariable("LINKORY_DATA_DIR");
    if (overridden.isEmpty())
        return APP_ID;
    const QByteArray key = QDir(overridden).absolutePath().toUtf8();
    return APP_ID + QLatin1Char('.') +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

QString db_path() { return QDir(app_data_dir()).filePath(QStringLiteral("fav.db")); }
QString log_path() { return QDir(app_data_dir()).filePath(QStringLiteral("linkory.log")); }
QString selftest_path() { return QDir(app_data_dir()).filePath(QStringLiteral("selftest.json")); }
QString webengine_dir()
{
    // The engine makes what it lacks after the umask (0777 under umask 000): its
    // profile, cache and storage folders are made private before it starts.
    const QString dir = QDir(app_data_dir()).filePath(QStringLiteral("webengine"));
    for (const char* part : {"", "/cache", "/storage"})
        make_private_dirs(dir + QLatin1String(part));
    return dir;
}

namespace {

double parse_ratio(Setting setting, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return settings::fallback<double>(setting);
    if (value.typeId() == QMetaType::QString)
        return settings::parse<double>(setting, value.toString());
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return settings::fallback<double>(setting);
    const settings::Entry& entry = settings::entry(setting);
    return std::clamp(number, entry.low, entry.high);
}

QString short_number(double value)
{
    // %g with six significant digits: no trailing zeros, no trailing point.
    return QString::number(value, 'g', 6);
}

} // namespace

QString nav_home_url(const QVariant& length, const QVariant& width)
{
    const double len = parse_ratio(Setting::NavLen, length);
    const double wid = parse_ratio(Setting::NavWidth, width);
    return NAV_BASE_URL + QStringLiteral("?len=") + short_number(len) + QStringLiteral("&width=") +
           short_number(wid);
}

const QString& NAV_HOME_URL()
{
    static const QString url = nav_home_url();
    return url;
}

int clamped_columns(int columns)
{
    const settings::Entry& entry = settings::entry(Setting::Columns);
    return std::clamp(columns, static_cast<int>(entry.low), static_cast<int>(entry.high));
}

int slots_capacity(int columns) { return SLOTS_PER_COLUMN * clamped_columns(columns); }

} // namespace linkory
