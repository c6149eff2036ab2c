#pragma once

#include <QDateTime>
#include <QString>

namespace linkory::log {

// Appends to `path` from now on (UTF-8, never truncated) and routes Qt's own
// messages there. Returns false when the file cannot be opened; logging then
// goes nowhere and the program carries on.
bool setup(const QString& path);
// Stops writing to the file (used by tests and at exit).
void shutdown();

void info(const QString& message);
void warning(const QString& message);
// `details` (several lines allowed) are written on the lines after the entry.
void error(const QString& message, const QString& details = {});

// One log line without its line end: "2026-01-02 03:04:05,006 INFO message".
QString format_line(const QDateTime& when, const QString& level, const QString& message);

// Start-up marks: "startup <name, 16 wide> +N ms" since start_clock().
void start_clock();
void mark(const char* name);

} // namespace linkory::log
