/*
 * Carries out one WebDAV command to its end and turns the outcome into console lines and an exit
 * status. The target is built from the stored settings first, so without a usable address the
 * command stops before it does anything else. Trusting a certificate then just stores a pin, while
 * sync, backup and list work through callbacks, and a local QEventLoop holds the function until
 * the callback has delivered its result. Server text goes through webdav_console_text on its way
 * to the terminal.
 */
#include "core/backup/webdav_cli.h"

#include "core/backup/sync_scheduler.h"
#include "core/backup/webdav_backup.h"
#include "core/backup/webdav_sync.h"
#include "core/store/snapshots.h"
#include "core/shell/cli.h"
#include "core/shell/log.h"

#include <QEventLoop>
#include <QLocale>

#include <cstdio>

namespace linkory {

namespace {

const QString BACKUP = QStringLiteral("--webdav-backup");
const QString LIST = QStringLiteral("--webdav-list");
const QString TRUST = QStringLiteral("--webdav-trust-certificate");
const QString SYNC = QStringLiteral("--webdav-sync");

void print_line(std::FILE* stream, const QString& text) { print_console(stream, text + QLatin1Char('\n')); }

} // namespace

bool is_webdav_command(const QString& argument)
{
    return argument == BACKUP || argument == LIST || argument == TRUST || argument == SYNC;
}

QString webdav_console_text(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029;
        const bool direction = (u >= 0x200e && u <= 0x200f) || (u >= 0x202a && u <= 0x202e) ||
                               (u >= 0x2066 && u <= 0x2069) || u == 0x061c;
        if (control || direction || u == u'\\')
            out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString webdav_sync_console_line(const WebDavSyncOutcome& outcome)
{
    if (outcome.held_back) {
        return QStringLiteral("同步暂停：另一台电脑删除了 %1 个网址，本机没有删除。要同步删除，请在运行中的程序里"
                              "从托盘菜单“立即同步”确认。")
            .arg(outcome.deletions_waiting);
    }
    return webdav_console_text(outcome.message);
}

int run_webdav_command(const QString& argument, Database& db) { return run_webdav_command(QStringList{argument}, db); }

int run_webdav_command(const QStringList& arguments, Database& db)
{
    // value() gives an empty string for a missing element. Whatever is not trust, sync or backup
    // ends in the listing below, so is_webdav_command has to be asked beforehand.
    const QString argument = arguments.value(0);
    const WebDavSettings settings = read_webdav_settings(db);
    QString error;
    // An empty address skips webdav_target and leaves `error` empty, which is how the next branch
    // tells "not set up yet" from "set up wrongly".
    const std::optional<DavTarget> target =
        settings.url.trimmed().isEmpty() ? std::nullopt : webdav_target(settings, &error);
    if (!target) {
        print_line(stderr, error.isEmpty() ? QStringLiteral("还没有设置 WebDAV 地址（设置 → 云备份（WebDAV））。") : error);
        return 1;
    }
    if (argument == TRUST) {
        const QByteArray sha = webdav_parse_fingerprint(arguments.value(1));
        if (sha.isEmpty()) {
            print_line(stderr, QStringLiteral("用法：--webdav-trust-certificate 证书的 SHA-256 指纹（64 位十六进制，可带冒号）"));
            return 1;
        }
        // The key is host and port without the path, so the pin holds for other folders on that
        // server but not for another port.
        pin_webdav_certificate(db, webdav_host_port(target->folder), sha);
        print_line(stdout, QStringLiteral("已信任 %1 的证书：%2")
                               .arg(webdav_host_port(target->folder), webdav_fingerprint_display(sha)));
        return 0;
    }
    if (argument == SYNC) {
        // A run that would delete much waits for a person: here it only says so.
        WebDavSync sync(db, *target, settings.passphrase, snapshots_dir());
        std::optional<WebDavSyncOutcome> outcome;
        QEventLoop loop;
        sync.run([&](const WebDavSyncOutcome& done) {
            outcome = done;
            loop.quit();
        });
        // The callback may already have run inside run(). Its quit() would then have hit a loop
        // that was not running and had no effect, and exec() would wait forever.
        if (!outcome)
            loop.exec();
        // The settings and the tray show it as they show their own runs.
        WebDavSyncScheduler::record_status(db, *outcome);
        print_line(outcome->ok ? stdout : stderr, webdav_sync_console_line(*outcome));
        return outcome->ok ? 0 : 1;
    }
    WebDavSession session(*target);
    WebDavOutcome result;
    bool finished = false;
    QEventLoop loop;
    const auto done = [&](const WebDavOutcome& outcome) {
        result = outcome;
        finished = true;
        loop.quit();
    };
    if (argument == BACKUP)
        run_webdav_backup(db, settings, session, done);
    else
        session.list(done);
    if (!finished)
        loop.exec();

    if (!result.ok) {
        print_line(stderr, webdav_console_text(result.message));
        return 1;
    }
    if (argument == BACKUP) {
        print_line(stdout, result.message);
        return 0;
    }
    // One line a backup, newest first: name, local time, computer, size in bytes.
    for (const WebDavBackupEntry& entry : result.backups) {
        print_line(stdout, QStringLiteral("%1\t%2\t%3\t%4")
                               .arg(webdav_console_text(entry.name),
                                    entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                    webdav_console_text(entry.computer))
                               .arg(entry.size));
    }
    return 0;
}

} // namespace linkory
