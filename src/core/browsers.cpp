#include "browsers.h"

#include "db.h"
#include "log.h"

#include <QElapsedTimer>

namespace linkory {

QList<Browser> detect_browsers()
{
    // Filled by the per-system browser tables.
    return {};
}

QList<Browser> cached_browsers(const Database& db)
{
    QList<Browser> browsers;
    for (const Row& row : db.list_browsers()) {
        browsers.append(Browser{row.value(QStringLiteral("key")).toString(), row.value(QStringLiteral("name")).toString(),
                                QStringLiteral("chromium"), row.value(QStringLiteral("exe_path")).toString(),
                                row.value(QStringLiteral("bookmark_file")).toString()});
    }
    return browsers;
}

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
    try {
        browsers = detect_browsers();
    } catch (const std::exception& error) {
        log::error(QStringLiteral("detect_browsers 失败"), QString::fromUtf8(error.what()));
        browsers.clear();
    }
    log::info(QStringLiteral("detect_browsers 完成：%1 ms，%2 个")
                  .arg(QString::number(static_cast<double>(clock.nsecsElapsed()) / 1e6, 'f', 0))
                  .arg(browsers.size()));
    Q_EMIT detected(browsers);
}

} // namespace linkory
