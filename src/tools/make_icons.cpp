// Writes the program icon, as the program draws it, as PNG files of the usual
// hicolor sizes: make_icons OUTPUT_DIR. Runs at build time on the offscreen platform.
#include "ui/shell/icons.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_DIR\n");
        return 64;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1x%1/apps").arg(size);
        if (!out.mkpath(dir))
            return 1;
        const QPixmap pixmap = linkory::app_icon(size).pixmap(size, size);
        if (pixmap.isNull() || !pixmap.save(out.filePath(dir + QStringLiteral("/linkory.png"))))
            return 1;
    }
    return 0;
}
