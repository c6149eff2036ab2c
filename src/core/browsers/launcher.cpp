#include "core/browsers/launcher.h"

namespace linkory {

bool has_url_scheme(const QString& url)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon < 1)
        return false;
    const auto is_alpha = [](QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); };
    if (!is_alpha(url.at(0)))
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = url.at(i);
        if (!is_alpha(c) && !c.isDigit() && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

LaunchPlan plan_launch(const std::optional<Browser>& browser, const QString& url, bool running)
{
    LaunchPlan plan;
    if (!browser || browser->exe_path.isEmpty()) {
        plan.use_default_handler = true;
        return plan;
    }
    plan.program = browser->exe_path;
    if (running) {
        plan.arguments = {url};
    } else {
        const bool firefox = browser->exe_path.toLower().contains(QLatin1String("firefox"));
        plan.arguments = {firefox ? QStringLiteral("-new-window") : QStringLiteral("--new-window"), url};
    }
    return plan;
}

} // namespace linkory
