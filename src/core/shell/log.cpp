#include "core/shell/log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace linkory::log {

namespace {

QMutex g_mutex;
QFile* g_file = nullptr;
QElapsedTimer g_clock;

bool g_installed = false;

void write_entry(const QString& level, const QString& message)
{
    QMutexLocker lock(&g_mutex);
    if (!g_installed)
        return;
    const QByteArray line = (format_line(QDateTime::currentDateTime(), level, message) + QLatin1Char('\n')).toUtf8();
    // A log that cannot be written (read-only directory, full disk) must not
    // swallow the explanation: the line goes to standard error instead.
    if (g_file && g_file->write(line) == line.size() && g_file->flush())
        return;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    switch (type) {
    case QtDebugMsg:
        return;
    case QtInfoMsg:
        write_entry(QStringLiteral("INFO"), message);
        return;
    case QtWarningMsg:
        write_entry(QStringLiteral("WARNING"), message);
        return;
    case QtCriticalMsg:
    case QtFatalMsg:
        write_entry(QStringLiteral("ERROR"), message +
                                                 (context.file ? QStringLiteral("\n  at %1:%2")
                                                                     .arg(QString::fromUtf8(context.file))
                                                                     .arg(context.line)
                                                                : QString()));
        return;
    }
}

} // namespace

bool setup(const QString& path)
{
    bool opened = true;
    {
        QMutexLocker lock(&g_mutex);
        delete g_file;
        g_file = new QFile(path);
        g_installed = true;
        if (!g_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
            delete g_file;
            g_file = nullptr;
            opened = false;
        }
    }
    qInstallMessageHandler(qt_message_handler);
    if (!opened)
        error(QStringLiteral("无法写入日志文件 %1，日志改为输出到标准错误").arg(path));
    return opened;
}

void shutdown()
{
    qInstallMessageHandler(nullptr);
    QMutexLocker lock(&g_mutex);
    delete g_file;
    g_file = nullptr;
    g_installed = false;
}

void info(const QString& message) { write_entry(QStringLiteral("INFO"), message); }
void warning(const QString& message) { write_entry(QStringLiteral("WARNING"), message); }

void error(const QString& message, const QString& details)
{
    write_entry(QStringLiteral("ERROR"), details.isEmpty() ? message : message + QLatin1Char('\n') + details);
}

QString format_line(const QDateTime& when, const QString& level, const QString& message)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QLatin1Char(' ') + level +
           QLatin1Char(' ') + message;
}

void start_clock() { g_clock.start(); }

void mark(const char* name)
{
    const double ms = g_clock.isValid() ? static_cast<double>(g_clock.nsecsElapsed()) / 1e6 : 0.0;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "startup %-16s +%.0f ms", name, ms);
    info(QString::fromUtf8(buffer));
}

} // namespace linkory::log
