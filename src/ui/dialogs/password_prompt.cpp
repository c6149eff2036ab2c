#include "ui/dialogs/password_prompt.h"

#include "core/shell/config.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/shell/message_box.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"

#include <QTimer>

namespace linkory {

PasswordAnswer ask_category_password(QWidget* parent, const Database& db, qint64 category_id)
{
    const std::optional<Category> category = db.get_category(category_id);
    if (!category)
        return PasswordAnswer::Cancelled;
    PasswordDialog dialog(parent, QStringLiteral("操作密码"),
                          QStringLiteral("请输入「%1」的操作密码：").arg(category->name));
    if (modal::exec(dialog) != QDialog::Accepted)
        return PasswordAnswer::Cancelled;
    const bool has_password = category->kind != KIND_NORMAL;
    return has_password && db.check_category_password(category_id, dialog.password()) ? PasswordAnswer::Granted
                                                                                       : PasswordAnswer::Refused;
}

void show_wrong_password_box(QWidget* parent)
{
    message_box::warning(parent, QStringLiteral("密码错误"), QStringLiteral("密码错误\n\n只能联系管理员找回"));
}

void show_wrong_password_later(QWidget* parent)
{
    QTimer::singleShot(WRONG_PASSWORD_DELAY_MS, parent, [parent]() { show_wrong_password_box(parent); });
}

} // namespace linkory
