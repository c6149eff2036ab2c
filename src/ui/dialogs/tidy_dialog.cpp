#include "ui/dialogs/tidy_dialog.h"

#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/link_check_tab.h"
#include "ui/dialogs/tidy_dialog_same_page.h"
#include "ui/shell/modal.h"

#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace linkory {

TidyDialog::TidyDialog(Database& db, const CategoryUnlocks& unlocks, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("整理书签"));
    prepare_dialog(this);
    resize(860, 560);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_same_page = new SamePageTab(db, unlocks, m_tabs);
    connect(m_same_page, &SamePageTab::data_changed, this, &TidyDialog::data_changed);
    m_tabs->addTab(m_same_page, QStringLiteral("重复网址"));
    m_links = new LinkCheckTab(db, unlocks, m_tabs);
    connect(m_links, &LinkCheckTab::store_changed, this, &TidyDialog::data_changed);
    m_tabs->addTab(m_links, QStringLiteral("失效链接"));
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

TidyDialog* open_tidy_dialog(Database& db, const CategoryUnlocks& unlocks, QWidget* parent)
{
    auto* dialog = new TidyDialog(db, unlocks, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    modal::fit_to_screen(*dialog);
    modal::place(*dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    dialog->same_page_tab()->start();
    return dialog;
}

} // namespace linkory
