#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace linkory {

class Database;

// Backs up all data as one encrypted line of text.
class ExportDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportDialog(Database& db, QWidget* parent = nullptr);

    const QString& backup_string() const { return m_string; }

    QLineEdit* pass_edit() const { return m_pass; }
    QLineEdit* confirm_edit() const { return m_confirm; }
    QPushButton* generate_button() const { return m_generate; }
    QPushButton* copy_button() const { return m_copy; }
    QPushButton* save_button() const { return m_save; }
    QPlainTextEdit* text_box() const { return m_text; }

private:
    friend class ExportDialogProbe; // the tests' way to the handlers below
    void _generate();
    void _copy();
    // Writes the string to a new text file and opens it; the file's path, or "" when nothing was written.
    QString _save_and_open();

    Database& m_db;
    QString m_string;
    QLineEdit* m_pass;
    QLineEdit* m_confirm;
    QPushButton* m_generate;
    QPlainTextEdit* m_text;
    QPushButton* m_copy;
    QPushButton* m_save;
};

// Restores data from a pasted backup string, merging or replacing.
class ImportDataDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportDataDialog(Database& db, QWidget* parent = nullptr);

    QPlainTextEdit* text_box() const { return m_text; }
    QLineEdit* pass_edit() const { return m_pass; }
    QCheckBox* clear_box() const { return m_clear; }
    QPushButton* restore_button() const { return m_restore; }

private:
    friend class ImportDataDialogProbe; // the tests' way to the handlers below
    // "开始恢复": true when the data were restored (the dialog then ends accepted).
    bool _restore();

    Database& m_db;
    QPlainTextEdit* m_text;
    QLineEdit* m_pass;
    QCheckBox* m_clear;
    QPushButton* m_restore;
};

} // namespace linkory
