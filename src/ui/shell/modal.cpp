#include "ui/shell/modal.h"

#include <QDialog>
#include <QDrag>
#include <QFileDialog>
#include <QMenu>

namespace linkory::modal {

namespace {
std::function<int(QDialog&)> g_dialog;
std::function<QAction*(QMenu&)> g_menu;
std::function<Qt::DropAction(QDrag&)> g_drag;
std::function<QString(const QString&)> g_file;
} // namespace

int exec(QDialog& dialog) { return g_dialog ? g_dialog(dialog) : dialog.exec(); }

QAction* exec(QMenu& menu, const QPoint& at) { return g_menu ? g_menu(menu) : menu.exec(at); }

Qt::DropAction exec(QDrag& drag, Qt::DropActions actions) { return g_drag ? g_drag(drag) : drag.exec(actions); }

QString open_file_name(QWidget* parent, const QString& title, const QString& dir, const QString& filter)
{
    return g_file ? g_file(title) : QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString save_file_name(QWidget* parent, const QString& title, const QString& path, const QString& filter)
{
    return g_file ? g_file(title) : QFileDialog::getSaveFileName(parent, title, path, filter);
}

void set_file_handler(std::function<QString(const QString&)> handler) { g_file = std::move(handler); }

void set_dialog_handler(std::function<int(QDialog&)> handler) { g_dialog = std::move(handler); }
void set_menu_handler(std::function<QAction*(QMenu&)> handler) { g_menu = std::move(handler); }
void set_drag_handler(std::function<Qt::DropAction(QDrag&)> handler) { g_drag = std::move(handler); }

} // namespace linkory::modal
