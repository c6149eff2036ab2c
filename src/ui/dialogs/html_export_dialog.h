#pragma once

#include <QDialog>
#include <QHash>

#include <functional>

class QListWidget;
class QListWidgetItem;

namespace linkory {

class Database;

// Exports chosen categories as a browser bookmark file. Locked categories need
// their operation password first; a hidden one without it gives only the
// bookmarks visible by default.
class HtmlExportDialog : public QDialog {
    Q_OBJECT
public:
    // `unlocked`: whether the category panel has the category open right now.
    HtmlExportDialog(Database& db, std::function<bool(qint64)> unlocked, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    // Whether the whole category (hidden bookmarks included) goes out.
    bool whole(qint64 category_id) const { return m_whole.value(category_id, false); }

private:
    friend class HtmlExportDialogProbe; // the tests' way to the handlers below
    // "导出…": asks for the file and writes it; the path written, or "".
    QString _export();

    void on_changed(QListWidgetItem* item);

    Database& m_db;
    std::function<bool(qint64)> m_unlocked;
    QListWidget* m_list;
    QHash<qint64, bool> m_whole;
    bool m_filling = false;
};

} // namespace linkory
