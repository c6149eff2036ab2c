#pragma once

// "--add", "--list", "--delete" and "--find-duplicates": the store's commands for scripts and
// launchers. The same code runs in the program that is running (asked through
// its single-instance channel) and in a start that opens the store itself.

#include <QByteArray>
#include <QString>

#include <optional>

namespace linkory {

class Database;

struct StoreCommand {
    enum class Kind { add, list, remove, find_duplicates };
    Kind kind = Kind::list;
    QString url;
    QString title;
    std::optional<QString> category; // by name; none: the first category
};

// What a command printed (whole lines) and its exit status.
struct CommandAnswer {
    int status = 0;
    QString out; // standard output
    QString err; // standard error
    bool changed = false; // the store was written
};

// Runs the command in one transaction; never throws (a failure is status 1 with its message).
CommandAnswer run_store_command(Database& db, const StoreCommand& command);

// The forms sent through the channel (JSON objects). Decoding refuses anything
// else, also a request beyond the channel's size limit.
QByteArray encode_command(const StoreCommand& command);
// The command's name in that form ("add", "find-duplicates").
const char* command_name(StoreCommand::Kind kind);
std::optional<StoreCommand> decode_command(const QByteArray& bytes);
QByteArray encode_answer(const CommandAnswer& answer);
std::optional<CommandAnswer> decode_answer(const QByteArray& bytes);

// Control, bidirectional and other invisible format characters as \uXXXX, so
// that what a bookmark's text holds is shown, not obeyed, on a console.
QString escape_invisible(const QString& text);

} // namespace linkory
