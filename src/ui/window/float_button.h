#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QPainter;

#include <optional>

namespace linkory {

// The half-disc docked to a screen edge while the panel is in.
class FloatingButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int SIZE = 44;
    static constexpr int HALF = 22;
    static const QStringList& EDGES();
    static const QStringList& EDGE_LABELS();

    explicit FloatingButton(const QString& edge = QStringLiteral("right"), double ratio = 0.5, int hover_delay = 500,
                            int hold_delay = 250);

    static QRect screen_rect();
    // Top-left corner of the docked button for an edge and ratio on screen `s`.
    static QPoint docked_position(const QString& edge, double ratio, const QRect& s);
    // The edge and ratio a button whose rectangle is `rect` snaps to.
    static std::pair<QString, double> snap_target(const QRect& rect, const QRect& s);

    void apply_position();
    void snap();
    void set_edge(const QString& edge);

    QString edge;
    double ratio = 0.5;

    // State, for the window and for tests.
    bool hovered() const { return m_hover; }
    bool drag_ready() const { return m_drag_ready; }
    bool dragging() const { return m_dragging; }
    int disc_radius() const;
    QTimer* hover_timer() { return &m_hover_timer; }
    QTimer* hold_timer() { return &m_hold_timer; }
    QTimer* click_timer() { return &m_click_timer; }

Q_SIGNALS:
    void activated();
    void home_requested();
    void edge_changed(const QString& edge);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class FloatingButtonProbe; // the tests' way to the handlers below
    // Timer handlers.
    void _on_hover_timeout();
    void _on_hold_timeout();
    // The edge menu without running it (the menu entries, for tests and the context menu).
    QMenu* _build_menu(QWidget* parent);

    // update(), and the window's shape where windows cannot be see-through.
    void repaint_shape();
    // The half-disc and its dot, the same with or without antialiasing.
    void paint_shape(QPainter& painter) const;

    QTimer m_hover_timer;
    bool m_see_through = true;
    QTimer m_hold_timer;
    QTimer m_click_timer;
    bool m_hover = false;
    std::optional<QPoint> m_press_pos;
    QPoint m_drag_offset;
    bool m_dragging = false;
    bool m_drag_ready = false;
    bool m_double_click_pending = false;
};

} // namespace linkory
