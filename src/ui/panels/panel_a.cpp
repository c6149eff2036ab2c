/*
 * Shows a browser choice with tool buttons, a scrolling grid of tiles and an ad bar, and opens the
 * address of a clicked tile in the chosen browser. reload() carries the favourites from the store
 * to the screen by way of m_slots, from which the tiles are built. A tile reports its index, and
 * the handlers look that index up in m_slots, so the list and the grid have to change together. An
 * empty tile starts a chain of menus and dialogs that pass the index along. Handlers that change
 * favourites write to the database, then call reload() and emit bookmark_added, after a removal
 * too.
 */
#include "ui/panels/panel_a.h"

#include "core/browsers/launcher.h"
#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "core/store/drag_payload.h"
#include "ui/dialogs/bookmark_picker.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/password_prompt.h"
#include "ui/panels/ad_bar.h"
#include "ui/panels/category_menu.h"
#include "ui/shell/guard.h"
#include "ui/shell/message_box.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"
#include "ui/shell/style.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGridLayout>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace linkory {

namespace {

QToolButton* tool_button(const QString& text, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setFixedSize(26, 28);
    return button;
}

} // namespace

// The number of entries must equal PINNED_COUNT, because _db_slot() subtracts that constant from a
// grid index. They have no stored bookmark behind them, so id, category and slot stay empty.
QList<SlotEntry> PINNED_FAVORITES()
{
    SlotEntry nav{QStringLiteral("网址导航"), NAV_BASE_URL, {}, {}, {}, true};
    SlotEntry site{QStringLiteral("澜栖官网"), SITE_BASE_URL + QStringLiteral("/"), {}, {}, {}, true};
    return {nav, site};
}

// The browser box stays empty until set_browsers() is called; until then selected_browser() finds
// no key and returns nothing.
PanelA::PanelA(Database& db, QWidget* parent) : QWidget(parent), m_db(db)
{
    setObjectName(QStringLiteral("panelA"));
    style::install_when_shown(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("panelATop"));
    top->setFixedHeight(TOOLBAR_H);
    auto* bar = new QHBoxLayout(top);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    m_browser_box = new ArrowComboBox(top);
    m_browser_box->setFixedHeight(28);
    m_browser_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_browser_box->setMinimumWidth(56);
    m_browser_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_browser_box->setMinimumContentsLength(3);
    bar->addWidget(m_browser_box, 1);
    auto* import_button = tool_button(QStringLiteral("导"), QStringLiteral("导入收藏（从文件或浏览器）"), top);
    m_default_button = tool_button(QStringLiteral("默"), QString(), top);
    m_maximize_button = tool_button(QStringLiteral("大"), QStringLiteral("最大化：左侧显示分类面板"), top);
    bar->addWidget(import_button);
    bar->addWidget(m_default_button);
    bar->addWidget(m_maximize_button);
    layout->addWidget(top);

    // The tiles scroll when the screen is lower than the panel (a large display
    // scale on a small screen) instead of being pressed over one another.
    auto* grid_area = new QScrollArea(this);
    grid_area->setObjectName(QStringLiteral("panelAGridArea"));
    grid_area->setFrameShape(QFrame::NoFrame);
    // Lets the grid's host take the width of the viewport, which gives the centred columns room to
    // share out.
    grid_area->setWidgetResizable(true);
    grid_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_area->viewport()->setAutoFillBackground(false);
    auto* grid_host = new QWidget(grid_area);
    // The host widget is the tiles' parent. _rebuild_grid() and tiles() reach it again through
    // m_grid->parentWidget().
    m_grid = new QGridLayout(grid_host);
    m_grid->setContentsMargins(0, 0, 0, 0);
    // The panel's width counts TILE_GAP between columns; what is left over is
    // shared out on both sides rather than left empty at the right.
    m_grid->setHorizontalSpacing(TILE_GAP);
    m_grid->setVerticalSpacing(2);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    grid_area->setWidget(grid_host);
    grid_host->setAutoFillBackground(false); // the panel's own background shows through
    layout->addWidget(grid_area, 1);
    m_ad_bar = new AdBar(this);
    layout->addWidget(m_ad_bar);

    connect(import_button, &QToolButton::clicked, this, &PanelA::import_requested);
    connect(m_default_button, &QToolButton::clicked, this, guarded(this, &PanelA::_set_default_browser));
    connect(m_maximize_button, &QToolButton::clicked, this, &PanelA::maximize_requested);
    connect(m_browser_box, &QComboBox::currentIndexChanged, this, &PanelA::refresh_default_hint);
    // Comes last because it fills m_grid and configures m_ad_bar, which must both exist by now.
    reload();
}

// Each item carries its browser's key as data, and the first one an empty key that stands for the
// system's default. A browser without a program stays in the list, marked as not found.
void PanelA::set_browsers(const QList<Browser>& browsers)
{
    m_browsers = browsers;
    const QString saved = settings::get<QString>(m_db, Setting::DefaultBrowser);
    {
        // Clearing and filling the box moves its current index, and each move would call
        // refresh_default_hint() on a half-filled list. The hint is refreshed once at the end
        // instead.
        const QSignalBlocker blocker(m_browser_box);
        m_browser_box->clear();
        m_browser_box->addItem(QStringLiteral("系统默认浏览器"), QString());
        for (const Browser& browser : browsers) {
            m_browser_box->addItem(browser.exe_path.isEmpty() ? browser.name + QStringLiteral("（未找到程序）")
                                                              : browser.name,
                                   browser.key);
        }
        // findData() returns -1 when the saved browser is not in the list; max() turns that into
        // 0, the system's default. The saved setting itself stays as it is.
        m_browser_box->setCurrentIndex(std::max(0, m_browser_box->findData(saved)));
    }
    refresh_default_hint();
}

// Returns nothing for the system's default and for a key that m_browsers does not hold. A browser
// whose program was not found is still returned, so callers have to check exe_path themselves.
std::optional<Browser> PanelA::selected_browser() const
{
    const QString key = m_browser_box->currentData().toString();
    if (key.isEmpty())
        return std::nullopt;
    for (const Browser& browser : m_browsers) {
        if (browser.key == key)
            return browser;
    }
    return std::nullopt;
}

void PanelA::refresh_default_hint()
{
    const QString key = m_browser_box->currentData().toString();
    // The empty key of the system's default does not count as a match, even when the saved setting
    // is empty too.
    const bool is_default = !key.isEmpty() && key == settings::get<QString>(m_db, Setting::DefaultBrowser);
    m_default_button->setToolTip(is_default ? QStringLiteral("当前已是默认浏览器")
                                            : QStringLiteral("把当前选中的浏览器设为默认浏览器"));
}

void PanelA::_set_default_browser()
{
    const std::optional<Browser> browser = selected_browser();
    // Having no browser here means the system's default, which may be saved as an empty key. A
    // listed browser without a program is refused before anything is stored.
    if (browser && browser->exe_path.isEmpty()) {
        show_note(this, QStringLiteral("未找到 %1 的程序，无法设为默认").arg(browser->name));
        return;
    }
    settings::set(m_db, Setting::DefaultBrowser, m_browser_box->currentData().toString());
    show_note(this, QStringLiteral("已设为默认浏览器：%1").arg(m_browser_box->currentText()));
    // The selected index has not changed, so the box sends no signal that would update the hint.
    refresh_default_hint();
}

// Reads favourites and ad settings afresh and replaces all tiles, so pointers from an earlier
// tiles() call must not be kept across it.
void PanelA::reload()
{
    QList<std::optional<SlotEntry>> rows;
    for (const std::optional<Favorite>& favorite : m_db.visible_favorites()) {
        // A position without a favourite stays in the list as an empty optional. Skipping it would
        // move the later favourites forward and break the match between tile index and store slot.
        std::optional<SlotEntry>& entry = rows.emplaceBack();
        if (favorite) {
            entry.emplace();
            entry->title = favorite->title;
            entry->url = favorite->url;
            entry->id = favorite->id;
            entry->category_id = favorite->category_id;
            entry->slot = favorite->slot;
        }
    }
    m_slots = _merge_pinned(rows);
    _rebuild_grid();
    m_ad_bar->configure(settings::get<QString>(m_db, Setting::AdAImage), settings::get<QString>(m_db, Setting::AdALink));
}

// Puts the pinned entries ahead of the rows and cuts the result to the capacity. With a capacity
// of 12 and 12 rows, the 14 entries are cut to 12 and the last two rows get no tile.
QList<std::optional<SlotEntry>> PanelA::_merge_pinned(const QList<std::optional<SlotEntry>>& rows) const
{
    QList<std::optional<SlotEntry>> merged;
    for (const SlotEntry& pinned : PINNED_FAVORITES())
        merged.append(pinned);
    merged.append(rows);
    return merged.mid(0, m_db.capacity());
}

void PanelA::_rebuild_grid()
{
    // tiles() returns a list of its own, so taking tiles away from their parent does not disturb
    // the loop.
    for (SlotTile* tile : tiles()) {
        m_grid->removeWidget(tile);
        tile->hide();
        // deleteLater() leaves the tile alive until control is back in the event loop. Without a
        // parent it no longer turns up in tiles() beside the new ones.
        tile->setParent(nullptr);
        tile->deleteLater(); // a tile may still be inside its own drag call
    }
    const int columns = m_db.columns();
    QWidget* host = m_grid->parentWidget();
    for (int index = 0; index < m_slots.size(); ++index) {
        auto* tile = new SlotTile(index, m_slots.at(index), host);
        connect(tile, &SlotTile::clicked, this, guarded(this, &PanelA::_on_tile_clicked));
        connect(tile, &SlotTile::context_requested, this, guarded(this, &PanelA::_on_tile_context));
        connect(tile, &SlotTile::dropped, this, guarded(this, &PanelA::_on_tile_dropped));
        // Fills row by row: with 4 columns, index 6 lands in row 1, column 2. columns() must not
        // be zero, as both operations divide by it.
        m_grid->addWidget(tile, index / columns, index % columns);
    }
}

QList<SlotTile*> PanelA::tiles() const
{
    return m_grid->parentWidget()->findChildren<SlotTile*>(QString(), Qt::FindDirectChildrenOnly);
}

// Changes the button's text and tip to name what the next click does. Showing or hiding the
// category panel is left to whoever receives maximize_requested.
void PanelA::set_maximized(bool maximized)
{
    m_maximize_button->setText(maximized ? QStringLiteral("小") : QStringLiteral("大"));
    m_maximize_button->setToolTip(maximized ? QStringLiteral("最小化：隐藏分类面板")
                                            : QStringLiteral("最大化：左侧显示分类面板"));
}

void PanelA::open_url(const QString& url, std::optional<qint64> bookmark_id)
{
    // Anything without a scheme could be read as a browser switch ("--foo").
    if (is_script_address(url)) {
        show_note(this, QStringLiteral("这是脚本地址，为安全起见不会打开"));
        return;
    }
    if (!has_url_scheme(url)) {
        show_note(this, QStringLiteral("网址无效，无法打开"));
        return;
    }
    const std::optional<Browser> browser = selected_browser();
    // Without a selected browser or a known program there is nothing to look for, so the plan is
    // made with false.
    const bool running = browser && !browser->exe_path.isEmpty() && is_running(browser->exe_path);
    const LaunchPlan plan = plan_launch(browser, url, running);
    if (const Outcome<> launched = launch_url(plan, url); !launched) {
        // Nothing opened: the opening time stays as it was.
        log::error(QStringLiteral("无法打开网址"), launched.message());
        message_box::warning(this, QStringLiteral("提示"), QStringLiteral("无法打开：%1").arg(launched.message()));
        return;
    }
    // Reached after a successful launch. Pinned tiles bring no id, and an id of 0 is treated the
    // same way, so neither touches the store.
    if (bookmark_id && *bookmark_id != 0)
        m_db.touch_opened(*bookmark_id);
}

void PanelA::_on_tile_clicked(int index)
{
    if (index < 0 || index >= m_slots.size())
        return;
    // A copy, so that the entry outlives a reload() that replaces m_slots while open_url() is
    // still at work.
    const std::optional<SlotEntry> entry = m_slots.at(index);
    if (entry)
        open_url(entry->url, entry->id);
    else
        _pick_bookmark(index);
}

void PanelA::_on_tile_context(int index, const QPoint& global_pos)
{
    if (index < 0 || index >= m_slots.size())
        return;
    const std::optional<SlotEntry> entry = m_slots.at(index);
    QMenu menu(this);
    if (entry) {
        const QString url = entry->url;
        const std::optional<qint64> id = entry->id;
        connect(menu.addAction(QStringLiteral("打开")), &QAction::triggered, this,
                guarded(this, [this, url, id]() { open_url(url, id); }));
        // Pinned entries can be opened and copied, but are not offered for removal.
        if (!entry->pinned && id) {
            const qint64 bookmark_id = *id;
            connect(menu.addAction(QStringLiteral("设为不常用")), &QAction::triggered, this,
                    guarded(this, [this, bookmark_id]() { _remove_favorite(bookmark_id); }));
        }
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("复制网址")), &QAction::triggered, this, [this, url]() { _copy(url); });
    } else {
        connect(menu.addAction(QStringLiteral("选择网址…")), &QAction::triggered, this,
                guarded(this, [this, index]() { _pick_bookmark(index); }));
    }
    modal::exec(menu, global_pos);
}

// A drop on a pinned tile gets a note, and a payload with bookmark id 0 is ignored. The rest goes
// to the store under the slot of the tile: index 5 becomes slot 3.
void PanelA::_on_tile_dropped(int index, const DragPayload& payload)
{
    if (index < PINNED_COUNT) {
        show_note(this, QStringLiteral("前两个是固定网址，不能替换"));
        return;
    }
    if (payload.bookmark_id == 0)
        return;
    bool ok = false;
    try {
        ok = apply_drag_payload(m_db, payload, _db_slot(index));
    } catch (const std::exception&) {
        ok = false; // a bookmark deleted meanwhile
    }
    if (!ok)
        show_note(this, QStringLiteral("已没有空间"));
    reload();
    Q_EMIT bookmark_added();
}

void PanelA::_pick_bookmark(int index)
{
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("输入网址")), &QAction::triggered, this,
            guarded(this, [this, index]() { _input_new_bookmark(index); }));
    connect(menu.addAction(QStringLiteral("从分类添加")), &QAction::triggered, this,
            guarded(this, [this, index]() { _choose_category(index); }));
    modal::exec(menu, QCursor::pos());
}

void PanelA::_input_new_bookmark(int index)
{
    AddBookmarkDialog dialog(this, &m_db);
    if (modal::exec(dialog) != QDialog::Accepted)
        return;
    const auto [url, title, category] = dialog.values();
    if (!category)
        return;
    // The bookmark is stored first because add_favorite() needs its id. If no slot is free, the
    // bookmark stays in its category and the user gets a note.
    const std::optional<qint64> id = m_db.add_bookmark(*category, title, url, true);
    if (!id)
        return;
    if (!m_db.add_favorite(*id, _db_slot(index)))
        show_note(this, QStringLiteral("已没有空间"));
    reload();
    Q_EMIT bookmark_added();
}

void PanelA::_choose_category(int index)
{
    QList<CategoryEntry> categories = list_category_entries(m_db);
    // Stops here with a hint, as a menu without entries would give the user nothing to choose.
    if (categories.isEmpty()) {
        show_note(this, QStringLiteral("还没有分类，请先在分类面板新建分类"));
        return;
    }
    QMenu menu(this);
    category_menu::Options options;
    options.label = [](const CategoryEntry& entry) {
        return QStringLiteral("%1（%2）").arg(entry.name).arg(entry.bookmark_count);
    };
    // `chosen` is a plain callback and not a connected slot, so the guard goes around the call
    // itself.
    options.chosen = [this, index](qint64 id) { run_guarded(this, [this, index, id]() { _choose_from_category(index, id); }); };
    category_menu::fill(menu, std::move(categories), std::move(options));
    modal::exec(menu, QCursor::pos());
}

void PanelA::_choose_from_category(int index, qint64 category_id)
{
    // Looked up again because the category may have been deleted between the listing and the
    // choice.
    const auto category = m_db.get_category(category_id);
    if (!category)
        return;
    const int kind = category->kind;
    // Without set_access() the category counts as not unlocked, and its kind alone decides what
    // may be seen.
    CategoryAccess access = m_unlocks ? m_unlocks->access(category_id, kind) : category_access(kind, false);
    if (access == CategoryAccess::nothing) {
        // Asked for this pick only: the answer opens nothing elsewhere.
        const PasswordAnswer answer = ask_category_password(this, m_db, category_id);
        // Refused brings up the wrong-password message; other answers short of Granted end the
        // pick without one.
        if (answer == PasswordAnswer::Refused)
            show_wrong_password_later(this);
        if (answer != PasswordAnswer::Granted)
            return;
        access = CategoryAccess::everything;
    }
    BookmarkPickerDialog picker(m_db, category_id, this, access);
    if (modal::exec(picker) != QDialog::Accepted)
        return;
    // The dialog can be accepted without a selected bookmark; then no tile changes.
    const std::optional<qint64> picked = picker.selected_bookmark_id();
    if (!picked)
        return;
    if (!m_db.add_favorite(*picked, _db_slot(index)))
        show_note(this, QStringLiteral("已没有空间"));
    reload();
    Q_EMIT bookmark_added();
}

void PanelA::_remove_favorite(qint64 bookmark_id)
{
    m_db.remove_favorite(bookmark_id);
    reload();
    Q_EMIT bookmark_added();
}

void PanelA::_copy(const QString& text)
{
    QApplication::clipboard()->setText(text);
    show_note(this, QStringLiteral("已复制"));
}

} // namespace linkory
