#pragma once

#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <optional>

class QPainter;

namespace linkory {

class Database;
class FloatingButton;
class PanelA;
class PanelB;
class SearchPanel;

// The frameless panel window that slides out at the edge where the button is
// docked: its panels and search, geometry, slide, hover watch and docking. The
// services around it (dialogs, hotkeys, schedules) belong to the Application.
class EdgeWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int PANEL_B_WIDTH = 742;
    // The narrowest Panel B gets on a screen too narrow for both panels at full width.
    static constexpr int PANEL_B_MIN_WIDTH = 240;
    static constexpr int WINDOW_HEIGHT = 541;
    static constexpr int AD_BAR_HEIGHT = 44;
    static constexpr int MIN_SIZE = 240;
    // What the maximized window leaves free of the work area on the side away
    // from its edge, so that the pointer can always leave it.
    static constexpr int MAXIMIZED_MARGIN = 48;

    explicit EdgeWindow(Database& db, QWidget* parent = nullptr);
    ~EdgeWindow() override;

    FloatingButton* button() const { return m_button; }
    PanelA* panel_a() const { return m_panel_a; }
    PanelB* panel_b() const { return m_panel_b; }
    SearchPanel* search_panel() const { return m_search; }

    // Geometry, shared with the tests.
    static QRect screen_rect();
    static QRect target_rect(const QString& edge, double ratio, int expanded_width, const QRect& screen,
                             int expanded_height = WINDOW_HEIGHT);
    static QRect start_rect(const QRect& target, const QString& edge);
    // The part of the work area `screen` the maximized window may take at `edge`.
    static QRect maximized_area(const QRect& screen, const QString& edge);
    int expanded_width() const;
    // The window's height: taller by an ad bar's height while one is shown.
    int expanded_height() const;
    QRect target_rect() const;

    void expand();
    void collapse();
    void toggle_maximize();
    void show_panel();
    void toggle();
    void refresh_all();
    // Takes saved settings into the window and its panels.
    void apply_settings();
    // Expands the window, activates it and puts the keyboard into the search field.
    void show_search(const QString& text = QString());
    void quit_app();
    void open_home();

    bool is_expanded() const { return m_expanded; }
    bool is_explicitly_shown() const { return m_explicit; }
    bool is_maximized() const { return m_maximized; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class EdgeWindowProbe; // the tests' way to the timers and their handlers

    static constexpr int CORNER_RADIUS = 12;
    void _hover_tick();
    void _after_animation();
    void _warm_up();
    // The window cut to its rounded shape, where windows cannot be see-through.
    void cut_corners();
    // The rounded shape both panels sit on, at a window size, with or without antialiasing.
    static void paint_shape(QPainter& painter, QSize size);
    void store_button_position();
    // target_rect(), with Panel B narrowed to the room the screen leaves beside Panel A.
    QRect fitted_target();

    Database& m_db;
    FloatingButton* m_button = nullptr;
    PanelA* m_panel_a = nullptr;
    PanelB* m_panel_b = nullptr;
    bool m_expanded = false;
    // Shown on request (tray, second start): stays until the pointer has been in
    // and left, the window lost the activation, or Esc.
    bool m_explicit = false;
    bool m_pointer_was_in = false;
    std::optional<QPoint> m_held_at; // where the pointer was when a popup or dialog of ours last showed
    bool m_maximized = false;
    bool m_allow_close = false;
    bool m_see_through = true;
    QTimer m_hover_timer;
    QTimer m_collapse_timer;
    QPropertyAnimation m_animation;
    SearchPanel* m_search = nullptr;
};

} // namespace linkory
