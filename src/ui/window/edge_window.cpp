#include "ui/window/edge_window.h"

#include "core/shell/blocking_call.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "core/store/db.h"
#include "platform/platform.h"
#include "ui/hotkey/hotkey.h"
#include "ui/panels/ad_bar.h"
#include "ui/panels/bookmark_grid.h"
#include "ui/panels/panel_a.h"
#include "ui/panels/panel_b.h"
#include "ui/panels/slot_tile.h"
#include "ui/search/search_panel.h"
#include "ui/shell/guard.h"
#include "ui/shell/metrics.h"
#include "ui/shell/palette.h"
#include "ui/shell/style.h"
#include "ui/window/float_button.h"
#include "ui/window/window_shape.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace linkory {

namespace {

double elapsed_ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

} // namespace

EdgeWindow::EdgeWindow(Database& db, QWidget* parent) : QWidget(parent), m_db(db), m_animation(this, "geometry")
{
    QElapsedTimer clock;
    clock.start();
    setObjectName(QStringLiteral("edgeWindow"));
    setWindowTitle(APP_TITLE);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Shown without activation, the window would otherwise show no tooltips until clicked.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    m_maximized = settings::get<bool>(m_db, Setting::StartMaximized);
    m_button = new FloatingButton(settings::get<QString>(m_db, Setting::FloatEdge),
                                  settings::get<double>(m_db, Setting::FloatRatio));

    m_panel_b = new PanelB(m_db, this);
    m_panel_a = new PanelA(m_db, this);
    m_panel_b->setFixedWidth(PANEL_B_WIDTH);
    m_panel_b->hide();
    m_panel_a->set_maximized(m_maximized);
    log::info(QStringLiteral("EdgeWindow 面板创建完成 +%1 ms").arg(QString::number(elapsed_ms(clock), 'f', 0)));

    auto* outer = new QVBoxLayout(this);
    // The slide starts from half the window: the layout must not hold the window
    // at the panels' minimum size (nor at Panel B's after un-maximizing).
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addWidget(m_panel_b, 0);
    row->addWidget(m_panel_a, 1);
    outer->addLayout(row, 1);
    auto* footer = new QLabel(APP_TITLE + QStringLiteral("  v") + APP_VERSION, this);
    footer->setObjectName(QStringLiteral("appFooter"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setFixedHeight(22);
    outer->addWidget(footer);

    // An ad bar that appears or changes makes the window taller: keep it on the screen.
    for (AdBar* bar : {m_panel_a->ad_bar(), m_panel_b->ad_bar()}) {
        connect(bar, &AdBar::loaded, this, [this]() {
            if (m_expanded && m_animation.state() != QAbstractAnimation::Running)
                setGeometry(fitted_target());
        });
    }
    connect(m_button, &FloatingButton::activated, this, guarded(this, &EdgeWindow::expand));
    connect(m_button, &FloatingButton::home_requested, this, guarded(this, &EdgeWindow::open_home));
    connect(m_button, &FloatingButton::edge_changed, this, guarded(this, &EdgeWindow::store_button_position));
    connect(m_panel_a, &PanelA::maximize_requested, this, guarded(this, &EdgeWindow::toggle_maximize));
    connect(m_panel_b, &PanelB::open_url_requested, m_panel_a, guarded(m_panel_a, &PanelA::open_url));
    connect(m_panel_a, &PanelA::bookmark_added, m_panel_b, guarded(m_panel_b, &PanelB::reload));
    connect(m_panel_b, &PanelB::favorites_changed, m_panel_a, guarded(m_panel_a, &PanelA::reload));

    m_hover_timer.setInterval(140);
    m_collapse_timer.setSingleShot(true);
    m_collapse_timer.setInterval(HOVER_COLLAPSE_DELAY_MS);
    m_animation.setDuration(170);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_hover_timer, &QTimer::timeout, this, &EdgeWindow::_hover_tick);
    connect(&m_collapse_timer, &QTimer::timeout, this, [this]() {
        if (!blocking_call::active())
            collapse(); // the hover watch asks again after the call
    });
    connect(&m_animation, &QPropertyAnimation::finished, this, guarded(this, &EdgeWindow::_after_animation));

    m_search = new SearchPanel(m_db, m_panel_a, m_panel_b);
    m_search->set_access(m_panel_b->unlocks());
    m_panel_a->set_access(m_panel_b->unlocks());
    connect(m_search, &SearchPanel::open_requested, m_panel_a, guarded(m_panel_a, &PanelA::open_url));
    connect(m_search, &SearchPanel::favorites_changed, this, guarded(this, &EdgeWindow::refresh_all));
    setGeometry(target_rect());
    hide();
    m_button->show();
    log::info(QStringLiteral("EdgeWindow 悬浮按钮显示 +%1 ms").arg(QString::number(elapsed_ms(clock), 'f', 0)));
    // Nothing at start lays out text; the first slide-out would then load the fonts
    // and draw every tile for the first time while the user waits. Done once the
    // event loop runs, before a hover can end.
    QTimer::singleShot(WARM_UP_DELAY_MS, this, guarded(this, &EdgeWindow::_warm_up));

}

void EdgeWindow::_warm_up()
{
    if (m_expanded)
        return;
    QElapsedTimer clock;
    clock.start();
    style::install();
    create(); // the native window, without showing it
    m_panel_a->show();
    const QRect target = fitted_target();
    setGeometry(target);
    grab();
    // The window's own buffer, written once: its pages are then the process's
    // already, not new memory the first slide-out waits for while it paints.
    if (QBackingStore* store = backingStore()) {
        const QRect all(QPoint(0, 0), target.size());
        store->resize(all.size());
        store->beginPaint(all);
        {
            QPainter painter(store->paintDevice());
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(all, Qt::transparent);
        }
        store->endPaint();
    }
    log::info(QStringLiteral("EdgeWindow 预先绘制 +%1 ms").arg(QString::number(elapsed_ms(clock), 'f', 0)));
}

EdgeWindow::~EdgeWindow() { delete m_button; }

int EdgeWindow::expanded_width() const
{
    return panel_width(m_db.columns()) + (m_maximized ? PANEL_B_WIDTH : 0) + 12;
}

int EdgeWindow::expanded_height() const
{
    const bool bar_a = !m_panel_a->ad_bar()->isHidden();
    const bool bar_b = m_maximized && !m_panel_b->ad_bar()->isHidden();
    return WINDOW_HEIGHT + (bar_a || bar_b ? AD_BAR_HEIGHT : 0);
}

QRect EdgeWindow::target_rect() const
{
    const QRect s = m_maximized ? maximized_area(screen_rect(), m_button->edge) : screen_rect();
    return target_rect(m_button->edge, m_button->ratio, expanded_width(), s, expanded_height());
}

QRect EdgeWindow::fitted_target()
{
    const QRect target = target_rect();
    // The window is clamped to the screen; at its full width Panel B would then overlap Panel A.
    if (m_maximized) {
        const int room = target.width() - (expanded_width() - PANEL_B_WIDTH);
        m_panel_b->setFixedWidth(std::clamp(room, PANEL_B_MIN_WIDTH, PANEL_B_WIDTH));
    }
    return target;
}

void EdgeWindow::expand()
{
    m_collapse_timer.stop();
    if (m_expanded)
        return;
    m_expanded = true;
    style::install(); // once, if the warm-up has not run yet
    m_button->hide();
    m_panel_a->show();
    if (m_maximized)
        m_panel_b->show();
    const QRect target = fitted_target();
    setGeometry(start_rect(target, m_button->edge));
    show();
    raise();
    m_animation.stop();
    m_animation.setStartValue(geometry());
    m_animation.setEndValue(target);
    m_animation.start();
    m_hover_timer.start();
}

void EdgeWindow::_after_animation()
{
    if (!m_expanded)
        return;
    m_panel_a->show();
    m_panel_b->setVisible(m_maximized);
    setGeometry(fitted_target());
    // The window slid under a pointer that may not have moved: Qt only follows
    // hover on mouse moves, so a tile passed on the way would stay lit.
    for (SlotTile* tile : findChildren<SlotTile*>())
        tile->sync_hover();
    for (BookmarkGrid* grid : findChildren<BookmarkGrid*>())
        grid->sync_hover();
}

void EdgeWindow::collapse()
{
    if (!m_expanded)
        return;
    m_expanded = false;
    m_explicit = false;
    m_held_at.reset();
    m_hover_timer.stop();
    m_animation.stop();
    hide();
    m_button->apply_position();
    m_button->show();
}

void EdgeWindow::toggle_maximize()
{
    m_maximized = !m_maximized;
    m_panel_a->set_maximized(m_maximized);
    if (m_maximized) {
        m_panel_b->reload();
        m_panel_b->show();
    }
    if (!m_expanded) {
        expand();
        return;
    }
    m_animation.stop();
    m_animation.setStartValue(geometry());
    m_animation.setEndValue(fitted_target());
    m_animation.start();
}

void EdgeWindow::show_panel()
{
    expand();
    m_explicit = true;
    m_pointer_was_in = frameGeometry().contains(QCursor::pos());
    activateWindow(); // so that Esc and a click elsewhere reach it
}

void EdgeWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Esc closes the innermost thing open: the search first, then the panel.
        if (m_search->is_open())
            m_search->close_search();
        else
            collapse();
        return;
    }
    QWidget::keyPressEvent(event);
}

void EdgeWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && m_explicit && m_expanded && !isActiveWindow() &&
        !QApplication::activePopupWidget() && !QApplication::activeModalWidget()) {
        // A click elsewhere: an explicitly shown panel goes, unless one of ours took the activation.
        const QWidget* active = QApplication::activeWindow();
        if (!active || (active != this && !isAncestorOf(active)))
            collapse();
    }
}

void EdgeWindow::toggle()
{
    if (m_expanded)
        collapse();
    else
        show_panel();
}

void EdgeWindow::refresh_all()
{
    m_panel_a->reload();
    m_panel_b->reload();
}

void EdgeWindow::_hover_tick()
{
    if (!m_expanded || m_animation.state() == QAbstractAnimation::Running)
        return;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget() || frameGeometry().contains(QCursor::pos()) ||
        m_search->holds_user()) {
        // A search typed into from the tray, the pointer still down there, is no
        // visit: closing the search must not then slide the panel away.
        if (!m_search->holds_user() || frameGeometry().contains(QCursor::pos()))
            m_pointer_was_in = true;
        m_collapse_timer.stop();
        if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
            m_held_at = QCursor::pos();
        return;
    }
    // A menu item or a dialog button chosen outside the panel (a submenu hanging
    // below it): the panel stays until the pointer moves on.
    if (m_held_at) {
        if (QCursor::pos() == *m_held_at) {
            m_collapse_timer.stop();
            return;
        }
        m_held_at.reset();
    }
    // Asked for explicitly and not yet visited by the pointer: it stays.
    if (m_explicit && !m_pointer_was_in) {
        m_collapse_timer.stop();
        return;
    }
    // A separate window that belongs to this one (a tooltip, a dialog) keeps the panel out.
    for (QWidget* widget = QApplication::widgetAt(QCursor::pos()); widget; widget = widget->parentWidget()) {
        if (widget == this || isAncestorOf(widget)) {
            m_collapse_timer.stop();
            return;
        }
    }
    if (!m_collapse_timer.isActive())
        m_collapse_timer.start();
}

void EdgeWindow::enterEvent(QEnterEvent*)
{
    m_pointer_was_in = true;
    m_collapse_timer.stop();
}

void EdgeWindow::paintEvent(QPaintEvent*)
{
    if (!m_see_through && !mask().isEmpty()) {
        window_shape::paint_cut(this, mask(), palette::CARD_BORDER, [this](QPainter& p) { paint_shape(p, size()); });
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint_shape(painter, size());
}

void EdgeWindow::paint_shape(QPainter& painter, QSize size)
{
    painter.setPen(QPen(palette::CARD_BORDER, 1));
    painter.setBrush(palette::WINDOW);
    if (painter.testRenderHint(QPainter::Antialiasing)) {
        painter.drawRoundedRect(QRect(QPoint(0, 0), size).adjusted(0, 0, -1, -1), CORNER_RADIUS, CORNER_RADIUS);
        return;
    }
    // Without antialiasing a one-pixel outline covers the pixels right of and below
    // its line: drawn half a pixel in, it covers the same shape, all but the last
    // column and row.
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0, 0, -2, -2), CORNER_RADIUS, CORNER_RADIUS);
}

void EdgeWindow::showEvent(QShowEvent* event)
{
    m_see_through = platform::current().translucent_windows(native_connection());
    if (m_see_through)
        clearMask();
    else
        cut_corners();
    QWidget::showEvent(event);
}

void EdgeWindow::resizeEvent(QResizeEvent* event)
{
    if (!m_see_through)
        cut_corners();
    QWidget::resizeEvent(event);
}

void EdgeWindow::cut_corners()
{
    // Without a compositor the unpainted corners, and the last column and row the
    // shape leaves free, would show black: the window is cut to what it paints.
    const QRegion shape = window_shape::banded_region(size(), CORNER_RADIUS + 2, &EdgeWindow::paint_shape);
    if (shape != mask())
        setMask(shape);
}

void EdgeWindow::closeEvent(QCloseEvent* event)
{
    // Closing only tucks the panel away; the program lives in the tray.
    if (m_allow_close) {
        event->accept();
        return;
    }
    event->ignore();
    collapse();
}

void EdgeWindow::store_button_position()
{
    settings::set(m_db, Setting::FloatEdge, m_button->edge);
    settings::set(m_db, Setting::FloatRatio, m_button->ratio);
    if (m_expanded)
        setGeometry(fitted_target());
}

void EdgeWindow::apply_settings()
{
    m_panel_a->reload();
    m_panel_b->reload();
    m_panel_b->refresh_nav_home();
    m_maximized = settings::get<bool>(m_db, Setting::StartMaximized);
    m_panel_a->set_maximized(m_maximized);
    if (m_expanded) {
        m_panel_b->setVisible(m_maximized);
        setGeometry(fitted_target());
    }
}

void EdgeWindow::open_home()
{
    m_panel_a->open_url(m_panel_b->home_url(), std::nullopt);
}

void EdgeWindow::quit_app()
{
    m_allow_close = true;
    m_hover_timer.stop();
    m_collapse_timer.stop();
    m_animation.stop();
    m_panel_b->release_nav_page();
    m_button->hide();
    close();
    QCoreApplication::quit();
}

void EdgeWindow::show_search(const QString& text)
{
    show_panel();
    raise();
    m_search->open(text);
}

} // namespace linkory
