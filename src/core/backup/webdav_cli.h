#pragma once

// "--webdav-backup", "--webdav-list" and "--webdav-sync": one WebDAV operation with the stored
// settings, for scripts and scheduled tasks; no window, no running instance needed.

#include <QString>

namespace linkory {

class Database;

// Whether `argument` names one of these commands.
bool is_webdav_command(const QString& argument);
// Runs the command inside a running QCoreApplication; the exit status (0 on
// success, 1 with the message on standard error otherwise).
int run_webdav_command(const QString& argument, Database& db);

} // namespace linkory
