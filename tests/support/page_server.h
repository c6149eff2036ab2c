#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

namespace linkory::test {

// Serves one small navigation page (links, a new-window link, a window.open
// button, an iframe) on 127.0.0.1, and records the paths asked for.
class PageServer : public QTcpServer {
    Q_OBJECT
public:
    static const char* const TITLE;
    PageServer();
    QString base_url() const;
    const QList<QByteArray>& paths() const { return m_paths; }

private:
    void on_new_connection();
    QList<QByteArray> m_paths;
};

// Lets the web engine run where the tests run as root (CI): its sandbox refuses
// root, and switching it off is the test's explicit choice, never the program's.
void allow_web_engine_as_root();

} // namespace linkory::test
