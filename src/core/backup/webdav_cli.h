#pragma once

// "--webdav-backup", "--webdav-list", "--webdav-trust-certificate SHA256" and
// "--webdav-sync": one WebDAV operation with the stored settings, for scripts and
// scheduled tasks; no window, no running instance needed.

#include <QString>
#include <QStringList>

namespace linkory {

class Database;

// Whether `argument` names one of these commands.
bool is_webdav_command(const QString& argument);
// Runs the command inside a running QCoreApplication; the exit status (0 on
// success, 1 with the message on standard error otherwise).
int run_webdav_command(const QString& argument, Database& db);
// The same with the arguments that follow the command (the fingerprint to trust).
int run_webdav_command(const QStringList& arguments, Database& db);
// Text from a server made safe for one line of a terminal: control and
// direction characters written as \u escapes, so none acts on the console.
QString webdav_console_text(const QString& text);
struct WebDavSyncOutcome;
// A sync's result as the console says it: a merge held back for its deletions is
// a pause the console cannot answer, not a question.
QString webdav_sync_console_line(const WebDavSyncOutcome& outcome);

} // namespace linkory
