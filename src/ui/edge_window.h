#pragma once

#include "core/browsers.h"

#include <QWidget>

namespace linkory {

class Database;
class PanelA;

// The frameless panel window docked at a screen edge.
class EdgeWindow : public QWidget {
    Q_OBJECT
public:
    explicit EdgeWindow(Database& db, QWidget* parent = nullptr);
    ~EdgeWindow() override;

    PanelA* panel_a() const { return m_panel_a; }

    void show_panel();
    void toggle();
    void show_settings();
    void show_export();
    void show_import_data();
    void quit_app();

    void expand();
    void collapse();
    bool is_expanded() const { return isVisible(); }

    // Start-up: the cached list first, then a fresh detection off the GUI thread.
    void start_browser_detection();
    BrowserDetectWorker* detect_worker() const { return m_detect_worker; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void on_browsers_detected(const QList<Browser>& browsers);
    void show_not_ready();

    Database& m_db;
    PanelA* m_panel_a = nullptr;
    BrowserDetectWorker* m_detect_worker = nullptr;
    bool m_quitting = false;
};

} // namespace linkory
