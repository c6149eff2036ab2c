#pragma once

// The command line: one table of every option the program knows, its parsing
// and the usage text made from that table. An argument the table does not know
// is an error, never silently ignored.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <span>

namespace linkory {

// What a start does; `start` is the tray program itself.
enum class CliAction { start, help, version, selftest, webdav, add, list, remove, find_duplicates, check_links };

struct CliOption {
    const char* name;       // "--add"
    const char* value_name; // the value that follows it ("URL"); null for a switch
    const char* help;       // one line of the usage; null: not shown (Qt's own options)
    CliAction action;       // the command it names; `start` for an option of another
    const char* belongs_to; // for such an option: the command it goes with (null: Qt's); an option
                            // that goes with several has a row under each
};

// Every option, in the order the usage lists them.
std::span<const CliOption> cli_options();

struct CommandLine {
    CliAction action = CliAction::start;
    QString command;                // the option that named the action ("--webdav-list")
    QHash<QString, QString> values; // option name → its value
    QString error;                  // not empty: the arguments are refused, with this reason

    bool has(const QString& option) const { return values.contains(option); }
    QString value(const QString& option) const { return values.value(option); }
};

// `arguments` without the program's name.
CommandLine parse_command_line(const QStringList& arguments);

// The usage that --help prints, made from the table.
QString usage_text();

// Writes a command's text to the console as UTF-8, at once (nothing when empty).
void print_console(std::FILE* stream, const QString& text);

// Exit status of a refused command line.
constexpr int EXIT_USAGE = 2;

} // namespace linkory
