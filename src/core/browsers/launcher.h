#pragma once

#include "core/browsers/browsers.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace linkory {

// Whether `url` begins with a URL scheme ("https:", "ftp:", "file:" …), so that it
// can never be read as a command-line switch such as "--foo".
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

} // namespace linkory
