// The program's own Windows paths, run under wine beside the deployed linkory.exe:
// the start entry and the WebDAV secret through the real settings dialog, the
// default browser for addresses that are not web addresses, and a second start
// of the real program waking the first through its named pipe.
#include "core/browsers/launcher.h"
#include "core/store/db.h"
#include "platform/platform.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/shell/message_box.h"

#include "support/settings_dialog_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

using namespace linkory;
using test::s;

namespace {

const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where a run of this program as a stand-in browser writes the address it was given.
const char* const RECORD_VARIABLE = "LINKORY_TEST_BROWSER_RECORD";

std::optional<QString> run_value()
{
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Linkory", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(buffer);
}

bool set_class_command(const QString& command)
{
    const std::wstring text = command.toStdWString();
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", nullptr, REG_SZ, text.c_str(),
                           DWORD((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

QString class_command()
{
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", nullptr, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(buffer);
}

QString program_beside() { return QDir(QCoreApplication::applicationDirPath()).filePath(s("linkory.exe")); }

} // namespace

class TestWindowsPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        message_box::clear();
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Linkory");
    }

    void start_entry_is_this_program_quoted()
    {
        // The folder has a space and Chinese letters (see the script), as "Program Files\墨檐" would.
        test::TempDatabase db;
        message_box::set_next_answer(QMessageBox::Ok); // a failed write would be answered and seen below
        {
            SettingsDialog dialog(*db);
            QVERIFY(!dialog.autostart_box()->isChecked());
            dialog.autostart_box()->setChecked(true);
            QVERIFY(SettingsDialogProbe::save(dialog));
        }
        QVERIFY(message_box::answered().isEmpty());
        const QString expected = s("\"") + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + s("\"");
        QVERIFY2(expected.contains(QLatin1Char(' ')), "run from a folder whose name has a space, as the script does");
        QCOMPARE(run_value().value_or(s("(missing)")), expected);
        QCOMPARE(db->get_setting(s("autostart")), s("1"));
        {
            SettingsDialog dialog(*db);
            QVERIFY(dialog.autostart_box()->isChecked());
            dialog.autostart_box()->setChecked(false);
            QVERIFY(SettingsDialogProbe::save(dialog));
        }
        QVERIFY(!run_value());
        QCOMPARE(db->get_setting(s("autostart")), s("0"));
        // The dialog shows the entry, not the stored choice.
        db->set_setting(s("autostart"), s("1"));
        SettingsDialog shown(*db);
        QVERIFY(!shown.autostart_box()->isChecked());
    }

    void webdav_password_round_trip_through_dpapi()
    {
        test::TempDatabase db;
        const QString password = s("秘密 dav-pass 123");
        {
            SettingsDialog dialog(*db);
            dialog.webdav_password_edit()->setText(password);
            QVERIFY(SettingsDialogProbe::save(dialog));
        }
        const QString stored = db->get_setting(s("webdav_password"));
        QVERIFY2(stored.startsWith(s("dpapi:")), qPrintable(stored));
        QVERIFY(!stored.contains(s("dav-pass")));
        // Opened by the system itself, not by the program's own reading.
        QByteArray blob = QByteArray::fromBase64(stored.mid(6).toLatin1());
        DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
        DATA_BLOB out{};
        QVERIFY(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
        const QByteArray plain(reinterpret_cast<const char*>(out.pbData), int(out.cbData));
        LocalFree(out.pbData);
        QCOMPARE(QString::fromUtf8(plain), password);
        SettingsDialog shown(*db);
        QCOMPARE(shown.webdav_password_edit()->text(), password);
    }

    void non_web_addresses_go_to_the_default_browser_program()
    {
        // This program stands in for the user's browser: run with an address, it writes it down.
        const QString old_command = class_command();
        const QString me = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        QVERIFY(set_class_command(s("\"") + me + s("\" \"%1\"")));
        QTemporaryDir dir;
        const QString record = dir.filePath(s("browser.txt"));
        qputenv(RECORD_VARIABLE, QDir::toNativeSeparators(record).toUtf8());
        const auto wait_for = [&](const QString& address) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 30000 && !QString::fromUtf8(test::read_file(record)).contains(address))
                QTest::qWait(100);
            return QString::fromUtf8(test::read_file(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        const QString found = QString::fromStdString(platform::current().default_web_browser());
        QCOMPARE(QDir::toNativeSeparators(found).toLower(), me.toLower());
        const LaunchPlan plan = plan_launch(std::nullopt, QString(), false);
        QVERIFY(plan.use_default_handler);
        // A file: address naming a program is handed to the browser, never run.
        const QString file_address = s("file:///C:/windows/system32/notepad.exe");
        QVERIFY(launch_url(plan, file_address));
        QCOMPARE(wait_for(file_address), QStringList{file_address});
        const QString mail = s("mailto:someone@example.com");
        QVERIFY(launch_url(plan, mail));
        QCOMPARE(wait_for(mail), (QStringList{file_address, mail}));
        // Not an address at all: nothing starts.
        QVERIFY(!launch_url(plan, s("C:\\windows\\system32\\notepad.exe")));
        qunsetenv(RECORD_VARIABLE);
        set_class_command(old_command);
    }

    void second_start_wakes_the_first()
    {
        QVERIFY2(QFile::exists(program_beside()), qPrintable(program_beside()));
        QTemporaryDir data;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(s("LINKORY_DATA_DIR"), QDir::toNativeSeparators(data.path()));
        env.insert(s("LINKORY_SITE_BASE_URL"), s("http://127.0.0.1:9"));
        const auto log = [&] { return QString::fromUtf8(test::read_file(data.filePath(s("linkory.log")))); };
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(program_beside(), {});
        QVERIFY(first.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(s("INFO startup event_loop")), 60000);
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program_beside(), {});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(s("show_panel requested")), 20000);
        QCOMPARE(first.state(), QProcess::Running);
        // The second start never got as far as its own event loop.
        QCOMPARE(log().count(s("INFO startup event_loop")), 1);
        first.kill();
        QVERIFY(first.waitForFinished(20000));
    }
};

int main(int argc, char** argv)
{
    // Started as the stand-in browser: write the address down and end.
    const QByteArray record = qgetenv(RECORD_VARIABLE);
    if (argc == 2 && !record.isEmpty() && argv[1][0] != '-') {
        if (FILE* file = std::fopen(record.constData(), "ab")) {
            std::fprintf(file, "%s\n", argv[1]);
            std::fclose(file);
        }
        return 0;
    }
    QApplication app(argc, argv);
    TestWindowsPaths test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_paths.moc"
