#pragma once

#include "core/browsers/browser_stores.h"
#include "core/imports/folder_import.h"

#include <QDialog>
#include <QList>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace linkory {

class Database;

// Brings bookmarks from a browser or a bookmark file into the categories, one
// address at a time, asking which category each goes into.
class ImportWizard : public QDialog {
    Q_OBJECT
public:
    ImportWizard(Database& db, const QList<Browser>& browsers, QWidget* parent = nullptr);

    // Selects the category's entry in the list; false when it is not listed.
    bool select_category(qint64 category_id);

    int imported() const { return m_imported; }
    int index() const { return m_index; }
    const QList<BookmarkItem>& items() const { return m_items; }

    // Test support: the parts a user works with.
    QRadioButton* browser_radio() const { return m_browser_radio; }
    QRadioButton* file_radio() const { return m_file_radio; }
    QComboBox* browser_box() const { return m_browser_box; }
    QLabel* file_label() const { return m_file_label; }
    QStackedWidget* pages() const { return m_pages; }
    QLabel* progress_label() const { return m_progress; }
    QLabel* title_label() const { return m_title; }
    QLabel* url_label() const { return m_url; }
    QLabel* status_label() const { return m_status; }
    QListWidget* category_list() const { return m_categories; }
    QCheckBox* rest_box() const { return m_rest; }
    // At most this many addresses per slice of a bulk import (tests see several slices).
    void set_step_limit(int items) { m_step_limit = items; }

Q_SIGNALS:
    void finished_import(int count);

private:
    friend class ImportWizardProbe; // the tests' way to the handlers below
    // "下一步": reads the chosen source; false when it stays on the first page.
    bool _start();
    void _choose_file();
    void _import_current();
    void _skip_current();
    void _import_rest();
    // Every remaining address into the category of its folder, after a preview of
    // the folders; one transaction, like importing the rest.
    void _import_by_folder();
    void _new_category();
    void _fill_categories(std::optional<qint64> select = std::nullopt);
    bool _duplicate_allows(const QString& url);

    void show_current();
    void advance();
    void finish(const QString& text = {});
    std::optional<qint64> selected_category() const;
    bool add(const BookmarkItem& item, qint64 category);
    // "name（count）" from the item's name and count.
    static void label_category(QListWidgetItem* item);
    static constexpr int NAME_ROLE = Qt::UserRole + 1;
    static constexpr int COUNT_ROLE = Qt::UserRole + 2;
    // Runs one bulk import; false (with a message) when it failed or was cancelled.
    bool run_bulk(BulkImport& import);

    Database& m_db;
    QList<Browser> m_browsers;
    QList<BookmarkItem> m_items;
    int m_index = 0;
    int m_imported = 0;
    int m_scripts = 0; // script addresses the reader left out
    DuplicatePolicy m_duplicates = DuplicatePolicy::ask;
    QString m_file_path;
    QStringList m_backups; // Firefox backups offered as sources
    int m_step_limit = 1 << 30;

    QStackedWidget* m_pages;
    QRadioButton* m_browser_radio;
    QRadioButton* m_file_radio;
    QComboBox* m_browser_box;
    QLabel* m_file_label;
    QLabel* m_progress;
    QLabel* m_title;
    QLabel* m_url;
    QLabel* m_status;
    QListWidget* m_categories;
    QCheckBox* m_rest;
};

} // namespace linkory
