#include "core/backup/webdav_cli.h"

#include "core/backup/webdav_backup.h"
#include "core/backup/webdav_sync.h"
#include "core/store/snapshots.h"
#include "core/shell/log.h"

#include <QEventLoop>
#include <QLocale>

#include <cstdio>

namespace linkory {

namespace {

const QString BACKUP = QStringLiteral("--webdav-backup");
const QString LIST = QStringLiteral("--webdav-list");
const QString SYNC = QStringLiteral("--webdav-sync");

void print_line(std::FILE* stream, const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

} // namespace

bool is_webdav_command(const QString& argument) { return argument == BACKUP || argument == LIST || argument == SYNC; }

int run_webdav_command(const QString& argument, Database& db)
{
    const WebDavSettings settings = read_webdav_settings(db);
    QString error;
    const std::optional<DavTarget> target =
        settings.url.trimmed().isEmpty() ? std::nullopt : webdav_target(settings, &error);
    if (!target) {
        print_line(stderr, error.isEmpty() ? QStringLiteral("还没有设置 WebDAV 地址（设置 → 云备份（WebDAV））。") : error);
        return 1;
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
        if (!outcome)
            loop.exec();
        print_line(outcome->ok ? stdout : stderr, outcome->message);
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
        print_line(stderr, result.message);
        return 1;
    }
    if (argument == BACKUP) {
        print_line(stdout, result.message);
        return 0;
    }
    // One line a backup, newest first: name, local time, computer, size in bytes.
    for (const WebDavBackupEntry& entry : result.backups) {
        print_line(stdout, QStringLiteral("%1\t%2\t%3\t%4")
                               .arg(entry.name, entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                    entry.computer)
                               .arg(entry.size));
    }
    return 0;
}

} // namespace linkory
