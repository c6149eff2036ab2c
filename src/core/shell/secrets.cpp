#include "core/shell/secrets.h"

#include "core/shell/log.h"
#include "platform/platform.h"

namespace linkory {

namespace {

void log_platform_warnings()
{
    for (const std::string& warning : platform::take_warnings())
        log::error(QStringLiteral("受保护的密码：") + QString::fromStdString(warning));
}

} // namespace

std::optional<QString> protect_secret(const QString& plain)
{
    const std::optional<std::string> sealed = platform::current().protect_secret(plain.toStdString());
    log_platform_warnings();
    if (!sealed)
        return std::nullopt;
    return QString::fromStdString(*sealed);
}

std::optional<QString> unprotect_secret(const QString& protected_text)
{
    const std::optional<std::string> plain = platform::current().unprotect_secret(protected_text.toStdString());
    log_platform_warnings();
    if (!plain)
        return std::nullopt;
    return QString::fromStdString(*plain);
}

} // namespace linkory
