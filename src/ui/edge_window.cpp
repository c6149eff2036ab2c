#include "edge_window.h"

#include "core/browsers.h"
#include "core/config.h"
#include "core/db.h"
#include "core/log.h"
#include "icons.h"
#include "message_box.h"
#include "panel_a.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace linkory {

EdgeWindow::EdgeWindow(Database& db, QWidget* parent) : QWidget(parent), m_db(db)
{
    setObjectName(QStringLiteral("edge_window"));
    setWindowTitle(APP_TITLE);
    setWindowIcon(app_icon());
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_panel_a = new PanelA(m_db, this);
    layout->addWidget(m_panel_a, 1);
    auto* footer = new QLabel(APP_TITLE + QStringLiteral("  v") + APP_VERSION, this);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setAlignment(Qt::AlignCenter);
    layout->addWidget(footer);
}

EdgeWindow::~EdgeWindow() = default;

void EdgeWindow::expand()
{
    const int width = panel_width(m_db.columns());
    const int height = panel_height();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setGeometry(area.right() - width + 1, area.top() + (area.height() - height) / 2, width, height);
    } else {
        resize(width, height);
    }
    show();
    raise();
}

void EdgeWindow::collapse() { hide(); }

void EdgeWindow::show_panel()
{
    if (!is_expanded())
        expand();
}

void EdgeWindow::toggle()
{
    if (is_expanded())
        collapse();
    else
        expand();
}

void EdgeWindow::show_not_ready()
{
    message_box::information(this, QStringLiteral("提示"), QStringLiteral("此功能将在后续版本提供"));
}

void EdgeWindow::show_settings() { show_not_ready(); }
void EdgeWindow::show_export() { show_not_ready(); }
void EdgeWindow::show_import_data() { show_not_ready(); }

void EdgeWindow::quit_app()
{
    m_quitting = true;
    collapse();
    QCoreApplication::quit();
}

void EdgeWindow::closeEvent(QCloseEvent* event)
{
    // Closing only tucks the panel away; the program lives in the tray.
    if (!m_quitting) {
        event->ignore();
        collapse();
        return;
    }
    QWidget::closeEvent(event);
}

void EdgeWindow::start_browser_detection()
{
    m_detect_worker = new BrowserDetectWorker(this);
    connect(m_detect_worker, &BrowserDetectWorker::detected, this, &EdgeWindow::on_browsers_detected,
            Qt::QueuedConnection);
    m_detect_worker->start();
}

void EdgeWindow::on_browsers_detected(const QList<Browser>& browsers)
{
    try {
        store_browsers(m_db, browsers);
    } catch (const std::exception& error) {
        log::error(QStringLiteral("保存浏览器缓存失败"), QString::fromUtf8(error.what()));
    }
    m_panel_a->set_browsers(browsers);
    log::info(QStringLiteral("browsers refreshed: %1").arg(browsers.size()));
}

} // namespace linkory
