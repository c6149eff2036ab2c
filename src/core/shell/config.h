#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <utility>
#include <vector>

namespace linkory {

inline const QString APP_NAME = QStringLiteral("Linkory");
inline const QString APP_TITLE = QStringLiteral("墨檐");
inline const QString APP_VERSION = QStringLiteral(LINKORY_VERSION);
// One id for the desktop entry, the AppStream metadata and the package.
inline const QString APP_ID_DESKTOP = QStringLiteral("cn.linkory.Linkory");
inline const QString APP_ID = QStringLiteral("Linkory.SingleInstance.v1");

constexpr int SLOTS_PER_COLUMN = 7;
// The column counts the settings dialog offers (the setting's whole range).
constexpr std::array<int, 4> COLUMN_CHOICES = {1, 2, 3, 4};

// The build value, unless the environment variable holds an http(s) address:
// an installed build can then be pointed at a local service.
QString base_url_from_environment(const char* variable, const QString& built);
inline const QString SITE_BASE_URL =
    base_url_from_environment("LINKORY_SITE_BASE_URL", QStringLiteral(LINKORY_SITE_BASE_URL));
inline const QString CLOUD_BASE_URL =
    base_url_from_environment("LINKORY_CLOUD_BASE_URL", QStringLiteral(LINKORY_CLOUD_BASE_URL));
inline const QString NAV_BASE_URL = SITE_BASE_URL + QStringLiteral("/nav");

constexpr int KIND_NORMAL = 0;
constexpr int KIND_LOCKED = 1;
constexpr int KIND_HIDDEN = 2;
// Display name of a category kind; an unknown kind has an empty name.
QString kind_name(int kind);

// The seeded settings, in the order they are written into a new database
// (the seeded entries of the settings table).
const std::vector<std::pair<QString, QString>>& DEFAULT_SETTINGS();

// Data directory (created on demand, for this user only) and the files in it.
QString app_data_dir();
// Narrows the data directory to this user when it is open to others (an older
// version or a wide umask made it so); what was narrowed goes into the log.
void make_data_dir_private();
// Narrows a file the program keeps to this user, whatever the umask made it.
void make_file_private(const QString& path);
// Creates a directory and every missing parent for this user only (0700 on
// Linux whatever the umask); one that exists already is narrowed when it is the
// last part (where the file system allows). False when it does not exist after.
bool make_private_dirs(const QString& path);
QString db_path();
QString log_path();
QString selftest_path();
// The web engine's profile folder; it and its "cache" and "storage" are made private first.
QString webengine_dir();
// Name of the single-instance server: APP_ID, plus a mark of the data directory when it is overridden.
QString single_instance_id();

// Navigation home address; each ratio may be absent, a number or a text, and is
// read like the settings nav_len and nav_width.
QString nav_home_url(const QVariant& length = {}, const QVariant& width = {});
const QString& NAV_HOME_URL();

// The column count within the setting's range.
int clamped_columns(int columns);
int slots_capacity(int columns);

} // namespace linkory
