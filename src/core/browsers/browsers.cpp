/*
 * Finds the browsers of the current user and the bookmark store of each one, by testing known
 * paths against the file system. Paths, registry and PATH look-ups go through the hooks of a
 * DetectionEnv, so the same detection can run on a fixture tree. A browser is reported as soon as
 * either its program or its store is found, and the other field stays empty. BrowserDetectWorker
 * runs the detection on its own thread and emits the list; store_browsers and cached_browsers
 * carry such a list to and from the database, which keeps no kind, so that is worked out again
 * from the key.
 */
#include "core/browsers/browsers.h"

#include "core/shell/log.h"
#include "core/store/db.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace linkory {

namespace {

// One browser of the Windows table. The order inside both path lists matters, because the first
// entry that exists wins.
struct ChromiumSpec {
    const char* key;
    const char* name;
    // Only the first of these that exists as a directory is searched for bookmarks, even if it
    // turns out to hold none.
    std::vector<const char*> profile_dirs;
    std::vector<const char*> exe_candidates;
    // Asked for in the registry's App Paths, and added as the last file name to look for next to
    // the profile.
    const char* exe_name;
    // Used only when the fixed paths, App Paths and the folder beside the profile have all given
    // no program.
    const char* uninstall_keyword;
};

// Paths use "/"; Qt reads them the same on Windows.
const std::vector<ChromiumSpec>& _CHROMIUM_SPECS()
{
    // Built on the first call and shared afterwards; C++ makes this initialisation thread-safe,
    // which matters because detection runs on a worker thread. The order of the rows is the order
    // of the detected list.
    static const std::vector<ChromiumSpec> table = {
        {"chrome", "Google Chrome", {"%LOCALAPPDATA%/Google/Chrome/User Data"},
         {"%PROGRAMFILES%/Google/Chrome/Application/chrome.exe", "%PROGRAMFILES(X86)%/Google/Chrome/Application/chrome.exe",
          "%LOCALAPPDATA%/Google/Chrome/Application/chrome.exe"},
         "chrome.exe", "Google"},
        {"edge", "Microsoft Edge", {"%LOCALAPPDATA%/Microsoft/Edge/User Data"},
         {"%PROGRAMFILES(X86)%/Microsoft/Edge/Application/msedge.exe", "%PROGRAMFILES%/Microsoft/Edge/Application/msedge.exe"},
         "msedge.exe", "Microsoft"},
        {"360chrome", "360 极速浏览器",
         {"%LOCALAPPDATA%/360Chrome/Chrome/User Data", "%LOCALAPPDATA%/360ChromeX/Chrome/User Data",
          "%APPDATA%/360Chrome/Chrome/User Data"},
         {"%LOCALAPPDATA%/360Chrome/Chrome/Application/360chrome.exe",
          "%LOCALAPPDATA%/360ChromeX/Chrome/Application/360ChromeX.exe",
          "%PROGRAMFILES%/360/360Chrome/Chrome/Application/360chrome.exe",
          "%PROGRAMFILES(X86)%/360/360Chrome/Chrome/Application/360chrome.exe",
          "%PROGRAMFILES%/360/360ChromeX/Chrome/Application/360ChromeX.exe",
          "%PROGRAMFILES(X86)%/360/360ChromeX/Chrome/Application/360ChromeX.exe"},
         "360chrome.exe", "360"},
        {"qqbrowser", "QQ 浏览器", {"%APPDATA%/Tencent/QQBrowser/User Data", "%LOCALAPPDATA%/Tencent/QQBrowser/User Data"},
         {"%PROGRAMFILES(X86)%/Tencent/QQBrowser/QQBrowser.exe", "%PROGRAMFILES%/Tencent/QQBrowser/QQBrowser.exe"},
         "QQBrowser.exe", "QQ"},
        {"brave", "Brave", {"%LOCALAPPDATA%/BraveSoftware/Brave-Browser/User Data"},
         {"%PROGRAMFILES%/BraveSoftware/Brave-Browser/Application/brave.exe"}, "brave.exe", "Brave"},
        {"opera", "Opera", {"%APPDATA%/Opera Software/Opera Stable"},
         {"%PROGRAMFILES%/Opera/opera.exe", "%LOCALAPPDATA%/Programs/Opera/opera.exe"}, "opera.exe", "Opera"},
    };
    return table;
}

// The same browsers (and Chromium) where Linux keeps them; programs come from PATH.
struct LinuxSpec {
    const char* key;
    const char* name;
    // Has to agree with browser_kind(key): a cached record is given its kind from the key alone,
    // so a new row of another kind than "chromium" needs a branch there too.
    const char* kind;
    // Chromium rows use the first directory that exists, while the Firefox row searches all that
    // exist.
    std::vector<const char*> profile_dirs;
    // Names without a path, tried in this order; the first that find_program knows is taken.
    std::vector<const char*> programs;
};

const std::vector<LinuxSpec>& linux_specs()
{
    static const std::vector<LinuxSpec> table = {
        {"chrome", "Google Chrome", "chromium", {"~/.config/google-chrome"}, {"google-chrome", "google-chrome-stable"}},
        {"chromium", "Chromium", "chromium", {"~/.config/chromium", "~/snap/chromium/common/chromium"},
         {"chromium", "chromium-browser"}},
        {"edge", "Microsoft Edge", "chromium", {"~/.config/microsoft-edge"}, {"microsoft-edge", "microsoft-edge-stable"}},
        {"brave", "Brave", "chromium", {"~/.config/BraveSoftware/Brave-Browser"}, {"brave-browser", "brave"}},
        {"opera", "Opera", "chromium", {"~/.config/opera"}, {"opera"}},
        {"firefox", "Mozilla Firefox", "firefox",
         {"~/.mozilla/firefox", "~/snap/firefox/common/.mozilla/firefox", "~/.var/app/org.mozilla.firefox/.mozilla/firefox"},
         {"firefox", "firefox-esr"}},
    };
    return table;
}

// Keeps the order of the table, on which the first-match searches rely.
QStringList texts(const std::vector<const char*>& items)
{
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

// QFileInfo follows symlinks, so a link to a file passes here and a link to a directory passes
// is_dir.
bool is_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }
bool is_dir(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// The newest of the given files (earlier candidates win ties), or empty.
QString newest_file(const QStringList& files)
{
    QString best;
    QDateTime best_time;
    for (const QString& file : files) {
        if (!is_file(file))
            continue;
        const QDateTime modified = QFileInfo(file).lastModified();
        // The first existing file is taken whatever its time, and later ones must be strictly
        // newer. With files of 10:00, 12:00 and 12:00 the second one is returned.
        if (best.isEmpty() || modified > best_time) {
            best = file;
            best_time = modified;
        }
    }
    return best;
}

// "Default", then "Profile *" in ascending name order.
QStringList profile_candidates(const QString& user_data, bool directories_only)
{
    // "Default" is listed without a look at the disk, so callers must check each path themselves.
    // The others sort as text: "Profile 10" comes before "Profile 2".
    QStringList profiles{QDir(user_data).filePath(QStringLiteral("Default"))};
    // Without directories_only, plain files named "Profile …" come along too; a path built below
    // one is no file, so newest_file passes over it.
    const QDir::Filters filters = directories_only ? QDir::Dirs | QDir::NoDotAndDotDot : QDir::AllEntries | QDir::NoDotAndDotDot;
    for (const QString& name : QDir(user_data).entryList({QStringLiteral("Profile *")}, filters, QDir::Name))
        profiles << QDir(user_data).filePath(name);
    return profiles;
}

// Full paths of the entries of a directory, without hidden ones. They come unsorted, so a caller
// must not rely on their order; a missing directory gives an empty list.
QStringList listing(const QString& dir, QDir::Filters filters)
{
    QStringList out;
    for (const QString& name : QDir(dir).entryList(filters | QDir::NoDotAndDotDot, QDir::Unsorted))
        out << QDir(dir).filePath(name);
    return out;
}

// Applied last, when a Browser is filled in, since the searches above work with "/". An empty path
// stays empty, which is how a Browser says that nothing was found.
QString native(const QString& path) { return path.isEmpty() ? path : QDir::toNativeSeparators(path); }

} // namespace

// The hooks capture nothing and ask platform::current() at each call, so the returned value can be
// copied and kept freely.
DetectionEnv DetectionEnv::system()
{
    DetectionEnv env;
    env.variable = [](const QString& name) -> std::optional<QString> {
        const auto value = platform::current().environment(name.toStdString());
        // An unset variable stays nullopt and is thereby told apart from one that is set but
        // empty.
        return value ? std::optional<QString>(QString::fromStdString(*value)) : std::nullopt;
    };
    env.home = QDir::homePath();
    env.app_path = [](const QString& file_name) {
        return QString::fromStdString(platform::current().reg_app_path(file_name.toStdString()));
    };
    env.install_locations = [](const QStringList& keywords) {
        std::vector<std::string> words;
        for (const QString& word : keywords)
            words.push_back(word.toStdString());
        QStringList out;
        for (const std::string& location : platform::current().reg_install_locations(words))
            out << QString::fromStdString(location);
        return out;
    };
    env.find_program = [](const QString& name) { return QStandardPaths::findExecutable(name); };
    return env;
}

QString expand_path(const QString& candidate, const DetectionEnv& env)
{
    // Converts between the QString hook and the std::string interface of the platform layer. An
    // environment without the hook acts as if no variable were set. The lambda holds env by
    // reference, so it must not outlive this call.
    const auto lookup = [&env](const std::string& name) -> std::optional<std::string> {
        if (!env.variable)
            return std::nullopt;
        const auto value = env.variable(QString::fromStdString(name));
        return value ? std::optional<std::string>(value->toStdString()) : std::nullopt;
    };
    return QString::fromStdString(platform::expand_variables(candidate.toStdString(), env.home.toStdString(), lookup));
}

// Returns the expanded path of the first candidate that is a file, or an empty string if none is.
// A directory of the same name does not count.
QString _existing(const QStringList& candidates, const DetectionEnv& env)
{
    for (const QString& candidate : candidates) {
        const QString path = expand_path(candidate, env);
        if (is_file(path))
            return path;
    }
    return {};
}

// The counterpart of _existing for directories; later candidates are not looked at once one
// exists.
QString _first_dir(const QStringList& candidates, const DetectionEnv& env)
{
    for (const QString& candidate : candidates) {
        const QString path = expand_path(candidate, env);
        if (is_dir(path))
            return path;
    }
    return {};
}

// Looks for the program in the "Application" folder beside the profile: ".../Chrome/User Data"
// leads to ".../Chrome/Application". The profile path must have no trailing slash, or
// QFileInfo::dir() would give the profile folder itself instead of its parent.
QString _exe_from_profile(const QString& profile_dir, const QStringList& names)
{
    const QString app_dir = QFileInfo(profile_dir).dir().filePath(QStringLiteral("Application"));
    if (!is_dir(app_dir))
        return {};
    // A program directly in the folder is preferred to one in a version folder below it.
    for (const QString& name : names) {
        if (is_file(QDir(app_dir).filePath(name)))
            return QDir(app_dir).filePath(name);
    }
    QStringList versions = QDir(app_dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Plain text order, descending: "9.0" comes before "10.0".
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a > b; });
    // The version comes before the name: a folder that sorts earlier wins with any of the names,
    // and folders holding none of them are passed over.
    for (const QString& version : versions) {
        const QDir dir(QDir(app_dir).filePath(version));
        for (const QString& name : names) {
            if (is_file(dir.filePath(name)))
                return dir.filePath(name);
        }
    }
    return {};
}

// Of all profiles only one file is returned, the one modified last; an empty result means that no
// profile has a "Bookmarks" file.
QString _chromium_bookmarks(const QString& profile_dir)
{
    QStringList files;
    for (const QString& profile : profile_candidates(profile_dir, false))
        files << QDir(profile).filePath(QStringLiteral("Bookmarks"));
    return newest_file(files);
}

// Unlike _chromium_bookmarks this keeps every store it finds, each with the kind that names its
// format. For each profile the browser's own files come first, then those in its subfolders, then
// the Chromium file; the per-user databases follow after all profiles. detect_browsers_windows
// depends on this order when it picks one.
QList<Se360Source> _se360_all_sources(const DetectionEnv& env)
{
    QList<Se360Source> sources;
    const QString chromium = QStringLiteral("chromium");
    const QString se360 = QStringLiteral("360se");
    const QStringList own = {QStringLiteral("360sefav.dat"), QStringLiteral("360mobilefav.dat")};
    const QString user_data = expand_path(QStringLiteral("%APPDATA%/360se6/User Data"), env);
    if (is_dir(user_data)) {
        for (const QString& profile : profile_candidates(user_data, true)) {
            // Needed for "Default", which profile_candidates lists even when it does not exist.
            if (!is_dir(profile))
                continue;
            for (const QString& name : own) {
                if (is_file(QDir(profile).filePath(name)))
                    sources << Se360Source{se360, QDir(profile).filePath(name)};
            }
            for (const QString& sub : listing(profile, QDir::Dirs)) {
                const QString base = QFileInfo(sub).fileName();
                // Cache folders are left out by the start of their names. "Code Cache" and
                // "GPUCache" need tests of their own, because neither starts with "Cache".
                if (base.startsWith(QStringLiteral("Cache")) || base.startsWith(QStringLiteral("Code Cache")) ||
                    base.startsWith(QStringLiteral("GPUCache")))
                    continue;
                for (const QString& name : own) {
                    if (is_file(QDir(sub).filePath(name)))
                        sources << Se360Source{se360, QDir(sub).filePath(name)};
                }
            }
            if (is_file(QDir(profile).filePath(QStringLiteral("Bookmarks"))))
                sources << Se360Source{chromium, QDir(profile).filePath(QStringLiteral("Bookmarks"))};
        }
    }
    const QString users = expand_path(QStringLiteral("%APPDATA%/360se6/apps/data/users"), env);
    if (is_dir(users)) {
        // Plain files in this folder are listed as well, but a path below a file fails the is_file
        // test.
        for (const QString& entry : listing(users, QDir::AllEntries)) {
            if (is_file(QDir(entry).filePath(QStringLiteral("360sefav.db"))))
                sources << Se360Source{se360, QDir(entry).filePath(QStringLiteral("360sefav.db"))};
        }
    }
    return sources;
}

// For each table row the program is sought in four steps, each taken only if the ones before gave
// nothing: the fixed paths, App Paths, the folder beside the profile, and the install locations.
// Firefox and the 360 Secure Browser follow with searches of their own, so they always end the
// list.
QList<Browser> detect_browsers_windows(const DetectionEnv& env)
{
    QList<Browser> found;
    for (const ChromiumSpec& row : _CHROMIUM_SPECS()) {
        const QStringList candidates = texts(row.exe_candidates);
        const QString exe_name = QString::fromUtf8(row.exe_name);
        QString exe = _existing(candidates, env);
        // The hook is tested first because calling an empty std::function throws, and a fixture
        // may leave hooks unset.
        if (exe.isEmpty() && env.app_path)
            exe = env.app_path(exe_name);
        const QString profile = _first_dir(texts(row.profile_dirs), env);
        // Collects every file name the program may have, so the 360chrome row finds
        // "360ChromeX.exe" as well as "360chrome.exe". Repeated names cost only a repeated test.
        // As exe_name is always added, names.first() further down has something to return.
        QStringList names;
        for (const QString& candidate : candidates)
            names << QFileInfo(expand_path(candidate, env)).fileName();
        names << exe_name;
        if (exe.isEmpty() && !profile.isEmpty())
            exe = _exe_from_profile(profile, names);
        if (exe.isEmpty() && env.install_locations) {
            for (const QString& location : env.install_locations({QString::fromUtf8(row.uninstall_keyword)})) {
                // A keyword can be as broad as a maker's name and bring in folders of other
                // products, so a location counts only if its "Application" folder holds the
                // program's first name.
                const QString candidate = QDir(QDir(location).filePath(QStringLiteral("Application"))).filePath(names.first());
                if (is_file(candidate)) {
                    exe = candidate;
                    break;
                }
            }
        }
        const QString bookmarks = profile.isEmpty() ? QString() : _chromium_bookmarks(profile);
        // One of the two is enough: a store without a program can still be read, though
        // available() is then false, and a program without a store can still be launched.
        if (!exe.isEmpty() || !bookmarks.isEmpty()) {
            found << Browser{QString::fromUtf8(row.key), QString::fromUtf8(row.name), QStringLiteral("chromium"),
                             native(exe), native(bookmarks)};
        }
    }

    // Firefox
    {
        QString exe = _existing({QStringLiteral("%PROGRAMFILES%/Mozilla Firefox/firefox.exe"),
                                 QStringLiteral("%PROGRAMFILES(X86)%/Mozilla Firefox/firefox.exe")},
                                env);
        if (exe.isEmpty() && env.app_path)
            exe = env.app_path(QStringLiteral("firefox.exe"));
        QString places;
        const QString profiles = expand_path(QStringLiteral("%APPDATA%/Mozilla/Firefox/Profiles"), env);
        if (is_dir(profiles)) {
            QStringList files;
            // Each entry may be a profile with its own "places.sqlite". Paths that do not exist
            // can go into the list, since newest_file drops them.
            for (const QString& entry : listing(profiles, QDir::AllEntries))
                files << QDir(entry).filePath(QStringLiteral("places.sqlite"));
            places = newest_file(files);
        }
        if (!exe.isEmpty() || !places.isEmpty())
            found << Browser{QStringLiteral("firefox"), QStringLiteral("Mozilla Firefox"), QStringLiteral("firefox"),
                             native(exe), native(places)};
    }

    // 360 Secure Browser
    {
        QString exe = _existing({QStringLiteral("%APPDATA%/360se6/Application/360se.exe"),
                                 QStringLiteral("%PROGRAMFILES(X86)%/360/360se6/Application/360se.exe"),
                                 QStringLiteral("%PROGRAMFILES%/360/360se6/Application/360se.exe")},
                                env);
        const QString app_dir = expand_path(QStringLiteral("%APPDATA%/360se6/Application"), env);
        // The fixed path directly in this folder has already failed, so only the folders one level
        // below are left to try.
        if (exe.isEmpty() && is_dir(app_dir)) {
            QStringList versions;
            for (const QString& entry : QDir(app_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)) {
                // Entries are filtered before they are sorted, so the first one after the sort is
                // sure to hold the program.
                if (is_file(QDir(QDir(app_dir).filePath(entry)).filePath(QStringLiteral("360se.exe"))))
                    versions << entry;
            }
            std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a > b; });
            if (!versions.isEmpty())
                exe = QDir(QDir(app_dir).filePath(versions.first())).filePath(QStringLiteral("360se.exe"));
        }
        const QList<Se360Source> sources = _se360_all_sources(env);
        QString bookmarks;
        // The browser's own format is preferred even when a Chromium file stands earlier. If
        // "Default" has only "Bookmarks" and "Profile 1" has "360sefav.dat", the latter is chosen.
        for (const Se360Source& source : sources) {
            if (source.first == QLatin1String("360se")) {
                bookmarks = source.second;
                break;
            }
        }
        // With no store of its own format the first Chromium file is used. The record's kind is
        // "360se" all the same, so kind alone does not tell the format of this file.
        if (bookmarks.isEmpty() && !sources.isEmpty())
            bookmarks = sources.first().second;
        if (!exe.isEmpty() || !bookmarks.isEmpty())
            found << Browser{QStringLiteral("360se"), QStringLiteral("360 安全浏览器"), QStringLiteral("360se"), native(exe),
                             native(bookmarks)};
    }
    return found;
}

// Programs come from PATH alone, and the profile folders serve only to find bookmarks. Paths are
// stored as found, since "/" is already the native separator.
QList<Browser> detect_browsers_linux(const DetectionEnv& env)
{
    QList<Browser> found;
    for (const LinuxSpec& row : linux_specs()) {
        QString exe;
        for (const char* program : row.programs) {
            exe = env.find_program ? env.find_program(QString::fromUtf8(program)) : QString();
            if (!exe.isEmpty())
                break;
        }
        // Wrapped in QLatin1String to compare the text; == on two const char* would compare
        // pointers.
        const bool firefox = QLatin1String(row.kind) == QLatin1String("firefox");
        QString bookmarks;
        if (firefox) {
            QStringList files;
            // The stores under all roots go into one list, so the newest wins across the ordinary,
            // snap and Flatpak installs.
            for (const char* root : row.profile_dirs) {
                const QString dir = expand_path(QString::fromUtf8(root), env);
                if (!is_dir(dir))
                    continue;
                for (const QString& entry : listing(dir, QDir::Dirs))
                    files << QDir(entry).filePath(QStringLiteral("places.sqlite"));
            }
            bookmarks = newest_file(files);
        } else {
            const QString profile = _first_dir(texts(row.profile_dirs), env);
            bookmarks = profile.isEmpty() ? QString() : _chromium_bookmarks(profile);
        }
        if (!exe.isEmpty() || !bookmarks.isEmpty())
            found << Browser{QString::fromUtf8(row.key), QString::fromUtf8(row.name), QString::fromUtf8(row.kind), exe,
                             bookmarks};
    }
    return found;
}

// Only this choice depends on the platform; both detection functions are compiled everywhere, so
// either can be run with a fixture environment.
QList<Browser> detect_browsers()
{
#ifdef Q_OS_WIN
    return detect_browsers_windows(DetectionEnv::system());
#else
    return detect_browsers_linux(DetectionEnv::system());
#endif
}

// The match is exact and regards case. Any other key, even an unknown one, gives "chromium".
QString browser_kind(const QString& key)
{
    // Every detected browser's key names one kind, on Windows and Linux alike.
    if (key == QLatin1String("firefox"))
        return QStringLiteral("firefox");
    if (key == QLatin1String("360se"))
        return QStringLiteral("360se");
    return QStringLiteral("chromium");
}

// Rebuilds the list without touching the disk, so it shows what the last stored detection found
// and not what is installed now.
QList<Browser> cached_browsers(const Database& db)
{
    QList<Browser> browsers;
    for (const BrowserRecord& row : db.list_browsers()) {
        browsers.append(Browser{row.key, row.name, browser_kind(row.key), row.exe_path, row.bookmark_file});
    }
    return browsers;
}

// The kind is left out on purpose of the record's shape: BrowserRecord is filled with four fields,
// and cached_browsers restores the fifth from the key.
void store_browsers(Database& db, const QList<Browser>& browsers)
{
    QList<BrowserRecord> records;
    for (const Browser& browser : browsers)
        records.append(BrowserRecord{browser.key, browser.name, browser.exe_path, browser.bookmark_file});
    db.save_browsers(records);
}

void BrowserDetectWorker::run()
{
    QElapsedTimer clock;
    clock.start();
    QList<Browser> browsers;
    // An exception leaving run() would end the whole program, so it is logged here and the list
    // stays empty.
    try {
        browsers = detect_browsers();
    } catch (const std::exception& error) {
        log::error(QStringLiteral("detect_browsers 失败"), QString::fromUtf8(error.what()));
        browsers.clear();
    }
    // Nanoseconds become whole milliseconds: 12,600,000 is logged as 13.
    log::info(QStringLiteral("detect_browsers 完成：%1 ms，%2 个")
                  .arg(QString::number(static_cast<double>(clock.nsecsElapsed()) / 1e6, 'f', 0))
                  .arg(browsers.size()));
    // Reached after a failure too, so a receiver gets an answer for each run, but cannot tell a
    // failed detection from one that found nothing. The signal leaves from the worker thread; a
    // receiver living in another thread gets it through its event loop under the default
    // connection type.
    Q_EMIT detected(browsers);
}

// A set, because a browser often runs many processes under one name and only its presence matters.
QSet<QString> running_processes()
{
    QSet<QString> names;
    for (const std::string& name : platform::current().running_process_names())
        names.insert(QString::fromStdString(name));
    return names;
}

// Takes a new process list on each call. Only file names are compared, so another copy of the
// program in a different folder counts as running too.
bool is_running(const QString& exe_path)
{
    if (exe_path.isEmpty())
        return false;
    const QSet<QString> names = running_processes();
    const QFileInfo info(exe_path);
    if (names.contains(info.fileName().toLower()))
        return true;
    // A symlink on PATH runs under the name of the file it points to.
    const QString resolved = info.canonicalFilePath();
    // canonicalFilePath() is empty when the file does not exist, and then there is no second name
    // to test.
    return !resolved.isEmpty() && names.contains(QFileInfo(resolved).fileName().toLower());
}

} // namespace linkory
