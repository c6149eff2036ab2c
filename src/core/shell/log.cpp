#include "core/shell/log.h"

#include "core/shell/outside_input.h"
#include "platform/platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cstdio>
#include <cstring>

namespace linkory::log {

namespace {

QMutex g_mutex;
QFile* g_file = nullptr;
QString g_path;
QElapsedTimer g_clock;

bool g_installed = false;

// The first `limit` characters, never half of a surrogate pair.
QString left_chars(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// Line ends start a continuation line that begins with blanks; every other
// control character, and every invisible one that clean_outside_name drops, is
// written as an escape.
QString escaped(const QString& message)
{
    QString out;
    out.reserve(message.size() + 8);
    qsizetype end = message.size();
    while (end > 0 && (message.at(end - 1) == QLatin1Char('\n') || message.at(end - 1) == QLatin1Char('\r')))
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = message.at(i).unicode();
        if (c == u'\n') {
            out += QLatin1Char('\n');
            if (i + 1 >= end || message.at(i + 1) != QLatin1Char(' '))
                out += QLatin1String("  ");
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
            out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        } else if (is_invisible_control(c)) {
            // Separators some viewers break lines at, and the characters that
            // reorder or hide what follows (a forged entry could read as another).
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// Called with the mutex held. The old file is closed before it is moved: Windows
// renames no open file. A file that cannot be moved is started again instead, so
// that the log stays bounded either way.
void rotate()
{
    g_file->close();
    const QString old = rotated_path(g_path);
    QFile::remove(old);
    const bool moved = QFile::rename(g_path, old);
    if (!g_file->open(QIODevice::WriteOnly | (moved ? QIODevice::Append : QIODevice::Truncate))) {
        delete g_file;
        g_file = nullptr;
        return;
    }
    platform::current().make_private(QFileInfo(g_path).absoluteFilePath().toStdString());
    if (!moved) {
        const QByteArray note = (format_line(QDateTime::currentDateTime(), QStringLiteral("WARNING"),
                                             QStringLiteral("日志文件无法改名为 %1，已清空重写").arg(old)) +
                                 QLatin1Char('\n'))
                                    .toUtf8();
        g_file->write(note);
    }
}

void write_entry(const QString& level, const QString& message)
{
    QMutexLocker lock(&g_mutex);
    if (!g_installed)
        return;
    const QByteArray line = (format_line(QDateTime::currentDateTime(), level, message) + QLatin1Char('\n')).toUtf8();
    if (g_file && g_file->size() + line.size() > ROTATE_BYTES)
        rotate();
    // A log that cannot be written (read-only directory, full disk) must not
    // swallow the explanation: the line goes to standard error instead.
    if (g_file && g_file->write(line) == line.size() && g_file->flush())
        return;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// Qt's own messages (its platform plugins, its modules) are named by a "qt."
// category or written in English; the program's and its modules' own are Chinese.
bool from_qt(const QMessageLogContext& context, const QString& message)
{
    if (context.category && std::strncmp(context.category, "qt.", 3) == 0)
        return true;
    return !message.isEmpty() && message.at(0).unicode() < 0x80;
}

bool is_hex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Every run of hexadecimal characters that holds a digit, with a "0x" before it,
// as one "#". By hand: a regular expression here would load and compile the
// expression engine at start, for Qt's first message.
QString without_numbers(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (!is_hex(text.at(i))) {
            out += text.at(i++);
            continue;
        }
        const auto run_end = [&](qsizetype from, bool* digit) {
            *digit = false;
            while (from < size && is_hex(text.at(from))) {
                *digit = *digit || text.at(from).isDigit();
                ++from;
            }
            return from;
        };
        bool digit = false;
        if (text.at(i) == u'0' && i + 1 < size && text.at(i + 1) == u'x') {
            const qsizetype end = run_end(i + 2, &digit);
            if (digit) {
                out += u'#';
                i = end;
                continue;
            }
        }
        const qsizetype end = run_end(i, &digit);
        if (digit)
            out += u'#';
        else
            out += QStringView(text).mid(i, end - i);
        i = end;
    }
    return out;
}

// Whether a message of Qt's was logged before: once each, with the numbers in it
// (window handles, sizes) left aside. Bounded, so a flood costs bounded memory.
bool seen_before(const QString& message)
{
    static QMutex mutex;
    static QSet<QString> seen;
    constexpr qsizetype MAX_KEPT = 1000;
    const QString key = without_numbers(left_chars(message, 200));
    QMutexLocker lock(&mutex);
    if (seen.contains(key))
        return true;
    if (seen.size() < MAX_KEPT)
        seen.insert(key);
    return false;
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
    case QtCriticalMsg:
        // Qt reports what its platform cannot do (wine's missing calls, a theme it
        // does not know) as critical too: for this program those are warnings,
        // once each.
        if (from_qt(context, message)) {
            if (!seen_before(message))
                write_entry(QStringLiteral("WARNING"), message);
            return;
        }
        if (type == QtWarningMsg) {
            write_entry(QStringLiteral("WARNING"), message);
            return;
        }
        [[fallthrough]];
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
        g_path = path;
        g_installed = true;
        if (!g_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
            delete g_file;
            g_file = nullptr;
            opened = false;
        } else {
            // The log names addresses of locked and hidden categories: this user's only.
            platform::current().make_private(QFileInfo(path).absoluteFilePath().toStdString());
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
    // Cut before escaping too, so that a huge message costs no more than a long one.
    QString text = escaped(left_chars(message, MAX_MESSAGE_CHARS));
    const bool cut_off = message.size() > MAX_MESSAGE_CHARS || text.size() > MAX_MESSAGE_CHARS;
    if (cut_off)
        text = left_chars(text, MAX_MESSAGE_CHARS) + QStringLiteral("…（已截断，原有 %1 个字符）").arg(message.size());
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QLatin1Char(' ') + level + QLatin1Char(' ') + text;
}

QString rotated_path(const QString& path) { return path + QStringLiteral(".1"); }

void start_clock() { g_clock.start(); }

void mark(const char* name)
{
    const double ms = g_clock.isValid() ? static_cast<double>(g_clock.nsecsElapsed()) / 1e6 : 0.0;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "startup %-16s +%.0f ms", name, ms);
    info(QString::fromUtf8(buffer));
}

} // namespace linkory::log
