// Browser detection on fixture trees, and the running-process check.
#include "core/browsers/browsers.h"
#include "core/store/db.h"

#include "support/fake_platform.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

// A fake Windows user profile: %APPDATA%, %LOCALAPPDATA% and the program folders.
struct WindowsTree {
    // QTemporaryDir deletes its folder when the tree goes out of scope, so detection has to run
    // while the tree is alive. Each test builds its own tree and starts empty.
    QTemporaryDir root;
    // Maps a program name to its full path. The lookup is case sensitive, and a name that was not
    // inserted gives an empty string.
    QHash<QString, QString> app_paths;
    QStringList install_locations;

    QString path(const QString& relative) const { return QDir(root.path()).filePath(relative); }

    // Creates the parent folders, then writes a two-byte placeholder. Calling it again for the
    // same path overwrites the file, which is how a test changes a time stamp later. Without a
    // valid time the file keeps the moment of writing.
    void file(const QString& relative, const QDateTime& modified = {}) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        test::write_file(path(relative), "{}");
        if (modified.isValid()) {
            // The time is set after write_file, because writing stamps the file with the current
            // time. setFileTime works only on an open file. QVERIFY expands to a plain return, so
            // this helper has to return void, and a failure here ends the helper and not the
            // calling test.
            QFile f(path(relative));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
        }
    }
    void dir(const QString& relative) const { QDir().mkpath(path(relative)); }

    // Builds an environment that answers from this tree alone. The callbacks hold copies of the
    // root path and both tables, so fill app_paths and install_locations before calling this;
    // later changes do not reach an environment already made.
    DetectionEnv env() const
    {
        DetectionEnv env;
        const QString base = root.path();
        env.variable = [base](const QString& name) -> std::optional<QString> {
            const QString upper = name.toUpper(); // as Windows compares names
            if (upper == QLatin1String("APPDATA"))
                return base + s("/AppData/Roaming");
            if (upper == QLatin1String("LOCALAPPDATA"))
                return base + s("/AppData/Local");
            if (upper == QLatin1String("PROGRAMFILES"))
                return base + s("/Program Files");
            if (upper == QLatin1String("PROGRAMFILES(X86)"))
                return base + s("/Program Files (x86)");
            // Every other variable counts as unset, so a value from the machine running the test
            // cannot leak in. path_expansion also relies on this for %NOT_SET%.
            return std::nullopt;
        };
        env.home = base;
        const auto paths = app_paths;
        env.app_path = [paths](const QString& name) { return paths.value(name); };
        const auto locations = install_locations;
        // The names asked for are ignored: any query gets the whole list, so detection has to
        // check for itself which location holds the program.
        env.install_locations = [locations](const QStringList&) { return locations; };
        return env;
    }
};

// Returns a pointer into the given list, valid only while that list lives unchanged, so callers
// keep the list in a local variable. A key that is not listed gives nullptr.
const Browser* find(const QList<Browser>& browsers, const char* key)
{
    for (const Browser& browser : browsers) {
        if (browser.key == QLatin1String(key))
            return &browser;
    }
    return nullptr;
}

// Detected paths are compared in the platform's own form. On Windows the slashes become
// backslashes; elsewhere the text stays as it is.
QString native(const QString& path) { return QDir::toNativeSeparators(path); }

} // namespace

class TestBrowsers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The cache keeps no kind: it comes back from the key, so a cached Firefox
    // reads its own store and gets its own switches before detection runs again.
    void cached_browsers_keep_their_kind()
    {
        test::TempDatabase db;
        // Two of the entries have a kind equal to their key. Edge is the telling one: its kind is
        // chromium, so simply copying the key would fail the comparison below.
        store_browsers(*db, {Browser{s("firefox"), s("Mozilla Firefox"), s("firefox"), s("/usr/bin/firefox"), s("/p")},
                             Browser{s("360se"), s("360 安全浏览器"), s("360se"), s("C:/360/360se.exe"), s("/q")},
                             Browser{s("edge"), s("Microsoft Edge"), s("chromium"), s("/usr/bin/edge"), s("/r")}});
        QStringList kinds;
        for (const Browser& browser : cached_browsers(*db))
            kinds << browser.kind;
        QCOMPARE(kinds, (QStringList{s("firefox"), s("360se"), s("chromium")}));
    }

    void nothing_installed()
    {
        WindowsTree tree;
        QVERIFY(detect_browsers_windows(tree.env()).isEmpty());
    }

    void chrome_newest_profile_wins()
    {
        // Both times lie in the past and a whole day apart, so neither the resolution of the file
        // system nor the moment of writing can change which profile is newest.
        const QDateTime old_time = QDateTime::currentDateTime().addDays(-2);
        const QDateTime new_time = QDateTime::currentDateTime().addDays(-1);
        WindowsTree tree;
        tree.file(s("Program Files/Google/Chrome/Application/chrome.exe"));
        tree.file(s("AppData/Local/Google/Chrome/User Data/Default/Bookmarks"), old_time);
        // The newest file sits in neither the first nor the last profile folder, so picking by
        // position gives the wrong answer.
        tree.file(s("AppData/Local/Google/Chrome/User Data/Profile 3/Bookmarks"), new_time);
        tree.file(s("AppData/Local/Google/Chrome/User Data/Profile 10/Bookmarks"), old_time);
        const QList<Browser> browsers = detect_browsers_windows(tree.env());
        QCOMPARE(browsers.size(), 1);
        QCOMPARE(browsers.at(0).key, s("chrome"));
        QCOMPARE(browsers.at(0).name, s("Google Chrome"));
        QCOMPARE(browsers.at(0).kind, s("chromium"));
        QCOMPARE(browsers.at(0).exe_path, native(tree.path(s("Program Files/Google/Chrome/Application/chrome.exe"))));
        QCOMPARE(browsers.at(0).bookmark_file,
                 native(tree.path(s("AppData/Local/Google/Chrome/User Data/Profile 3/Bookmarks"))));

        // Equal times: Default, the first candidate, wins.
        tree.file(s("AppData/Local/Google/Chrome/User Data/Default/Bookmarks"), new_time);
        // Default now carries the same new_time value as Profile 3, so the time no longer decides
        // and only the order of the candidates is left.
        QCOMPARE(detect_browsers_windows(tree.env()).at(0).bookmark_file,
                 native(tree.path(s("AppData/Local/Google/Chrome/User Data/Default/Bookmarks"))));
    }

    void program_found_in_version_directory()
    {
        WindowsTree tree;
        tree.file(s("AppData/Local/BraveSoftware/Brave-Browser/User Data/Default/Bookmarks"));
        // The test expects 9.0.1 to win over 10.0.2. Compared as text, "9" sorts after "1"; a
        // numeric comparison would pick 10.0.2 and fail here.
        tree.file(s("AppData/Local/BraveSoftware/Brave-Browser/Application/10.0.2/brave.exe"));
        tree.file(s("AppData/Local/BraveSoftware/Brave-Browser/Application/9.0.1/brave.exe"));
        const QList<Browser> browsers = detect_browsers_windows(tree.env());
        const Browser* brave = find(browsers, "brave");
        QVERIFY(brave);
        QCOMPARE(brave->exe_path, native(tree.path(s("AppData/Local/BraveSoftware/Brave-Browser/Application/9.0.1/brave.exe"))));
    }

    void program_from_registry_then_uninstall_entry()
    {
        WindowsTree tree;
        // The program lies outside the usual folders and Edge has no data folder, so the app_path
        // lookup is the only way to find it.
        tree.file(s("elsewhere/msedge.exe"));
        tree.app_paths.insert(s("msedge.exe"), tree.path(s("elsewhere/msedge.exe")));
        // An empty data folder: the browser has been used, but there is no bookmark file to find.
        // The entry is expected with an empty bookmark_file.
        tree.dir(s("AppData/Local/360Chrome/Chrome/User Data"));
        tree.file(s("D/360/Application/360chrome.exe"));
        // The first location does not exist and has to be passed over. In the second, the program
        // lies one level down, in Application, so looking only in the location itself would miss
        // it.
        tree.install_locations = {tree.path(s("nowhere")), tree.path(s("D/360"))};
        const QList<Browser> browsers = detect_browsers_windows(tree.env());
        QCOMPARE(find(browsers, "edge")->exe_path, native(tree.path(s("elsewhere/msedge.exe"))));
        QCOMPARE(find(browsers, "360chrome")->exe_path, native(tree.path(s("D/360/Application/360chrome.exe"))));
        QCOMPARE(find(browsers, "360chrome")->bookmark_file, QString());
        QCOMPARE(browsers.at(0).key, s("edge")); // table order
    }

    void bookmarks_without_program_is_listed_unavailable()
    {
        WindowsTree tree;
        // Only the bookmark file exists. The browser must still be listed, with available() false
        // because no program was found.
        tree.file(s("AppData/Roaming/Tencent/QQBrowser/User Data/Default/Bookmarks"));
        const QList<Browser> browsers = detect_browsers_windows(tree.env());
        const Browser* qq = find(browsers, "qqbrowser");
        QVERIFY(qq);
        QVERIFY(!qq->available());
        QCOMPARE(qq->name, s("QQ 浏览器"));
    }

    void firefox_newest_profile()
    {
        WindowsTree tree;
        tree.file(s("Program Files (x86)/Mozilla Firefox/firefox.exe"));
        // The profile named default is the older one, so choosing by name instead of by time would
        // fail.
        tree.file(s("AppData/Roaming/Mozilla/Firefox/Profiles/a.default/places.sqlite"),
                  QDateTime::currentDateTime().addDays(-3));
        tree.file(s("AppData/Roaming/Mozilla/Firefox/Profiles/b.work/places.sqlite"),
                  QDateTime::currentDateTime().addDays(-1));
        const QList<Browser> browsers = detect_browsers_windows(tree.env());
        const Browser* firefox = find(browsers, "firefox");
        QVERIFY(firefox);
        QCOMPARE(firefox->kind, s("firefox"));
        QCOMPARE(firefox->exe_path, native(tree.path(s("Program Files (x86)/Mozilla Firefox/firefox.exe"))));
        QCOMPARE(firefox->bookmark_file, native(tree.path(s("AppData/Roaming/Mozilla/Firefox/Profiles/b.work/places.sqlite"))));
    }

    void se360_sources_in_order()
    {
        WindowsTree tree;
        const QString data = s("AppData/Roaming/360se6/User Data/");
        tree.file(data + s("Default/Bookmarks"));
        // The copies in the four cache folders must not count as sources. That leaves three: the
        // Default bookmarks, the file in Profile 2 and the database under apps.
        tree.file(data + s("Default/Cache/360sefav.dat"));
        tree.file(data + s("Default/Code Cache/360sefav.dat"));
        tree.file(data + s("Default/GPUCache/360sefav.dat"));
        tree.file(data + s("Default/CacheStorage/360sefav.dat"));
        tree.file(data + s("Profile 2/360mobilefav.dat"));
        tree.file(data + s("Profile 1x")); // a file, not a profile
        tree.file(s("AppData/Roaming/360se6/apps/data/users/u1/360sefav.db"));
        tree.file(s("AppData/Roaming/360se6/Application/13.1.100/360se.exe"));
        tree.file(s("AppData/Roaming/360se6/Application/9.9.9/360se.exe"));

        QList<Se360Source> sources = _se360_all_sources(tree.env());
        QCOMPARE(sources.size(), 3);
        // Sources keep forward slashes, so they are compared without native(), unlike the paths in
        // a Browser further down.
        QCOMPARE(sources.at(0), Se360Source(s("chromium"), tree.path(data + s("Default/Bookmarks"))));
        QCOMPARE(sources.at(1), Se360Source(s("360se"), tree.path(data + s("Profile 2/360mobilefav.dat"))));
        QCOMPARE(sources.at(2).second, tree.path(s("AppData/Roaming/360se6/apps/data/users/u1/360sefav.db")));

        const QList<Browser> browsers = detect_browsers_windows(tree.env());
        // The browser entry skips the chromium source, although it comes first in the list, and
        // takes the first one of its own kind.
        const Browser se = *find(browsers, "360se");
        QCOMPARE(se.bookmark_file, native(tree.path(data + s("Profile 2/360mobilefav.dat")))); // first of kind 360se
        QCOMPARE(se.exe_path, native(tree.path(s("AppData/Roaming/360se6/Application/9.9.9/360se.exe"))));

        // Default now holds both formats. The 360se file goes ahead of Bookmarks within the same
        // profile, and that profile still goes ahead of Profile 2.
        tree.file(data + s("Default/360sefav.dat"));
        sources = _se360_all_sources(tree.env());
        QCOMPARE(sources.at(0), Se360Source(s("360se"), tree.path(data + s("Default/360sefav.dat"))));
        QCOMPARE(sources.at(1).first, s("chromium"));
    }

    void path_expansion()
    {
        WindowsTree tree;
        const DetectionEnv env = tree.env();
        QCOMPARE(expand_path(s("%ProgramFiles(x86)%/a"), env), tree.root.path() + s("/Program Files (x86)/a"));
        // An unknown variable stays in the text as written, and the scan still goes on to expand
        // the known one after it.
        QCOMPARE(expand_path(s("%NOT_SET%/a/%APPDATA%"), env), s("%NOT_SET%/a/") + tree.root.path() + s("/AppData/Roaming"));
        QCOMPARE(expand_path(s("~/x"), env), tree.root.path() + s("/x"));
        // The text between the two percent signs, " off ", names no variable, so everything stays,
        // including the closing sign.
        QCOMPARE(expand_path(s("50% off %"), env), s("50% off %"));
    }

    void linux_table()
    {
        QTemporaryDir home;
        const auto make = [&](const QString& relative) {
            QDir().mkpath(QFileInfo(QDir(home.path()).filePath(relative)).path());
            test::write_file(QDir(home.path()).filePath(relative), "{}");
        };
        make(s(".config/chromium/Default/Bookmarks"));
        make(s(".mozilla/firefox/abc.default-esr/places.sqlite"));
        // Only the home folder and the program lookup are set; the other members keep their
        // defaults.
        DetectionEnv env;
        env.home = home.path();
        // Plain firefox is not found, so detection has to try the firefox-esr name as well.
        // Chromium gets an empty path too, and is therefore listed but not available.
        env.find_program = [](const QString& name) {
            return name == QLatin1String("firefox-esr") ? s("/usr/bin/firefox-esr") : QString();
        };
        const QList<Browser> browsers = detect_browsers_linux(env);
        QCOMPARE(browsers.size(), 2);
        QCOMPARE(browsers.at(0).key, s("chromium"));
        QVERIFY(!browsers.at(0).available());
        QCOMPARE(browsers.at(1).key, s("firefox"));
        QCOMPARE(browsers.at(1).kind, s("firefox"));
        QCOMPARE(browsers.at(1).exe_path, s("/usr/bin/firefox-esr"));
        QCOMPARE(browsers.at(1).bookmark_file, home.path() + s("/.mozilla/firefox/abc.default-esr/places.sqlite"));
    }

    void is_running_compares_names()
    {
        // The fake is not passed to is_running: it takes effect by being alive, so it must be
        // created before the first call.
        test::FakePlatform fake;
        fake.process_names = {"chrome.exe", "realbrowser"};
        QVERIFY(!is_running(QString()));
        // Only the last part of the path counts, without regard to case: Chrome.EXE in an
        // unrelated folder matches the process chrome.exe.
        QVERIFY(is_running(s("C:/Other/Dir/Chrome.EXE")));
        QVERIFY(!is_running(s("C:/Program Files/Mozilla Firefox/firefox.exe")));
#ifndef Q_OS_WIN
        // A PATH symlink counts through the file it points to.
        QTemporaryDir dir;
        test::write_file(dir.filePath(s("realbrowser")), "#!/bin/sh\n");
        // The process list holds realbrowser but not browser-link, so a match can come only from
        // resolving the link.
        QVERIFY(QFile::link(dir.filePath(s("realbrowser")), dir.filePath(s("browser-link"))));
        QVERIFY(is_running(dir.filePath(s("browser-link"))));
#endif
        // The same program name matched a moment ago, so this also shows that the process list is
        // read again on each call.
        fake.process_names.clear();
        QVERIFY(!is_running(s("C:/x/chrome.exe")));
    }

    void real_process_list_has_this_program()
    {
        // No fake is alive here, so this asks the real system. The expected text is the name of
        // this test's own executable; renaming the build target means changing it here too.
        const QSet<QString> names = running_processes();
#ifdef Q_OS_WIN
        QVERIFY(names.contains(s("test_browsers.exe")));
#else
        QVERIFY(names.contains(s("test_browsers")));
#endif
    }
};

QTEST_GUILESS_MAIN(TestBrowsers)
#include "test_browsers.moc"
