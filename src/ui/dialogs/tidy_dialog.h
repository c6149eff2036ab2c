#pragma once

// "整理书签…": tools that find what a big collection holds twice or no longer
// reaches, each in a tab; the dialog does not block the program.

#include <QDialog>

class QTabWidget;

namespace linkory {

class CategoryUnlocks;
class Database;
class LinkCheckTab;
class SamePageTab;

class TidyDialog : public QDialog {
    Q_OBJECT
public:
    TidyDialog(Database& db, const CategoryUnlocks& unlocks, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    SamePageTab* same_page_tab() const { return m_same_page; }
    LinkCheckTab* link_check_tab() const { return m_links; }

Q_SIGNALS:
    // A tab wrote to the store: the panels reload.
    void data_changed();

private:
    QTabWidget* m_tabs = nullptr;
    SamePageTab* m_same_page = nullptr;
    LinkCheckTab* m_links = nullptr;
};

// Opens the dialog over `parent` without waiting for it (a new one each time,
// deleted when closed).
TidyDialog* open_tidy_dialog(Database& db, const CategoryUnlocks& unlocks, QWidget* parent);

} // namespace linkory
