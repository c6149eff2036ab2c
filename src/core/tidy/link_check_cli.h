#pragma once

// "--check-links [--category NAME]": the dead-link check for scripts. One JSON
// line per address (url, result, status, final_url) in the bookmarks' order;
// the stored results are read (a second failure a day later is 已失效) but
// nothing is written. Locked categories and hidden bookmarks are left out, as
// --list leaves them out.

#include "core/shell/cli.h"
#include "core/tidy/link_check.h"

#include <QString>

#include <optional>

namespace linkory {

class Database;

struct CheckLinksAnswer {
    int status = 0;
    QString out;
    QString err;
};

// Runs the check in a nested event loop (a QCoreApplication must exist).
CheckLinksAnswer run_check_links(const Database& db, const std::optional<QString>& category,
                                 const LinkCheckOptions& options = {});

// The command as parsed, inside a running QCoreApplication: prints, returns the exit status.
int run_check_links_command(const CommandLine& line, const Database& db);

} // namespace linkory
