// The floor of the start-up benchmark: a bare Qt program with a frameless
// window and a tray icon, writing the same "event_loop" mark as the program.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    window.resize(44, 44);
    window.show(); // the program shows its docked button at start, so the floor shows its window
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::blue);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    QFile log(QDir(qEnvironmentVariable("LINKORY_DATA_DIR")).filePath(QStringLiteral("linkory.log")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        log.write("startup event_loop\n");
        log.close();
    }
    return app.exec();
}
