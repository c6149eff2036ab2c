#pragma once

#include <QWidget>
#include <optional>

namespace linkory {

class Database;

// The category panel beside the favourites when the window is maximized.
class PanelB : public QWidget {
    Q_OBJECT
public:
    explicit PanelB(Database& db, QWidget* parent = nullptr);

    void reload();
    void preload_nav();
    // The navigation web view, once created.
    QWidget* nav_view = nullptr;

Q_SIGNALS:
    void open_url_requested(const QString& url, std::optional<qint64> bookmark_id);
    void favorites_changed();
    void settings_requested();

private:
    Database& m_db;
};

} // namespace linkory
