#pragma once

// What the command line asks before the tray program starts: the usage, the
// version, and the store's commands (--add, --list, --delete, --find-duplicates), which go through
// the running program when there is one and open the store otherwise.

#include "core/shell/cli.h"

#include <optional>

namespace linkory {

class Database;
class EdgeWindow;
class SingleInstance;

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

} // namespace linkory
