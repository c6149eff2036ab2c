#include "core/shell/settings.h"

#include "core/store/db.h"

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace linkory::settings {

namespace {

using enum Type;
constexpr double INT_HIGH = std::numeric_limits<int>::max();

// In the order of `Setting`. Keys added after the first release are not seeded:
// a database from before them simply has no row, and the default applies.
constexpr std::array ENTRIES = {
    // Columns of the favourites grid.
    Entry{Setting::Columns, "columns", Whole, "2", Seeded::Yes, 1, 4},
    // Height and width ratios sent to the navigation page.
    Entry{Setting::NavLen, "nav_len", Decimal, "0.7", Seeded::Yes, 0.4, 1.5, false, 2},
    Entry{Setting::NavWidth, "nav_width", Decimal, "0.8", Seeded::Yes, 0.5, 2.0, false, 2},
    // Expanding shows the category panel beside the favourites.
    Entry{Setting::StartMaximized, "start_maximized", Flag, "0", Seeded::Yes},
    // The navigation page is loaded a while after start.
    Entry{Setting::PreloadNav, "preload_nav", Flag, "0", Seeded::Yes},
    // The browser selected at start; empty is the system's default browser.
    Entry{Setting::DefaultBrowser, "default_browser", Text, "", Seeded::Yes},
    Entry{Setting::AdAImage, "ad_a_image", Text, "", Seeded::Yes},
    Entry{Setting::AdALink, "ad_a_link", Text, "", Seeded::Yes},
    Entry{Setting::AdBImage, "ad_b_image", Text, "", Seeded::Yes},
    Entry{Setting::AdBLink, "ad_b_link", Text, "", Seeded::Yes},
    // The last choice of starting at login; the system's own entry is what counts.
    Entry{Setting::Autostart, "autostart", Flag, "0", Seeded::Yes},
    // Seconds after which an unlocked category locks again.
    Entry{Setting::HiddenTimeoutSec, "hidden_timeout_sec", Whole, "180", Seeded::Yes, 5, INT_HIGH},
    // Where the floating button docks: "right", "left", "top" or "bottom", and how far along.
    Entry{Setting::FloatEdge, "float_edge", Text, "right", Seeded::Yes},
    Entry{Setting::FloatRatio, "float_ratio", Decimal, "0.5", Seeded::Yes, 0.0, 1.0, false, 4, true},
    // Key sequences in portable text; empty is no hotkey.
    Entry{Setting::Hotkey, "hotkey", Text, "", Seeded::Yes},
    Entry{Setting::SearchHotkey, "search_hotkey", Text, "", Seeded::No},
    // The timed import of one browser's bookmarks into one category.
    Entry{Setting::SyncEnabled, "sync_enabled", Flag, "0", Seeded::Yes},
    Entry{Setting::SyncBrowser, "sync_browser", Text, "", Seeded::Yes},
    Entry{Setting::SyncCategoryId, "sync_category_id", Whole, "", Seeded::Yes},
    Entry{Setting::SyncIntervalMin, "sync_interval_min", Whole, "60", Seeded::Yes, 10, 1440},
    // The phone number of the cloud account last used.
    Entry{Setting::CloudPhone, "cloud_phone", Text, "", Seeded::No},
    // WebDAV backups; the password and the pass phrase are stored sealed (core/shell/secrets).
    Entry{Setting::WebdavUrl, "webdav_url", Text, "", Seeded::Yes},
    Entry{Setting::WebdavUser, "webdav_user", Text, "", Seeded::Yes},
    Entry{Setting::WebdavPassword, "webdav_password", Text, "", Seeded::Yes},
    Entry{Setting::WebdavPassphrase, "webdav_passphrase", Text, "", Seeded::No},
    // Minutes between automatic backups; 0 is none.
    Entry{Setting::WebdavIntervalMin, "webdav_interval_min", Whole, "0", Seeded::Yes, 0},
    // Backups kept on the server; keeping none is no choice, so 0 reads as the default.
    Entry{Setting::WebdavKeep, "webdav_keep", Whole, "30", Seeded::No, 1, 9999, true},
    // Seeded for older versions; nothing reads it.
    Entry{Setting::WebdavEnabled, "webdav_enabled", Flag, "0", Seeded::Yes},
    // What the last automatic backup uploaded (a digest of the data, the folder and
    // the account), so that a restart does not upload the same data again.
    Entry{Setting::WebdavLastUpload, "webdav_last_upload", Text, "", Seeded::No},
    // The address of a navigation page to show in the web view; empty is the built-in page.
    Entry{Setting::NavUrl, "nav_url", Text, "", Seeded::No},
    // The search engine last chosen on the built-in page, by name; empty is the first.
    Entry{Setting::NavEngine, "nav_engine", Text, "", Seeded::No},
    // Certificates of WebDAV servers the user chose to trust: "host:port=SHA-256" lines.
    Entry{Setting::WebdavCertificates, "webdav_certificates", Text, "", Seeded::No},
    // Synchronise the bookmarks with the other computers through the WebDAV folder.
    // A setting of this computer, like all settings: never synchronised.
    Entry{Setting::WebdavSync, "webdav_sync", Flag, "0", Seeded::No},
    // The last successful synchronisation (UTC, ISO 8601) and the last failure's message.
    Entry{Setting::WebdavSyncLast, "webdav_sync_last", Text, "", Seeded::No},
    Entry{Setting::WebdavSyncError, "webdav_sync_error", Text, "", Seeded::No},
};

constexpr bool in_enum_order()
{
    for (std::size_t i = 0; i < ENTRIES.size(); ++i) {
        if (static_cast<std::size_t>(ENTRIES[i].id) != i)
            return false;
    }
    return true;
}
static_assert(in_enum_order(), "the settings table follows the order of Setting");
static_assert(ENTRIES.back().id == Setting::WebdavSyncError, "every Setting has an entry");

qint64 whole_fallback(const Entry& entry)
{
    // An empty default (no category chosen) counts as 0.
    return QString::fromLatin1(entry.fallback).toLongLong();
}

qint64 parse_whole(const Entry& entry, const QString& stored)
{
    Q_ASSERT(entry.type == Whole);
    bool ok = false;
    const qint64 value = stored.trimmed().toLongLong(&ok);
    if (!ok)
        return whole_fallback(entry);
    if (value < entry.low)
        return entry.below_is_default ? whole_fallback(entry) : static_cast<qint64>(entry.low);
    if (value > entry.high)
        return static_cast<qint64>(entry.high);
    return value;
}

double parse_decimal(const Entry& entry, const QString& stored)
{
    Q_ASSERT(entry.type == Decimal);
    bool ok = false;
    double value = stored.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        value = QString::fromLatin1(entry.fallback).toDouble();
    return std::clamp(value, entry.low, entry.high);
}

} // namespace

std::span<const Entry> table() { return ENTRIES; }

const Entry& entry(Setting setting) { return ENTRIES.at(static_cast<std::size_t>(setting)); }

QString key(Setting setting) { return QString::fromLatin1(entry(setting).key); }

template <typename T>
T parse(Setting setting, const QString& stored)
{
    const Entry& e = entry(setting);
    if constexpr (std::is_same_v<T, bool>) {
        Q_ASSERT(e.type == Flag);
        return stored == QLatin1String("1");
    } else if constexpr (std::is_same_v<T, QString>) {
        Q_ASSERT(e.type == Text);
        return stored.isEmpty() ? QString::fromLatin1(e.fallback) : stored;
    } else if constexpr (std::is_same_v<T, double>) {
        return parse_decimal(e, stored);
    } else {
        static_assert(std::is_same_v<T, int> || std::is_same_v<T, qint64>);
        if constexpr (std::is_same_v<T, int>)
            Q_ASSERT(e.low >= std::numeric_limits<int>::min() && e.high <= std::numeric_limits<int>::max());
        return static_cast<T>(parse_whole(e, stored));
    }
}

template <typename T>
T fallback(Setting setting)
{
    return parse<T>(setting, QString::fromLatin1(entry(setting).fallback));
}

template <typename T>
QString format(Setting setting, const T& value)
{
    const Entry& e = entry(setting);
    if constexpr (std::is_same_v<T, bool>) {
        Q_ASSERT(e.type == Flag);
        return value ? QStringLiteral("1") : QStringLiteral("0");
    } else if constexpr (std::is_same_v<T, QString>) {
        Q_ASSERT(e.type == Text);
        return value;
    } else if constexpr (std::is_same_v<T, double>) {
        Q_ASSERT(e.type == Decimal);
        if (e.fixed)
            return QString::number(value, 'f', e.decimals);
        // The shortest form of the kept digits: 0.7, 1, 1.25.
        const double scale = std::pow(10.0, e.decimals);
        return QString::number(std::round(value * scale) / scale, 'g', 6);
    } else {
        Q_ASSERT(e.type == Whole);
        return QString::number(value);
    }
}

template <typename T>
T get(const Database& db, Setting setting)
{
    return parse<T>(setting, stored(db, setting));
}

template <typename T>
void set(Database& db, Setting setting, const T& value)
{
    db.set_setting(key(setting), format<T>(setting, value));
}

QString stored(const Database& db, Setting setting)
{
    return db.get_setting(key(setting), QString::fromLatin1(entry(setting).fallback));
}

void store(Database& db, Setting setting, const QString& text) { db.set_setting(key(setting), text); }

#define LINKORY_SETTING_TYPE(T)                                                                                        \
    template T parse<T>(Setting, const QString&);                                                                      \
    template T fallback<T>(Setting);                                                                                   \
    template QString format<T>(Setting, const T&);                                                                     \
    template T get<T>(const Database&, Setting);                                                                       \
    template void set<T>(Database&, Setting, const T&);
LINKORY_SETTING_TYPE(bool)
LINKORY_SETTING_TYPE(int)
LINKORY_SETTING_TYPE(qint64)
LINKORY_SETTING_TYPE(double)
LINKORY_SETTING_TYPE(QString)
#undef LINKORY_SETTING_TYPE

} // namespace linkory::settings
