#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace linkory {

// One running program per user: a later start asks the running one to show itself.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& id, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance accepted "show" within the time-outs.
    bool notify_running(int timeout_ms = 300) const;
    // Removes a stale entry of a crashed run, then listens. False when listening failed.
    bool listen();
    QString server_name() const { return m_name; }

Q_SIGNALS:
    void show_requested();

private:
    void on_new_connection();

    QString m_name;
    QLocalServer* m_server = nullptr;
};

} // namespace linkory
