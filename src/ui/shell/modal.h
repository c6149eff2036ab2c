#pragma once

#include <QPoint>
#include <QString>
#include <Qt>
#include <functional>

class QAction;
class QDialog;
class QDrag;
class QMenu;
class QWidget;

namespace linkory::modal {

// Every modal loop of the panels (dialogs, pop-up menus, drags) runs through
// here, so that a test can answer it instead of a person. A dialog is first made
// to fit its screen.
int exec(QDialog& dialog);

// Shrinks a window that would not fit the available area of its screen (the
// screen of its parent, else the one under the pointer) to fit it, title bar
// included as far as it can be known before the window is shown.
void fit_to_screen(QWidget& window);
// Places a window about to be shown: centred on the work area of its screen, or
// beside its parent's window when that is out and leaves room; never against the
// work area's edges, where the docked button lies.
void place(QWidget& window);
QAction* exec(QMenu& menu, const QPoint& at);
Qt::DropAction exec(QDrag& drag, Qt::DropActions actions);

// File choosers, answered by a test like the loops above ("" = cancelled).
QString open_file_name(QWidget* parent, const QString& title, const QString& dir, const QString& filter);
QString save_file_name(QWidget* parent, const QString& title, const QString& path, const QString& filter);

// Test support: handlers that answer in place of the user; an empty function
// restores the real loop.
void set_dialog_handler(std::function<int(QDialog&)> handler);
void set_menu_handler(std::function<QAction*(QMenu&)> handler);
void set_drag_handler(std::function<Qt::DropAction(QDrag&)> handler);
void set_file_handler(std::function<QString(const QString& title)> handler);

} // namespace linkory::modal
