#pragma once

// Every setting the program keeps, in one table: its key, its default as stored,
// its type and the range its value is held to. Settings are text in the database;
// the typed accessors below are the only place that text is parsed or written.

#include <QString>

#include <limits>
#include <span>

namespace linkory {

class Database;

enum class Setting {
    Columns,
    NavLen,
    NavWidth,
    StartMaximized,
    PreloadNav,
    DefaultBrowser,
    AdAImage,
    AdALink,
    AdBImage,
    AdBLink,
    Autostart,
    HiddenTimeoutSec,
    FloatEdge,
    FloatRatio,
    Hotkey,
    SearchHotkey,
    SyncEnabled,
    SyncBrowser,
    SyncCategoryId,
    SyncIntervalMin,
    CloudPhone,
    WebdavUrl,
    WebdavUser,
    WebdavPassword,
    WebdavPassphrase,
    WebdavIntervalMin,
    WebdavKeep,
    WebdavEnabled,
    WebdavLastUpload,
    NavUrl,
    NavEngine,
    WebdavCertificates,
    WebdavSync,
    WebdavSyncLast,
    WebdavSyncError,
};

namespace settings {

enum class Type {
    Flag,    // "1" is on, anything else off
    Whole,   // a whole number
    Decimal, // a decimal number
    Text,
};

enum class Seeded { No, Yes };

constexpr double NO_LIMIT = std::numeric_limits<double>::infinity();

struct Entry {
    Setting id;
    const char* key;
    Type type;
    const char* fallback; // the default, as stored
    Seeded seeded;        // written into a new database
    // Numbers: the range a stored value is held to.
    double low = -NO_LIMIT;
    double high = NO_LIMIT;
    // Whole numbers below the range read as the default instead of the lowest value.
    bool below_is_default = false;
    // Decimals: the digits kept when written, and whether trailing zeros stay (0.5000).
    int decimals = 0;
    bool fixed = false;
};

// All entries; the seeded ones in the order a new database gets them.
std::span<const Entry> table();
const Entry& entry(Setting setting);
QString key(Setting setting);

// A stored text read as the setting's type: a missing, unparsable or empty value
// gives the default; a number outside the range is held to it. T is bool for
// flags, int or qint64 for whole numbers, double for decimals, QString for texts.
template <typename T>
T parse(Setting setting, const QString& stored);
// The default as T.
template <typename T>
T fallback(Setting setting);
// The text a value is stored as.
template <typename T>
QString format(Setting setting, const T& value);

template <typename T>
T get(const Database& db, Setting setting);
template <typename T>
void set(Database& db, Setting setting, const T& value);

// The text as stored, or the default when the key is missing. For fields that
// show a value as the user typed it.
QString stored(const Database& db, Setting setting);
// Stores a text the caller has checked, as it is.
void store(Database& db, Setting setting, const QString& text);

} // namespace settings
} // namespace linkory
