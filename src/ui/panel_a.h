#pragma once

#include "core/browsers.h"

#include <QWidget>

class QComboBox;

namespace linkory {

class Database;

// The favourites panel: the browser choice heading the grid of favourite tiles.
class PanelA : public QWidget {
    Q_OBJECT
public:
    explicit PanelA(Database& db, QWidget* parent = nullptr);

    void set_browsers(const QList<Browser>& browsers);
    std::optional<Browser> selected_browser() const;
    void reload();
    void set_maximized(bool maximized);
    // Opens an address in the chosen browser (or the system's default) and records
    // the opening of a stored bookmark.
    void open_url(const QString& url, std::optional<qint64> bookmark_id);
    const QList<Browser>& browsers() const { return m_browsers; }

Q_SIGNALS:
    void maximize_requested();
    void import_requested();
    void bookmark_added();

private:
    Database& m_db;
    QList<Browser> m_browsers;
    QComboBox* m_browser_box = nullptr;
};

} // namespace linkory
