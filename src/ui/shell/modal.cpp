#include "ui/shell/modal.h"

#include <QDialog>
#include <QDrag>
#include <QMenu>

namespace linkory::modal {

namespace {
std::function<int(QDialog&)> g_dialog;
std::function<QAction*(QMenu&)> g_menu;
std::function<Qt::DropAction(QDrag&)> g_drag;
} // namespace

int exec(QDialog& dialog) { return g_dialog ? g_dialog(dialog) : dialog.exec(); }

QAction* exec(QMenu& menu, const QPoint& at) { return g_menu ? g_menu(menu) : menu.exec(at); }

Qt::DropAction exec(QDrag& drag, Qt::DropActions actions) { return g_drag ? g_drag(drag) : drag.exec(actions); }

void set_dialog_handler(std::function<int(QDialog&)> handler) { g_dialog = std::move(handler); }
void set_menu_handler(std::function<QAction*(QMenu&)> handler) { g_menu = std::move(handler); }
void set_drag_handler(std::function<Qt::DropAction(QDrag&)> handler) { g_drag = std::move(handler); }

} // namespace linkory::modal
