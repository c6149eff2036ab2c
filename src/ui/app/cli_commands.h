#pragma once

// What the command line asks before the tray program starts: the usage, the
// version, and the store's commands (--add, --list, --delete, --find-duplicates)
// and --webdav-sync, which go through the running program when there is one and
// open the store otherwise.

#include "core/shell/cli.h"

#include <optional>

namespace linkory {

class Database;
class EdgeWindow;
class SingleInstance;
class WebDavSyncScheduler;

// The arguments as given (without the program's name).
QStringList command_line_arguments(int argc, char** argv);

// The answer to a refused command line (the usage on standard error), to --help
// and to --version; none when the program is to go on.
std::optional<int> answer_before_start(const CommandLine& line);

// Whether the action is one of the store's commands.
bool is_store_action(CliAction action);
// Runs it; the exit status.
int run_store_command_line(int argc, char** argv);

// Lets the running program answer the store's commands; its panels reload after a change.
void serve_store_commands(SingleInstance& instance, Database& db, EdgeWindow& window);

// --webdav-sync asked of the running program: its own schedule runs it, so that
// its panels, tray and settings show the result and its file has one writer.
// The exit status, or none when no program runs (the caller then runs it itself).
std::optional<int> ask_running_to_sync();
// The running program's side: a run (after the one under way, if any), answered when it ends.
void serve_sync_command(SingleInstance& instance, WebDavSyncScheduler& scheduler);
// The request that asks for it.
QByteArray sync_command_request();

} // namespace linkory
