/*
 * Shows a long list of categories through a small pool of reused buttons, reading the full list
 * only when the held part is not enough. relayout is the centre: starting at m_first it decides
 * how many buttons fit, binds pool buttons to entries and hides the others. Scrolling, resizing,
 * new entries and a highlight outside the view all end there. m_entries and m_widths run in
 * parallel and are replaced together, and only the first m_bound pool buttons carry valid
 * categories. A click does not change the current category: it emits selected, and the owner
 * answers through highlight or new entries. CategoryStrip merely hosts the bar.
 */
#include "ui/panels/category_bar.h"

#include "core/shell/config.h"
#include "ui/panels/category_menu.h"
#include "ui/shell/literal_text.h"
#include "ui/shell/metrics.h"
#include "ui/shell/modal.h"
#include "ui/shell/style.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace linkory {

namespace {

// The category a pool button stands for at the moment.
constexpr char CATEGORY_ID[] = "linkoryCategory";
constexpr int WHEEL_NOTCH = 120;
constexpr int MORE_GAP = 2;
// Beside a button's text: its padding (10 px each side), its border and a little air.
constexpr int TEXT_PAD = 2 * 10 + 2 + 4;
constexpr int MORE_HEIGHT = 28;

} // namespace

CategoryBar::CategoryBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("categoryBar"));
    style::install_when_shown(this);
    setFixedHeight(TOOLBAR_H);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_home = make_button(QStringLiteral("内嵌导航主页"), true);
    m_home->setText(QStringLiteral("主页"));
    m_home->setChecked(true);
    connect(m_home, &QPushButton::clicked, this, [this]() {
        // A checkable button turns itself on when clicked; the panel decides what is current.
        highlight(m_current);
        Q_EMIT selected(-1);
    });
    m_add = make_button(QStringLiteral("新建分类"), false);
    m_add->setText(QStringLiteral("+"));
    connect(m_add, &QPushButton::clicked, this, &CategoryBar::add_clicked);

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("categoryMore"));
    m_more->setText(QStringLiteral("更多"));
    m_more->setToolTip(QStringLiteral("全部分类"));
    m_more->setCursor(Qt::PointingHandCursor);
    m_more->setFocusPolicy(Qt::NoFocus);
    m_more->setFixedHeight(MORE_HEIGHT);
    // Stays hidden until relayout finds that the buttons do not all fit.
    m_more->hide();
    connect(m_more, &QToolButton::clicked, this, &CategoryBar::show_more_menu);
}

// Shortens the default category's name for display only. Widths are measured from this label too,
// so the button fits the short form.
QString CategoryBar::_label(const QString& name)
{
    return name == QStringLiteral("默认分类") ? QStringLiteral("默认") : name;
}

QString CategoryBar::_tooltip(int kind, qint64 bookmark_count)
{
    return QStringLiteral("%1 · %2 个网址").arg(kind_name(kind)).arg(bookmark_count);
}

QPushButton* CategoryBar::make_button(const QString& tip, bool checkable)
{
    auto* button = new QPushButton(this);
    button->setToolTip(tip);
    button->setCheckable(checkable);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton* CategoryBar::pool_button(int slot)
{
    // Buttons are added up to the wanted slot and then kept, hidden when not needed. As relayout
    // binds the same button to different categories over time, the handlers read the id from the
    // property when they run instead of capturing it.
    while (m_pool.size() <= slot) {
        QPushButton* button = make_button({}, true);
        button->hide();
        connect(button, &QPushButton::clicked, this, [this, button]() {
            // Read before highlight, which may lay the row out again and bind this very button to
            // another category.
            const qint64 id = button->property(CATEGORY_ID).toLongLong();
            highlight(m_current);
            Q_EMIT selected(id);
        });
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, [this, button](const QPoint& pos) {
            Q_EMIT category_context(button->property(CATEGORY_ID).toLongLong(), button->mapToGlobal(pos));
        });
        m_pool.append(button);
    }
    return m_pool.at(slot);
}

void CategoryBar::set_categories(const QList<Category>& categories, qint64 current_id)
{
    QList<CategoryEntry> entries;
    entries.reserve(categories.size());
    for (const Category& category : categories)
        entries.append({category.id, category.name, category.kind, category.bookmark_count});
    // The list is complete, so the total equals its size and no reader is passed; ensure_loaded
    // then has nothing to do.
    const qint64 total = entries.size();
    set_entries(std::move(entries), total, current_id);
}

void CategoryBar::set_entries(QList<CategoryEntry> first, qint64 total, qint64 current_id,
                              std::function<QList<CategoryEntry>()> read_all)
{
    m_entries = std::move(first);
    // The total is never below what is held, even when the caller passes a smaller number.
    // ensure_loaded compares the two to tell whether anything is left to read.
    m_total = std::max<qint64>(total, m_entries.size());
    m_read_all = std::move(read_all);
    m_widths = QList<int>(m_entries.size(), -1);
    // A reload keeps where the row was moved to.
    m_first = static_cast<int>(std::clamp<qint64>(m_first, 0, std::max<qint64>(0, m_total - 1)));
    m_current = current_id;
    // The order matters: relayout binds the buttons from the kept position, then highlight looks
    // among them for the current category and moves the row only if it is not there.
    relayout();
    highlight(current_id);
}

void CategoryBar::ensure_loaded(qsizetype count)
{
    // Reading is all or nothing: the first request beyond the held entries fetches the whole list.
    // Afterwards the size equals the total, so no second read follows until set_entries is called
    // again.
    if (m_entries.size() >= count || m_entries.size() >= m_total || !m_read_all)
        return;
    // The new list replaces the held one instead of extending it, so the total is corrected, the
    // measured widths are dropped, and references into the old entries must not be kept across
    // this call.
    m_entries = m_read_all();
    m_total = m_entries.size();
    m_widths = QList<int>(m_entries.size(), -1);
}

const QList<CategoryEntry>& CategoryBar::all_entries()
{
    ensure_loaded(m_total);
    return m_entries;
}

int CategoryBar::index_of(qint64 category_id)
{
    const auto find = [&]() {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries.at(i).id == category_id)
                return static_cast<int>(i);
        }
        return -1;
    };
    int found = find();
    // The held entries are searched first to avoid a full read. After one the search starts over,
    // since the list was replaced.
    if (found < 0 && m_entries.size() < m_total) {
        ensure_loaded(m_total);
        found = find();
    }
    return found;
}

QString CategoryBar::shown_label(int index)
{
    // The checked style sets the text in bold: room for the bold text, so that
    // the current button never cuts its first or last letter.
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    return QFontMetrics(bold).elidedText(_label(m_entries.at(index).name), Qt::ElideRight, MAX_LABEL_WIDTH);
}

int CategoryBar::width_of(int index)
{
    // Measured once and cached until the entries, style or font change. The bold font is used
    // whether or not the button is checked, so highlighting another visible button needs no new
    // layout.
    if (m_widths.at(index) < 0) {
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        m_widths[index] = QFontMetrics(bold).horizontalAdvance(shown_label(index)) + TEXT_PAD;
    }
    return m_widths.at(index);
}

int CategoryBar::first_for_last(int last, int room)
{
    int first = last;
    int used = 0;
    // Walks back from `last` while the buttons still fit. With widths 50, 60 and 70, room 140 and
    // last 2, the sum goes 70, 130, then 180 is too much, so the result is 1. If `last` alone is
    // too wide, the min returns `last` itself.
    while (first >= 0 && used + width_of(first) <= room) {
        used += width_of(first);
        --first;
    }
    return std::min(first + 1, last);
}

void CategoryBar::bind(QPushButton* button, int index, bool measured)
{
    const CategoryEntry& entry = m_entries.at(index);
    const QString label = _label(entry.name);
    const QString tip = _tooltip(entry.kind, entry.bookmark_count);
    // An unmeasured bind uses the full label, as eliding needs font metrics. The tooltip repeats
    // the name only when the button shows a shortened one.
    const QString shown = measured ? shown_label(index) : label;
    button->setText(literal_text(shown));
    button->setToolTip(shown == label ? tip : plain_tooltip(label + QLatin1Char('\n') + tip));
    button->setProperty(CATEGORY_ID, entry.id);
    button->setChecked(entry.id == m_current);
}

void CategoryBar::relayout()
{
    // A hidden bar has no measured view, so a window of HIDDEN_BUTTONS entries stands in for it.
    // With m_first at 0, revealing index 20 moves the window to start at 20, while index 5 leaves
    // it alone.
    if (m_reveal != -1 && !isVisible()) {
        const int index = index_of(m_reveal);
        if (index >= 0 && (index < m_first || index >= m_first + HIDDEN_BUTTONS))
            m_first = index;
        m_reveal = -1;
    }
    if (!isVisible()) {
        // Nothing measured: the first buttons only, so that they exist to be reached.
        ensure_loaded(m_first + HIDDEN_BUTTONS);
        const int count = static_cast<int>(std::clamp<qsizetype>(m_entries.size() - m_first, 0, HIDDEN_BUTTONS));
        for (int slot = 0; slot < count; ++slot)
            bind(pool_button(slot), m_first + slot, false);
        for (int slot = count; slot < m_pool.size(); ++slot)
            m_pool.at(slot)->hide();
        m_bound = count;
        return;
    }

    const QSize home = m_home->sizeHint();
    const int height = home.height();
    const int y = std::max(0, (this->height() - height) / 2);
    m_home->setGeometry(0, y, home.width(), height);
    const int add_width = m_add->sizeHint().width();
    m_add->setGeometry(home.width(), y, add_width, height);
    const int start = home.width() + add_width;
    const int more_width = m_more->sizeHint().width();
    const int room_all = width() - start;
    // The room left once "更多" takes its place at the right end. Which of the two rooms applies is
    // known only after overflow is decided below.
    const int room_more = room_all - more_width - MORE_GAP;

    ensure_loaded(m_first + 1);
    if (m_reveal != -1) {
        const int index = index_of(m_reveal);
        m_reveal = -1;
        if (index >= 0 && index < m_first) {
            m_first = index;
        } else if (index >= 0) {
            // Finds the last button that fits from the present start. If the wanted one lies
            // beyond it, the row moves just far enough to make it the last in view; if it is
            // already in view, nothing moves.
            int used = 0;
            int last = m_first - 1;
            while (last + 1 <= index && used + width_of(last + 1) <= room_more)
                used += width_of(++last);
            if (index > last)
                m_first = first_for_last(index, room_more);
        }
    }
    if (m_first > 0) {
        // Moved along: never further than the last button coming into view at the end.
        ensure_loaded(m_total);
        // Keeps the row from ending in empty space after a scroll or a wider window. When
        // everything fits, this brings m_first back to 0, and the check below then decides whether
        // "更多" is needed.
        if (!m_entries.isEmpty())
            m_first = std::min(m_first, first_for_last(static_cast<int>(m_entries.size()) - 1, room_more));
        m_first = std::clamp(m_first, 0, static_cast<int>(std::max<qsizetype>(0, m_entries.size() - 1)));
    }
    // A row that has moved along hides its first buttons, so it overflows without measuring.
    // Otherwise widths are added only until they pass the full room, so the rest is read only if
    // the held entries run out first.
    bool overflow = m_first > 0;
    if (!overflow) {
        int used = 0;
        for (int i = 0;; ++i) {
            ensure_loaded(i + 1);
            if (i >= m_entries.size())
                break;
            used += width_of(i);
            if (used > room_all) {
                overflow = true;
                break;
            }
        }
    }
    // With 400 pixels in all and 52 for "更多" and its gap, buttons totalling 390 are all shown
    // without it. At 410 it appears, and the buttons get 348.
    const int room = overflow ? room_more : room_all;
    int used = 0;
    int slot = 0;
    for (int i = m_first;; ++i) {
        ensure_loaded(i + 1);
        // Stops at the first button that does not fit, even if a later, narrower one would, so the
        // buttons in view are consecutive entries.
        if (i >= m_entries.size() || used + width_of(i) > room)
            break;
        QPushButton* button = pool_button(slot++);
        bind(button, i, true);
        button->setGeometry(start + used, y, width_of(i), height);
        button->show();
        used += width_of(i);
    }
    for (int rest = slot; rest < m_pool.size(); ++rest)
        m_pool.at(rest)->hide();
    // Buttons past this count keep the id of an earlier binding, so highlight, shown_ids and
    // button look no further.
    m_bound = slot;
    m_overflow = overflow;
    if (overflow)
        m_more->setGeometry(width() - more_width, std::max(0, (this->height() - MORE_HEIGHT) / 2), more_width, MORE_HEIGHT);
    m_more->setVisible(overflow);
}

void CategoryBar::relayout_later()
{
    // Several style and font changes in a row lead to one layout. The flag is cleared before
    // relayout runs, so a change arriving during it can queue another.
    if (m_relayout_queued)
        return;
    m_relayout_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_relayout_queued = false;
            relayout();
        },
        Qt::QueuedConnection);
}

void CategoryBar::highlight(qint64 category_id)
{
    m_current = category_id;
    m_home->setChecked(category_id == -1);
    // Home is always on the bar, so making it current never moves the row.
    bool shown = category_id == -1;
    for (int slot = 0; slot < m_bound; ++slot) {
        QPushButton* button = m_pool.at(slot);
        const bool on = button->property(CATEGORY_ID).toLongLong() == category_id;
        button->setChecked(on);
        shown = shown || on;
    }
    // relayout clears m_reveal whether or not it finds the category. An id that is not in the list
    // therefore leaves every button off and is not looked for again.
    if (!shown) {
        m_reveal = category_id;
        relayout();
    }
    Q_EMIT highlighted(category_id);
}

void CategoryBar::scroll_by(int steps)
{
    // Small wheel movements arrive here as 0 steps and must not trigger the full read below.
    if (steps == 0)
        return;
    ensure_loaded(m_total);
    // Clamped to a valid index only; relayout then pulls the start back to where the last button
    // just comes into view.
    m_first = std::clamp(m_first + steps, 0, static_cast<int>(std::max<qsizetype>(0, m_entries.size() - 1)));
    relayout();
}

QList<qint64> CategoryBar::shown_ids() const
{
    QList<qint64> ids;
    for (int slot = 0; slot < m_bound; ++slot)
        ids.append(m_pool.at(slot)->property(CATEGORY_ID).toLongLong());
    return ids;
}

QPushButton* CategoryBar::button(qint64 category_id) const
{
    if (category_id == -1)
        return m_home;
    for (int slot = 0; slot < m_bound; ++slot) {
        if (m_pool.at(slot)->property(CATEGORY_ID).toLongLong() == category_id)
            return m_pool.at(slot);
    }
    return nullptr;
}

void CategoryBar::fill_more_menu(QMenu& menu)
{
    QAction* home = menu.addAction(QStringLiteral("主页"));
    home->setCheckable(true);
    home->setChecked(m_current == -1);
    connect(home, &QAction::triggered, this, [this]() { Q_EMIT selected(-1); });
    category_menu::Options options;
    options.label = [](const CategoryEntry& entry) { return _label(entry.name); };
    options.chosen = [this](qint64 id) { Q_EMIT selected(id); };
    options.checked = m_current;
    // all_entries may read the whole list at this point, so opening the menu is one of the moments
    // when the full list is loaded.
    category_menu::fill(menu, all_entries(), std::move(options));
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("新建分类…")), &QAction::triggered, this, &CategoryBar::add_clicked);
}

void CategoryBar::show_more_menu()
{
    QMenu menu(this);
    fill_more_menu(menu);
    modal::exec(menu, m_more->mapToGlobal(QPoint(0, m_more->height())));
}

bool CategoryBar::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    // The sizes are measured later, not inside the event, through the queued relayout.
    case QEvent::FontChange:
        // The style sheet arrives when the bar is first shown: every width is measured again.
        m_widths.fill(-1);
        relayout_later();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void CategoryBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first layout with real measurements: until the bar is visible, relayout only binds
    // buttons and gives them no place.
    relayout();
}

void CategoryBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void CategoryBar::wheelEvent(QWheelEvent* event)
{
    // Up and down move the row sideways by whole buttons; home and "+" stay.
    const QPoint angle = event->angleDelta();
    // Fine-grained wheels send parts of a notch, so the remainder is carried over with its sign.
    // Two events of -60 give 0 steps and then -120, which is 1 step towards the end with nothing
    // left over. The sideways angle counts only when there is no vertical one.
    m_wheel_rest += angle.y() != 0 ? angle.y() : angle.x();
    const int steps = -(m_wheel_rest / WHEEL_NOTCH);
    m_wheel_rest %= WHEEL_NOTCH;
    scroll_by(steps);
    // Accepted even when the row cannot move further, so the wheel does not go on to scroll a
    // parent.
    event->accept();
}

// ---- CategoryStrip ----

CategoryStrip::CategoryStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("categoryStrip"));
    auto* layout = new QHBoxLayout(this);
    // No margins and no spacing: the bar gets the strip's whole width, from which relayout works
    // out how many buttons fit.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new CategoryBar(this);
    layout->addWidget(m_bar, 1);
}

QToolButton* CategoryStrip::more_button() const { return m_bar->more_button(); }

} // namespace linkory
