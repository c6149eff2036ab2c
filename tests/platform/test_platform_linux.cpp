// The Linux platform layer on the real system.
#include "core/shell/secrets.h"
#include "platform/platform.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include <unistd.h>

using namespace linkory;
using test::s;

class TestPlatformLinux : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

private Q_SLOTS:
    // Qt Test calls this before the other slots, so the first platform call already sees the
    // temporary directory and the user's own autostart entry and key stay untouched.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

    void autostart_entry()
    {
        platform::Platform& p = platform::system();
        const QString entry = m_config.filePath(s("autostart/linkory.desktop"));
        QVERIFY(p.autostart_set_enabled(false)); // absent: still true
        QVERIFY(!p.autostart_is_enabled());
        QVERIFY(p.autostart_set_enabled(true));
        // Enabling twice must succeed and still leave one entry, which the directory listing below
        // checks.
        QVERIFY(p.autostart_set_enabled(true));
        QVERIFY(p.autostart_is_enabled());
        QCOMPARE(QDir(m_config.filePath(s("autostart"))).entryList(QDir::Files), QStringList{s("linkory.desktop")});
        const QString text = QString::fromUtf8(test::read_file(entry));
        const QString command = QString::fromStdString(p.launch_command());
        QVERIFY(command.startsWith(QLatin1Char('"')) && command.endsWith(QLatin1Char('"')));
        QVERIFY(command.contains(QCoreApplication::applicationFilePath()));
        // The newline on each side ties the match to a whole line: Exec must start it and nothing
        // may follow the quoted command.
        QVERIFY(text.contains(s("\nExec=") + command + s("\n")));
        QVERIFY(text.startsWith(s("[Desktop Entry]\n")));
        QVERIFY(p.autostart_set_enabled(false));
        QVERIFY(!QFileInfo::exists(entry));
    }

    void secrets_stay_with_the_user()
    {
        const QString secret = s("WebDAV 密码 ✓");
        const std::optional<QString> sealed = protect_secret(secret);
        QVERIFY(sealed.has_value());
        QVERIFY(sealed->startsWith(s("v1:")) && !sealed->contains(s("WebDAV")));
        // value_or turns a refusal into an empty string, so it shows up as a failed comparison
        // instead of a read from an empty optional.
        QCOMPARE(unprotect_secret(*sealed).value_or(QString()), secret);
        QVERIFY(protect_secret(secret) != sealed); // fresh nonce each time
        const QString key_file = m_config.filePath(s("Linkory/secret.key"));
        QCOMPARE(QFileInfo(key_file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFileDevice::Permissions());
        QString damaged = *sealed;
        // Picks B when the character is already A, so the text is sure to differ from the sealed
        // one.
        damaged[damaged.size() - 3] = damaged.at(damaged.size() - 3) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QVERIFY(!unprotect_secret(damaged).has_value());
        QVERIFY(!unprotect_secret(s("plain text")).has_value());
    }

    // A damaged stored value is refused, never a crash: padding, length and
    // alphabet are the decoder's to judge.
    void damaged_secrets_are_refused_data()
    {
        QTest::addColumn<QByteArray>("stored");
        // Each row breaks a different rule: "AAA" is not a multiple of four characters, "@@@@" is
        // outside the alphabet, and "AA==" is well-formed but decodes to a single byte, too short
        // to be a sealed value.
        for (const char* stored : {"v1:====", "v1:A===", "v1:AA==", "v1:=AAA", "v1:", "v1:AAA", "v1:@@@@",
                                   "v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
                                   "v1:AAAA====", "v1:AA\n=="})
            QTest::newRow(stored) << QByteArray(stored);
    }

    void damaged_secrets_are_refused()
    {
        QFETCH(QByteArray, stored);
        // With a usable key in place, the refusal below must come from the stored value and not
        // from a missing key.
        QVERIFY(platform::system().user_secret_key().has_value()); // makes the key
        QVERIFY(!unprotect_secret(QString::fromLatin1(stored)).has_value());
    }

    // An existing key file is never replaced, whatever its state: the secrets
    // protected with it would be lost for good.
    void damaged_key_is_kept_and_refused()
    {
        platform::Platform& p = platform::system();
        const QString key_file = m_config.filePath(s("Linkory/secret.key"));
        QVERIFY(p.user_secret_key().has_value()); // makes the key
        const QByteArray key = test::read_file(key_file);
        QCOMPARE(key.size(), 32);
        // The key is handed out as the file's raw 32 bytes, with no encoding in between.
        QCOMPARE(QByteArray::fromStdString(*p.user_secret_key()), key);
        const std::optional<QString> sealed = protect_secret(s("before"));
        QVERIFY(sealed.has_value());
        // Drops warnings left from earlier calls, so the one inspected below comes from the
        // shortened key.
        platform::take_warnings();

        test::write_file(key_file, key.left(20));
        // The same object returned the key a moment ago, so this also shows that the file is read
        // again and an earlier result is not reused.
        QVERIFY(!p.user_secret_key().has_value());
        const auto warnings = platform::take_warnings();
        QVERIFY(!warnings.empty() && warnings.front().find("damaged") != std::string::npos);
        QVERIFY(!protect_secret(s("x")).has_value());
        QVERIFY(!unprotect_secret(*sealed).has_value());
        // The 20 bytes must still be there: neither the refused reads nor the attempt to protect a
        // new secret may write a fresh key.
        QCOMPARE(test::read_file(key_file), key.left(20));

        // Given back its key, the old secret opens again.
        test::write_file(key_file, key);
        QCOMPARE(unprotect_secret(*sealed).value_or(QString()), s("before"));

        // Readable by others: repaired, with a warning.
        QVERIFY(QFile::setPermissions(key_file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(QFileInfo(key_file).path(), QFile::ReadOwner | QFile::WriteOwner |
                                                                      QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        // Asking for the key is what triggers the repair of both the file and its directory; the
        // key itself is still returned.
        QVERIFY(p.user_secret_key().has_value());
        QCOMPARE(QFileInfo(key_file).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
        QCOMPARE(QFileInfo(QFileInfo(key_file).path()).permissions() & (QFile::ReadOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        // Counts everything since the last take_warnings(), so an extra warning from the refused
        // calls further up would fail here too.
        QCOMPARE(platform::take_warnings().size(), size_t(2));

        // A key that cannot be read (here: a directory in its place) is no key either.
        QVERIFY(QFile::remove(key_file));
        // Reading a directory as a file fails even for root, whom a removed read permission would
        // not stop.
        QVERIFY(QDir().mkdir(key_file));
        QVERIFY(!p.user_secret_key().has_value());
        QVERIFY(QFileInfo(key_file).isDir());
        QVERIFY(QDir().rmdir(key_file));
        QVERIFY(!platform::take_warnings().empty());
        test::write_file(key_file, key);
    }

    void launching_programs()
    {
        platform::Platform& p = platform::system();
        QTemporaryDir dir;
        const QString marker = dir.filePath(s("ran"));
        // With sh -c, the argument after the script becomes $0, so the marker receives it exactly
        // as launch() passed it on, dashes included.
        QVERIFY(p.launch("/bin/sh", {"-c", (s("echo \"$0\" > '") + marker + s("'")).toStdString(), "--not-a-switch"}));
        // The program runs on its own, so the result is polled. The shell creates the file before
        // echo writes to it, hence the wait for content and not just for existence.
        QTRY_VERIFY(QFileInfo(marker).size() > 0);
        QCOMPARE(test::read_file(marker), QByteArray("--not-a-switch\n"));
        QVERIFY(!p.launch("/nonexistent/browser", {"https://example.com"}));
    }

    // The desktop's handler starts and then fails when it finds no program: its
    // exit status is reported, from a thread of the platform's, for the user to hear.
    void failing_desktop_handler_is_reported()
    {
        platform::Platform& p = platform::system();
        QTemporaryDir bin;
        const QString handler = bin.filePath(s("xdg-open"));
        test::write_file(handler, QByteArray("#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/asked\"\nexit 3\n"));
        QVERIFY(QFile::setPermissions(handler, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray saved_path = qgetenv("PATH");
        // The old PATH stays behind the new directory because the script itself needs dirname.
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + saved_path);
        std::mutex mutex;
        std::vector<std::tuple<std::string, std::string, int>> reports;
        platform::on_launch_failure([&](const std::string& program, const std::string& target, int status) {
            const std::lock_guard<std::mutex> lock(mutex);
            reports.emplace_back(program, target, status);
        });
        // Results are kept and checked only after PATH is restored, since a failing QVERIFY leaves
        // the function at once. Both are true although the handler exits with 3: they tell that it
        // started, not how it ended.
        const bool started = p.open_with_default_handler({true, "//example.com/none"});
        const bool opened_file = p.open_text_file("/nonexistent/notes.txt");
        qputenv("PATH", saved_path);
        QVERIFY(started);
        QVERIFY(opened_file);
        const auto count = [&]() {
            const std::lock_guard<std::mutex> lock(mutex);
            return reports.size();
        };
        QTRY_COMPARE(count(), size_t(2));
        // The callback holds references to the local mutex and vector, so it must be cleared
        // before they go out of scope.
        platform::on_launch_failure({});
        // The two handlers run side by side and may finish in either order, so the targets are
        // compared as a set.
        std::set<std::string> targets;
        for (const auto& [program, target, status] : reports) {
            QCOMPARE(program, std::string("xdg-open"));
            QCOMPARE(status, 3);
            targets.insert(target);
        }
        QCOMPARE(targets, (std::set<std::string>{"https://example.com/none", "/nonexistent/notes.txt"}));
    }

    // Without a private runtime directory the server never sits in the shared /tmp.
    void single_instance_name_is_private()
    {
        platform::Platform& p = platform::system();
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QCOMPARE(QString::fromStdString(p.single_instance_name("Id")), runtime.filePath(s("Id")));

        // A failing check in here returns from the lambda only, and the test then continues with
        // its next step.
        const auto check_private = [&]() {
            const QString name = QString::fromStdString(p.single_instance_name("Id"));
            const QFileInfo dir(QFileInfo(name).path());
            // isDir() follows symbolic links, so a link to a directory has to be ruled out
            // separately.
            QVERIFY2(name != s("Id") && dir.isDir() && !dir.isSymLink(), qPrintable(name));
            QCOMPARE(dir.ownerId(), uint(getuid()));
            QCOMPARE(dir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther),
                     QFileDevice::Permissions());
        };
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::ReadOther | QFile::ExeOther));
        check_private(); // a runtime directory open to others is not used
        qunsetenv("XDG_RUNTIME_DIR");
        check_private();
        qputenv("XDG_RUNTIME_DIR", saved);
    }

    void gbk_text()
    {
        // D6 D0 and CE C4 are the two characters; FF starts no valid GBK pair, so it becomes
        // U+FFFD and decoding goes on with the text after it.
        const auto text = platform::system().decode_gbk("\xD6\xD0\xCE\xC4 \xFF ok");
        QVERIFY(text.has_value());
        QCOMPARE(QString::fromStdString(*text), s("中文 \uFFFD ok"));
    }

    void default_web_browser_from_the_desktop_entry()
    {
        QTemporaryDir data;
        QDir(data.path()).mkpath(s("applications"));
        // The expected path drops the quotes and the %u placeholder but keeps the space, and the
        // Exec of the second group must not be taken for the browser's.
        test::write_file(data.filePath(s("applications/mybrowser.desktop")),
                         "[Desktop Entry]\nName=B\nExec=\"/opt/my browser/run\" %u\n[Desktop Action New]\nExec=/x\n");
        QTemporaryDir bin;
        test::write_file(bin.filePath(s("xdg-settings")), "#!/bin/sh\necho mybrowser.desktop\n");
        QVERIFY(QFile::setPermissions(bin.filePath(s("xdg-settings")), QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        const QByteArray home = qgetenv("XDG_DATA_HOME");
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        QCOMPARE(QString::fromStdString(platform::system().default_web_browser()), s("/opt/my browser/run"));
        qputenv("PATH", path);
        qputenv("XDG_DATA_HOME", home);
        // Whatever follows the scheme, the handler is given an http(s) address, never a file: one.
        QCOMPARE(platform::WebAddress({false, "///bin/sh"}).text(), std::string("http:///bin/sh"));
    }

    void environment_and_names()
    {
        qputenv("LINKORY_TEST_VAR", "值");
        QCOMPARE(platform::system().environment("LINKORY_TEST_VAR").value_or(""), std::string("值"));
        // An unset variable gives no value at all, which callers can tell apart from an empty one.
        QVERIFY(!platform::system().environment("LINKORY_TEST_UNSET").has_value());
        // The kernel's short process name holds 15 characters and would read "test_platform_l", so
        // the full name has to be found another way. The check also depends on the test binary
        // keeping this name.
        QVERIFY(platform::system().running_process_names().count("test_platform_linux") == 1);
    }
};

// Creates a QCoreApplication without a GUI, so no display is needed while applicationFilePath()
// still works.
QTEST_GUILESS_MAIN(TestPlatformLinux)
#include "test_platform_linux.moc"
