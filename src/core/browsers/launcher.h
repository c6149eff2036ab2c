#pragma once

#include "core/browsers/browsers.h"
#include "core/shell/outcome.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace linkory {

// Whether `url` begins with a URL scheme ("https:", "ftp:", "file:" …: ASCII
// letters, digits, "+", "-", ".", at least two), so that it can never be read as a
// command-line switch such as "--foo" nor a drive letter as a scheme.
bool has_url_scheme(const QString& url);

// How an address is opened: a browser's program with arguments, or the default handler.
struct LaunchPlan {
    bool use_default_handler = false;
    QString program;
    QStringList arguments;
};

// The browser's program with the address alone when it already runs (a new tab),
// else with its new-window switch; the default handler when there is no program.
LaunchPlan plan_launch(const std::optional<Browser>& browser, const QString& url, bool running);

// Carries out a plan: the browser's program; or, for the default handler, http and
// https to the system's handler and any other address to the default browser's
// program as its argument. A script address is never opened. Failed, with why in
// words for the user, when nothing was started.
Outcome<> launch_url(const LaunchPlan& plan, const QString& url);
// Why the desktop's handler (xdg-open), started, ended with exit status `status` (-1: killed).
QString handler_failure_reason(int status);

} // namespace linkory
