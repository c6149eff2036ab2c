#pragma once

#include <QString>
#include <memory>

namespace linkory {

class Database;

// The whole program: start-up, event loop and shutdown. Returns the exit status.
int run_application(int argc, char** argv);

// Where the reason goes when the database cannot be opened.
enum class FailureReport {
    Box,           // a message box (a user is there)
    StandardError, // no usable display: nobody could answer a box
    Text,          // handed back to the caller (the self-test's record)
};

// Opens the database at `path`; on failure logs the reason, reports it as asked
// (naming the newest snapshot beside the file) and gives null. The file itself
// is never touched when it cannot be opened.
std::unique_ptr<Database> open_database_or_report(const QString& path, FailureReport report = FailureReport::Box,
                                                  QString* text = nullptr);

// Installs Qt's own texts (standard buttons, text fields' menus, the file
// dialog) in Chinese, and Chinese dates and names of months wherever Qt formats
// them, whatever the system's locale. False when Qt's translation file was not found.
bool install_qt_texts();

// Exit status when the database cannot be opened.
constexpr int EXIT_DATABASE_UNAVAILABLE = 2;

} // namespace linkory
