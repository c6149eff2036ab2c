#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace linkory {

// One running program per user: a later start asks the running one to show itself,
// and the installer asks it to quit before it replaces the program's files.
// A request is the first four bytes of a connection; anything but "quit" or
// "cmnd" (also nothing at all, as from older starts) means "show". "cmnd" is
// followed by the length of a command (four bytes, big-endian) and the command;
// the answer comes back the same way (length, then the bytes) and the
// connection is closed.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr char SHOW_REQUEST[] = "show";
    static constexpr char QUIT_REQUEST[] = "quit";
    static constexpr char COMMAND_REQUEST[] = "cmnd";
    static constexpr int REQUEST_SIZE = 4;
    // A longer command is refused unread.
    static constexpr int MAX_COMMAND_SIZE = 64 * 1024;
    // A longer answer is not read.
    static constexpr qint64 MAX_ANSWER_SIZE = 256LL * 1024 * 1024;
    // How long a connection that has not sent a whole request is waited for.
    static constexpr int REQUEST_WAIT_MS = 1000;

    explicit SingleInstance(const QString& id, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance accepted the request within the time-outs.
    bool notify_running(int timeout_ms = 300, const char* request = SHOW_REQUEST) const;
    // Sends a command and waits for its answer.
    struct Reply {
        // no_answer: none within the time; gone: the program closed the connection first.
        enum class State { not_running, no_answer, gone, answered };
        State state = State::not_running;
        QByteArray answer;
    };
    Reply ask(const QByteArray& command, int connect_timeout_ms, int answer_timeout_ms) const;
    // What answers a command; without it "cmnd" means "show" like any other word.
    // It runs when no blocking call is under way, and not at all when the asker
    // has gone before; it must not throw.
    void set_command_handler(std::function<QByteArray(const QByteArray&)> handler) { m_handler = std::move(handler); }
    // A command answered later (a run over the network): asked first, it takes the
    // command by returning true and then calls the reply once, on this thread (a
    // reply after the asker has gone is dropped); false leaves the command to the
    // handler above. It must not throw.
    using DeferredReply = std::function<void(const QByteArray&)>;
    void set_deferred_handler(std::function<bool(const QByteArray&, const DeferredReply&)> handler)
    {
        m_deferred = std::move(handler);
    }

    // Removes a stale entry of a crashed run, then listens. False when listening failed.
    bool listen();
    QString server_name() const { return m_name; }

Q_SIGNALS:
    void show_requested();
    void quit_requested();

private:
    void on_new_connection();
    void answer_command(QLocalSocket* connection, const QByteArray& command);

    QString m_name;
    QLocalServer* m_server = nullptr;
    std::function<QByteArray(const QByteArray&)> m_handler;
    std::function<bool(const QByteArray&, const DeferredReply&)> m_deferred;
};

} // namespace linkory
