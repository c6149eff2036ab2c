#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QThread>

namespace linkory {

class Database;

// One detected browser.
struct Browser {
    QString key;
    QString name;
    QString kind; // "chromium", "firefox" or "360se"
    QString exe_path;
    QString bookmark_file;

    bool available() const { return !exe_path.isEmpty(); }
    bool operator==(const Browser&) const = default;
};

// The browsers installed for this user, in table order.
QList<Browser> detect_browsers();

// The cached list as Panel A first shows it (kind is not cached).
QList<Browser> cached_browsers(const Database& db);
void store_browsers(Database& db, const QList<Browser>& browsers);

// Runs one detection off the GUI thread and reports it once.
class BrowserDetectWorker : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

Q_SIGNALS:
    void detected(const QList<linkory::Browser>& browsers);

protected:
    void run() override;
};

} // namespace linkory

Q_DECLARE_METATYPE(linkory::Browser)
