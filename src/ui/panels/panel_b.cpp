/*
 * Shows one category at a time, as a grid of its bookmarks, or the start page when m_current is
 * -1. show_category() changes m_current once _ensure_access() agrees, and _refresh_content() draws
 * what it names. Handlers that edit the store then call reload(), which updates the bar as well,
 * or _refresh_content() when the content alone has changed. m_unlocks keeps which categories are
 * open; when some expire, on_expired() leaves the shown one if it is among them. Opening an
 * address and changes that concern favourites go out as signals.
 */
#include "ui/panels/panel_b.h"

#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/shell/settings.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/password_prompt.h"
#include "ui/nav/nav_module.h"
#include "ui/panels/ad_bar.h"
#include "ui/panels/category_bar.h"
#include "ui/panels/category_menu.h"
#include "ui/shell/guard.h"
#include "ui/shell/message_box.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"
#include "ui/shell/style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace linkory {

namespace {


} // namespace

PanelB::PanelB(Database& db, QWidget* parent) : QWidget(parent), m_db(db), m_unlocks(db)
{
    setObjectName(QStringLiteral("panelB"));
    // A QWidget subclass does not paint the background from its style sheet unless this attribute
    // is set.
    setAttribute(Qt::WA_StyledBackground, true);
    style::install_when_shown(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("panelBTop"));
    top->setFixedHeight(TOOLBAR_H);
    auto* top_layout = new QHBoxLayout(top);
    top_layout->setContentsMargins(0, 0, 0, 0);
    top_layout->setSpacing(0);
    auto* settings = new QToolButton(top);
    settings->setText(QStringLiteral("设置"));
    settings->setFixedHeight(28);
    connect(settings, &QToolButton::clicked, this, &PanelB::settings_requested);
    top_layout->addWidget(settings);
    m_strip = new CategoryStrip(top);
    m_bar = m_strip->bar();
    top_layout->addWidget(m_strip, 1);
    layout->addWidget(top);

    m_stack = new QStackedWidget(this);
    // Filled when first shown: building the pages at start-up would lay out text
    // for a page nobody sees yet.
    m_nav_page = new QWidget(m_stack);
    m_nav_page->setObjectName(QStringLiteral("navPage"));
    m_nav_layout = new QStackedLayout(m_nav_page);
    // The order of the two addWidget() calls counts: _refresh_content() selects the start page as
    // index 0 and the grid as index 1.
    m_stack->addWidget(m_nav_page);
    m_grid_area = new QScrollArea(m_stack);
    m_grid = new BookmarkGrid(m_grid_area);
    m_grid_area->setWidget(m_grid);
    m_grid_area->setWidgetResizable(true);
    m_grid_area->setFrameShape(QFrame::NoFrame);
    m_grid_area->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_grid_area);
    layout->addWidget(m_stack, 1);

    m_ad_bar = new AdBar(this);
    layout->addWidget(m_ad_bar);

    connect(m_bar, &CategoryBar::selected, this, guarded(this, &PanelB::show_category));
    connect(m_bar, &CategoryBar::add_clicked, this, guarded(this, &PanelB::_new_category));
    connect(m_bar, &CategoryBar::category_context, this, guarded(this, &PanelB::_category_menu));
    // Passes address and id on; the receiver of the signal does the opening.
    connect(m_grid, &BookmarkGrid::open_requested, this, [this](const BookmarkRow& row) {
        Q_EMIT open_url_requested(row.url, row.id);
    });
    connect(m_grid, &BookmarkGrid::context_requested, this, guarded(this, &PanelB::_tile_menu));
    connect(m_grid, &BookmarkGrid::add_requested, this, guarded(this, &PanelB::_add_bookmark_here));
    connect(m_grid, &BookmarkGrid::background_requested, this, guarded(this, &PanelB::_background_menu));

    // Starting a running timer begins its interval again, so two refusals within the delay lead to
    // one message box.
    m_wrong_password_timer.setSingleShot(true);
    m_wrong_password_timer.setInterval(WRONG_PASSWORD_DELAY_MS);
    connect(&m_wrong_password_timer, &QTimer::timeout, this, &PanelB::_show_wrong_password_box);

    connect(&m_unlocks, &CategoryUnlocks::expired, this, guarded(this, &PanelB::on_expired));
    // Comes last because it uses the bar, the stack, the grid and the ad bar made above.
    reload();
}

void PanelB::reload()
{
    // The bar shows a few of what may be thousands: it reads the rest when it needs them.
    QList<CategoryEntry> first = list_category_entries(m_db, CategoryBar::FIRST_READ);
    // A read that comes back short of FIRST_READ holds every category, so its size is the total
    // and no count is needed. If FIRST_READ were 50, 12 entries would mean 12 in all, while 50
    // might be just the start. The total has to be taken before `first` is moved away.
    const qint64 total = first.size() < CategoryBar::FIRST_READ ? first.size() : category_count(m_db);
    // The shown category may have been deleted. This check precedes set_entries() and
    // _refresh_content(), which both work from m_current.
    if (m_current != -1 && !m_db.get_category(m_current))
        m_current = -1;
    m_bar->set_entries(std::move(first), total, m_current, [this]() { return list_category_entries(m_db); });
    _refresh_content();
    m_ad_bar->configure(settings::get<QString>(m_db, Setting::AdBImage), settings::get<QString>(m_db, Setting::AdBLink));
}

void PanelB::show_category(qint64 category_id)
{
    if (category_id != -1 && !_ensure_access(category_id)) {
        // m_current is still the old category, so this puts the bar's mark back on what the stack
        // shows.
        m_bar->highlight(m_current);
        return;
    }
    m_current = category_id;
    m_bar->highlight(category_id);
    // Choosing the start page here loads its home address again. A plain reload() passes no such
    // wish and leaves the page where the user was.
    _refresh_content(category_id == -1);
}

// Asks for a password only when the category is locked and not open yet. A closed hidden category
// passes without a question, and _refresh_content() limits what is shown of it. A category that no
// longer exists is refused.
bool PanelB::_ensure_access(qint64 category_id)
{
    const std::optional<Category> category = m_db.get_category(category_id);
    if (!category)
        return false;
    if (category->kind != KIND_LOCKED || is_unlocked(category_id))
        return true;
    if (!_ask_password(category_id))
        return false;
    m_unlocks.unlock(category_id);
    return true;
}

// Reports the answer but unlocks nothing; callers do that themselves through m_unlocks. The
// message for a wrong password waits for the timer, so the caller can finish first, for example by
// putting the bar's mark back.
bool PanelB::_ask_password(qint64 category_id)
{
    const PasswordAnswer answer = ask_category_password(this, m_db, category_id);
    if (answer == PasswordAnswer::Refused)
        m_wrong_password_timer.start();
    return answer == PasswordAnswer::Granted;
}

void PanelB::_show_wrong_password_box()
{
    // Matters when the box is shown by a direct call: a timer still running would bring up a
    // second one.
    m_wrong_password_timer.stop();
    show_wrong_password_box(this);
}

void PanelB::_refresh_content(bool reset_home)
{
    if (m_current == -1) {
        m_stack->setCurrentIndex(0);
        // The view is made on demand, and m_nav_module is used only after _ensure_nav_view() has
        // succeeded. _show_nav_page() runs in either case.
        if (_ensure_nav_view() && reset_home)
            m_nav_module->load_home(nav_view, nav_address()); // every return starts again at the home page
        _show_nav_page();
        return;
    }
    m_stack->setCurrentIndex(1);
    const std::optional<Category> category = m_db.get_category(m_current);
    if (!category) {
        m_current = -1;
        // With m_current now -1, this call takes the first branch, so it goes no deeper than one
        // level.
        _refresh_content();
        return;
    }
    const CategoryAccess access = m_unlocks.access(m_current, category->kind);
    if (access == CategoryAccess::nothing) {
        // Empties the grid, which would otherwise keep the rows of the category shown before.
        m_grid->set_rows(QList<BookmarkRow>());
        return;
    }
    // The flag is true when the category is closed but some of its bookmarks may still be seen;
    // with full access it is false.
    m_grid->set_rows(m_db.list_bookmark_rows(m_current, access == CategoryAccess::shown_while_locked));
}

// Asks whatever the kind of the category and even if it is open already, unlike _ensure_access().
void PanelB::_on_operation_password(qint64 category_id)
{
    if (!m_db.get_category(category_id))
        return;
    if (!_ask_password(category_id))
        return;
    m_unlocks.unlock(category_id);
    // The category is unlocked by now, so show_category() lets it through without asking a second
    // time.
    if (category_id == m_current)
        _refresh_content();
    else
        show_category(category_id);
    reload();
}

// Goes through all expired categories before reload(), so that m_current is settled when the
// content is drawn. A category deleted meanwhile adds no name, and without names there is no note.
void PanelB::on_expired(const QList<qint64>& category_ids)
{
    QStringList names;
    for (const qint64 id : category_ids) {
        if (const std::optional<Category> category = m_db.get_category(id))
            names << category->name;
        if (id == m_current)
            m_current = -1;
    }
    reload();
    if (!names.isEmpty())
        show_note(this, QStringLiteral("已自动锁定：") + names.join(QStringLiteral("、")));
}

void PanelB::_restore_hidden(qint64 category_id)
{
    // Locks first, so that whatever reload() draws already treats the category as closed. If it
    // was the one on screen, the panel goes back to the start page.
    m_unlocks.lock(category_id);
    const std::optional<Category> category = m_db.get_category(category_id);
    if (category_id == m_current)
        m_current = -1;
    reload();
    if (category) {
        show_note(this, QStringLiteral("「%1」已%2")
                            .arg(category->name, category->kind == KIND_HIDDEN ? QStringLiteral("恢复隐藏")
                                                                                       : QStringLiteral("重新锁定")));
    }
}

void PanelB::_add_bookmark_here()
{
    // The start page has no category to add to.
    if (m_current == -1)
        return;
    AddBookmarkDialog dialog(this, &m_db, m_current, true);
    if (modal::exec(dialog) != QDialog::Accepted)
        return;
    const auto [url, title, category] = dialog.values();
    // Without a category from the dialog the shown one is used: with 7 on screen, no choice gives
    // 7 and a choice of 9 gives 9. It is fixed before reload(), which may reset m_current.
    const qint64 target = category.value_or(m_current);
    if (!m_db.add_bookmark(target, title, url, true))
        return;
    reload();
    // A new bookmark of a closed hidden or locked category is not shown: say where it went.
    const std::optional<Category> stored_in = m_db.get_category(target);
    if (stored_in && stored_in->kind != KIND_NORMAL && !is_unlocked(target)) {
        show_note(this, QStringLiteral("已添加到%1「%2」，输入密码后可见")
                            .arg(kind_name(stored_in->kind), stored_in->name));
    }
}


// ---- menus ----

void PanelB::_background_menu(const QPoint& global_pos)
{
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("添加网址…")), &QAction::triggered, this,
            guarded(this, [this]() { _add_bookmark_here(); }));
    // The entry for closing a category again appears only while a hidden or locked one is open.
    if (m_current != -1 && is_unlocked(m_current)) {
        if (const std::optional<Category> category = m_db.get_category(m_current)) {
            const int kind = category->kind;
            if (kind == KIND_HIDDEN || kind == KIND_LOCKED) {
                // on_expired() can reset m_current while the menu is open, so the entry keeps the
                // id it was made for.
                const qint64 id = m_current;
                connect(menu.addAction(kind == KIND_HIDDEN ? QStringLiteral("恢复隐藏") : QStringLiteral("恢复锁定")),
                        &QAction::triggered, this, guarded(this, [this, id]() { _restore_hidden(id); }));
            }
        }
    }
    modal::exec(menu, global_pos);
}

void PanelB::_category_menu(qint64 category_id, const QPoint& global_pos)
{
    // Read afresh, because the bar may still list a category that has been deleted.
    const std::optional<Category> category = m_db.get_category(category_id);
    if (!category)
        return;
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("删除")), &QAction::triggered, this,
            guarded(this, [this, category_id]() { _delete_category(category_id); }));
    connect(menu.addAction(QStringLiteral("改名")), &QAction::triggered, this,
            guarded(this, [this, category_id]() { _rename_category(category_id); }));
    connect(menu.addAction(QStringLiteral("操作密码")), &QAction::triggered, this,
            guarded(this, [this, category_id]() { _on_operation_password(category_id); }));
    const int kind = category->kind;
    if ((kind == KIND_HIDDEN || kind == KIND_LOCKED) && is_unlocked(category_id)) {
        connect(menu.addAction(kind == KIND_HIDDEN ? QStringLiteral("恢复隐藏") : QStringLiteral("恢复锁定")),
                &QAction::triggered, this, guarded(this, [this, category_id]() { _restore_hidden(category_id); }));
    }
    modal::exec(menu, global_pos);
}

void PanelB::_tile_menu(const BookmarkRow& row, const QPoint& global_pos)
{
    QMenu menu(this);
    // The entries capture this id or a copy of the row, so they do not depend on the grid's own
    // rows staying in place.
    const qint64 id = row.id;
    connect(menu.addAction(QStringLiteral("打开")), &QAction::triggered, this,
            [this, row]() { Q_EMIT open_url_requested(row.url, row.id); });
    connect(menu.addAction(QStringLiteral("设为常用")), &QAction::triggered, this,
            guarded(this, [this, id]() { _make_favorite(id); }));
    QMenu* send = menu.addMenu(QStringLiteral("发送到"));
    QList<CategoryEntry> others = list_category_entries(m_db);
    // Sending a bookmark to the category it is already in would change nothing, so that category
    // is left out.
    others.removeIf([&row](const CategoryEntry& entry) { return entry.id == row.category_id; });
    if (others.isEmpty()) {
        // A disabled line explains the empty submenu.
        send->addAction(QStringLiteral("（没有其他分类）"))->setEnabled(false);
    } else {
        category_menu::Options options;
        options.chosen = [this, id](qint64 target) { run_guarded(this, [this, id, target]() { _send_to(id, target); }); };
        category_menu::fill(*send, std::move(others), std::move(options));
    }
    const std::optional<Category> category = m_db.get_category(row.category_id);
    if (category && category->kind == KIND_HIDDEN) {
        // The text names the change, not the state: a bookmark visible by default offers to hide
        // it, and the click passes false.
        const bool visible = row.shown_while_locked();
        connect(menu.addAction(visible ? QStringLiteral("隐藏（默认不可见）") : QStringLiteral("不隐藏（默认可见）")),
                &QAction::triggered, this, guarded(this, [this, id, visible]() { _toggle_hidden(id, !visible); }));
    }
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("编辑")), &QAction::triggered, this,
            guarded(this, [this, id]() { _edit_bookmark(id); }));
    connect(menu.addAction(QStringLiteral("删除网址")), &QAction::triggered, this,
            guarded(this, [this, id]() { _delete_bookmark(id); }));
    modal::exec(menu, global_pos);
}

void PanelB::_new_category()
{
    const std::optional<NewCategory> created = create_category_by_dialog(this, m_db);
    if (!created)
        return;
    // Done before the message box, so the new category is in the bar that the message tells the
    // user to click.
    reload();
    if (created->has_password && (created->kind == KIND_LOCKED || created->kind == KIND_HIDDEN)) {
        message_box::information(this, QStringLiteral("分类已创建"),
                                 QStringLiteral("分类「%1」已创建并设置了密码。\n\n请右键分类按钮，选择「操作密码」并输入正确密码后，"
                                                "才能显示其中的网址。")
                                     .arg(created->name));
    }
}

void PanelB::_rename_category(qint64 category_id)
{
    const std::optional<Category> category = m_db.get_category(category_id);
    if (!category)
        return;
    CategoryDialog dialog(this, category->name, category->kind, true);
    dialog.setWindowTitle(QStringLiteral("改名"));
    if (modal::exec(dialog) != QDialog::Accepted)
        return;
    try {
        // Just the name is taken from the dialog; its other values are dropped, so the kind of the
        // category stays.
        m_db.rename_category(category_id, std::get<0>(dialog.values()));
    } catch (const UserError& refusal) {
        message_box::warning(this, QStringLiteral("提示"), refusal.message());
        return;
    }
    reload();
}

void PanelB::_delete_category(qint64 category_id)
{
    const std::optional<Category> category = m_db.get_category(category_id);
    if (!category)
        return;
    const qsizetype count = m_db.list_bookmark_rows(category_id).size();
    // A category that still holds bookmarks is not deleted: the user is told how many there are
    // and how to move them, and the confirmation below is not reached.
    if (count > 0) {
        message_box::information(this, QStringLiteral("提示"),
                                 QStringLiteral("分类「%1」下还有 %2 个网址。\n请先用右键「发送到」把网址转移到其他分类，"
                                                "或删除这些网址，再删除分类。")
                                     .arg(category->name)
                                     .arg(count));
        return;
    }
    if (message_box::question(this, QStringLiteral("删除分类"),
                              QStringLiteral("确定删除空分类「%1」吗？").arg(category->name)) != QMessageBox::Yes)
        return;
    // The panel leaves the category only if the store did delete it. reload() follows in either
    // case.
    if (m_db.delete_category(category_id) && category_id == m_current)
        m_current = -1;
    reload();
}

void PanelB::_make_favorite(qint64 bookmark_id)
{
    // Called without a slot, so the store finds a place. On failure nothing has changed, and
    // neither redraw nor signal is needed.
    if (!m_db.add_favorite(bookmark_id)) {
        show_note(this, QStringLiteral("已没有空间"));
        return;
    }
    _refresh_content();
    Q_EMIT favorites_changed();
}

void PanelB::_send_to(qint64 bookmark_id, qint64 category_id)
{
    m_db.move_bookmark(bookmark_id, category_id);
    // A full reload, because the entries handed to the bar carry bookmark counts, and a move
    // changes two of them.
    reload();
}

void PanelB::_toggle_hidden(qint64 bookmark_id, bool visible)
{
    m_db.set_hidden_flag(bookmark_id, visible);
    // Changes no category, so the bar can stay as it is.
    _refresh_content();
}

void PanelB::_edit_bookmark(qint64 bookmark_id)
{
    const std::optional<Bookmark> bookmark = m_db.get_bookmark(bookmark_id);
    if (!bookmark)
        return;
    AddBookmarkDialog dialog(this, &m_db, bookmark->category_id, true,
                             bookmark->title,
                             bookmark->url, true);
    if (modal::exec(dialog) != QDialog::Accepted)
        return;
    // `category` is not used: editing changes title and address and leaves the bookmark where it
    // is.
    const auto [url, title, category] = dialog.values();
    m_db.update_bookmark(bookmark_id, title, url);
    reload();
    // The favourites panel keeps its own copies of title and address in its slots, which are out
    // of date after an edit.
    Q_EMIT favorites_changed();
}

void PanelB::_delete_bookmark(qint64 bookmark_id)
{
    // Supplies the title for the question and ends quietly if the bookmark is already gone.
    const std::optional<Bookmark> bookmark = m_db.get_bookmark(bookmark_id);
    if (!bookmark)
        return;
    if (message_box::question(this, QStringLiteral("删除网址"),
                              QStringLiteral("确定删除「%1」吗？").arg(bookmark->title)) !=
        QMessageBox::Yes)
        return;
    m_db.delete_bookmark(bookmark_id);
    reload();
    // The deleted bookmark may have been a favourite, so listeners are told in any case.
    Q_EMIT favorites_changed();
}

} // namespace linkory
