// Runs one write on a database for the crash test, which kills it somewhere in
// the middle: crash_child DB (merge|replace) PAYLOAD.json | crash_child DB sync BOOKMARKS CATEGORY
#include "core/imports/sync.h"
#include "core/store/db.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace linkory;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 64;
    Database db(args.at(1));
    const QString mode = args.at(2);
    Payload payload;
    if (mode != QLatin1String("sync")) {
        QFile file(args.at(3));
        if (!file.open(QIODevice::ReadOnly))
            return 65;
        const QByteArray bytes = file.readAll();
        payload = Payload::parse(bytes.begin(), bytes.end());
    }
    std::printf("start\n");
    std::fflush(stdout);
    if (mode == QLatin1String("merge")) {
        db.import_data(payload, false, true);
    } else if (mode == QLatin1String("replace")) {
        db.import_data(payload, true, false);
    } else {
        const Browser browser{QStringLiteral("chrome"), QStringLiteral("Chrome"), QStringLiteral("chromium"),
                              QStringLiteral("/usr/bin/true"), args.at(3)};
        const SyncResult result = sync_once(db, browser.key, args.value(4).toLongLong(), [browser] { return QList<Browser>{browser}; });
        if (!result.error.isEmpty())
            return 66;
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
