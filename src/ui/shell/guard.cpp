#include "ui/shell/guard.h"

#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "ui/shell/message_box.h"

namespace linkory {

void report_failure(QWidget* parent, const std::exception& error) noexcept
{
    try {
        const auto* with_message = dynamic_cast<const MessageError*>(&error);
        const QString text = with_message ? with_message->message() : QString::fromUtf8(error.what());
        log::error(QStringLiteral("操作失败"), text);
        message_box::warning(parent, QStringLiteral("提示"), QStringLiteral("操作失败：%1").arg(text));
    } catch (...) {
        // Reporting must never be what brings the program down.
    }
}

} // namespace linkory
