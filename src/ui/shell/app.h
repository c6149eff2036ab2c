#pragma once

#include <QString>
#include <memory>

namespace linkory {

class Database;

// The whole program: start-up, event loop and shutdown. Returns the exit status.
int run_application(int argc, char** argv);

// Opens the database at `path`; on failure logs the reason, tells the user and
// gives null. The file itself is never touched when it cannot be opened.
std::unique_ptr<Database> open_database_or_report(const QString& path);

// Exit status when the database cannot be opened.
constexpr int EXIT_DATABASE_UNAVAILABLE = 2;

} // namespace linkory
