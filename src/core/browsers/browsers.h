#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <optional>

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

// What detection asks of the system; tests hand in a fixture tree instead.
struct DetectionEnv {
    std::function<std::optional<QString>(const QString&)> variable; // names without regard to case on Windows
    QString home;
    std::function<QString(const QString&)> app_path;                   // registry App Paths
    std::function<QStringList(const QStringList&)> install_locations; // registry Uninstall entries
    std::function<QString(const QString&)> find_program;               // PATH look-up

    static DetectionEnv system();
};

// Path operations.
QString expand_path(const QString& candidate, const DetectionEnv& env);
QString _existing(const QStringList& candidates, const DetectionEnv& env);
QString _first_dir(const QStringList& candidates, const DetectionEnv& env);
QString _exe_from_profile(const QString& profile_dir, const QStringList& names);
QString _chromium_bookmarks(const QString& profile_dir);

// Every bookmark store of the 360 Secure Browser: (source kind, path), in reading order.
using Se360Source = QPair<QString, QString>;
QList<Se360Source> _se360_all_sources(const DetectionEnv& env);

// The browsers of the Windows tables and of the Linux table.
QList<Browser> detect_browsers_windows(const DetectionEnv& env);
QList<Browser> detect_browsers_linux(const DetectionEnv& env);
// The browsers installed for this user, in table order.
QList<Browser> detect_browsers();

// The kind of store and switches a detected browser has, known from its key.
QString browser_kind(const QString& key);
// The cached list as Panel A first shows it (the kind comes from the key).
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

// Lower-cased program file names of the running processes.
QSet<QString> running_processes();
// Whether a process of this program file's name runs now.
bool is_running(const QString& exe_path);

} // namespace linkory

Q_DECLARE_METATYPE(linkory::Browser)
