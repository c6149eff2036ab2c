#include "ui/search/search_panel.h"
#include "ui/shell/literal_text.h"

#include "core/store/db.h"
#include "ui/shell/guard.h"
#include "ui/shell/icons.h"
#include "ui/shell/modal.h"
#include "ui/shell/notes.h"
#include "ui/shell/style.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace linkory {

namespace {

const QColor TEXT(0x1F, 0x1F, 0x27);
const QColor MUTED(0x8A, 0x8A, 0x96);
const QColor MARK(0x25, 0x63, 0xEB);
const QColor CHOSEN_ROW(0xE8, 0xF0, 0xFE);

// The part of a title that fits `width`: the whole, its start, or when the first
// mark lies beyond that, the stretch around the mark, with "…" where cut.
struct TitleCut {
    int first = 0; // index in the title of the first character shown
    int count = 0; // characters shown
    bool lead = false;
    bool tail = false;
};

TitleCut cut_title(const QString& title, const QList<std::pair<int, int>>& marks, const QFontMetrics& metrics,
                   int width)
{
    const int size = static_cast<int>(title.size());
    if (metrics.horizontalAdvance(title) <= width)
        return {0, size, false, false};
    const int ellipsis = metrics.horizontalAdvance(QStringLiteral("…"));
    const auto fitting = [&](int from, int room) {
        int n = 0;
        while (from + n < size && metrics.horizontalAdvance(title.mid(from, n + 1)) <= room)
            ++n;
        return n;
    };
    const int shown = fitting(0, width - ellipsis);
    int mark_end = 0;
    int mark_start = size;
    for (const auto& [start, length] : marks) {
        mark_start = std::min(mark_start, start);
        mark_end = std::max(mark_end, start + length);
    }
    if (marks.isEmpty() || mark_end <= shown)
        return {0, shown, false, true};
    const int from = std::max(0, mark_start - 2);
    const int rest = fitting(from, width - 2 * ellipsis);
    return {from, rest, from > 0, from + rest < size};
}

// One result: the letter tile, the title with its matches in blue, then the
// address and the category in grey. The row after the results offers the rest.
class HitDelegate : public QAbstractItemDelegate {
public:
    explicit HitDelegate(const SearchPanel& panel, QObject* parent) : QAbstractItemDelegate(parent), m_panel(panel) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        return {200, index.row() < m_panel.hits().size() ? SearchPanel::ROW_HEIGHT : SearchPanel::ROW_HEIGHT * 2 / 3};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QList<SearchHit>& hits = m_panel.hits();
        if (index.row() == hits.size() && m_panel.more() > 0) {
            painter->save();
            if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
                painter->fillRect(option.rect, CHOSEN_ROW);
            QFont font = option.font;
            font.setPixelSize(12);
            painter->setFont(font);
            painter->setPen(MARK);
            painter->drawText(option.rect, Qt::AlignCenter,
                              QStringLiteral("还有 %1 条，点击显示更多").arg(m_panel.more()));
            painter->restore();
            return;
        }
        if (index.row() < 0 || index.row() >= hits.size())
            return;
        const SearchHit& hit = hits.at(index.row());
        const QRect rect = option.rect;
        painter->save();
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(rect, CHOSEN_ROW);
        const int tile = 30;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect.left() + 8, rect.top() + (rect.height() - tile) / 2,
                            letter_pixmap(hit.title, tile, 7, ratio));
        const int text_left = rect.left() + 8 + tile + 10;
        const int width = rect.right() - text_left - 8;

        QFont title_font = option.font;
        title_font.setPixelSize(13);
        QFont mark_font = title_font;
        mark_font.setBold(true);
        const QString& title = hit.title.isEmpty() ? hit.url : hit.title;
        const QList<std::pair<int, int>> marks = hit.title.isEmpty() ? QList<std::pair<int, int>>() : hit.title_marks;
        // Measured in bold: the marked part is drawn so.
        const TitleCut cut = cut_title(title, marks, QFontMetrics(mark_font), width);
        const auto marked_at = [&marks](int i) {
            return std::any_of(marks.cbegin(), marks.cend(),
                               [i](const auto& mark) { return i >= mark.first && i < mark.first + mark.second; });
        };
        int x = text_left;
        const int baseline = rect.top() + 19;
        const auto draw = [&](const QString& piece, bool marked) {
            const QFont& font = marked ? mark_font : title_font;
            painter->setFont(font);
            painter->setPen(marked ? MARK : TEXT);
            painter->drawText(x, baseline, piece);
            x += QFontMetrics(font).horizontalAdvance(piece);
        };
        if (cut.lead)
            draw(QStringLiteral("…"), false);
        for (int i = cut.first; i < cut.first + cut.count;) {
            const bool marked = marked_at(i);
            int j = i + 1;
            while (j < cut.first + cut.count && marked_at(j) == marked)
                ++j;
            draw(title.mid(i, j - i), marked);
            i = j;
        }
        if (cut.tail)
            draw(QStringLiteral("…"), false);

        // The category stays whole where it can; the address is cut at its end.
        QFont small = option.font;
        small.setPixelSize(11);
        painter->setFont(small);
        painter->setPen(MUTED);
        const QFontMetrics small_metrics(small);
        const QString category = QStringLiteral("  ·  ") + hit.category_name;
        const QString shown_category = small_metrics.elidedText(category, Qt::ElideRight, width / 2);
        const int url_width = width - small_metrics.horizontalAdvance(shown_category);
        const QString second = small_metrics.elidedText(hit.url, Qt::ElideRight, url_width) + shown_category;
        painter->drawText(QRect(text_left, rect.top() + 25, width, 16), Qt::AlignLeft | Qt::AlignVCenter, second);
        painter->restore();
    }

private:
    const SearchPanel& m_panel;
};

} // namespace

SearchPanel::SearchPanel(Database& db, QWidget* over, QWidget* beside)
    : QWidget(beside ? over->parentWidget() : over), m_db(db), m_over(over), m_beside(beside), m_index(db)
{
    setObjectName(QStringLiteral("searchPanel"));
    setAttribute(Qt::WA_StyledBackground);
    style::install_when_shown(this);
    over->installEventFilter(this);
    if (beside)
        beside->installEventFilter(this);
    hide();
}

// The field lays out its text when made (fonts, shaping): built on first use, not
// at start, where only the docked button shows.
void SearchPanel::build()
{
    if (m_field)
        return;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    m_field = new QLineEdit(this);
    // Short enough for the narrowest panel; the examples are in the tooltip.
    m_field->setPlaceholderText(QStringLiteral("搜索标题、网址或拼音"));
    m_field->setToolTip(QStringLiteral("按标题、网址或拼音搜索，如 bd、baidu"));
    m_field->setAttribute(Qt::WA_InputMethodEnabled);
    m_field->installEventFilter(this);
    layout->addWidget(m_field);
    m_list = new QListWidget(this);
    m_list->setItemDelegate(new HitDelegate(*this, m_list));
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::NoFocus); // the field keeps the keyboard
    layout->addWidget(m_list, 1);
    m_nothing = new QLabel(QStringLiteral("没有找到匹配的网址"), this);
    m_nothing->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_nothing->hide();
    layout->addWidget(m_nothing, 1);

    connect(m_field, &QLineEdit::textChanged, this, guarded(this, &SearchPanel::_run_query));
    connect(m_field, &QLineEdit::returnPressed, this, guarded(this, &SearchPanel::_open_selected));
    connect(m_list, &QListWidget::itemClicked, this, guarded(this, [this]() { _open_selected(); }));
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = m_list->indexAt(at).row();
        if (row >= 0)
            run_guarded(this, [this, row, at]() { _context_menu(row, m_list->viewport()->mapToGlobal(at)); });
    });
}

void SearchPanel::fit_over()
{
    if (!m_beside) {
        setGeometry(m_over->rect());
        return;
    }
    QRect area = m_over->geometry();
    if (m_beside->isVisible())
        area = area.united(m_beside->geometry());
    setGeometry(area);
}

void SearchPanel::open(const QString& text)
{
    build();
    fit_over();
    show();
    raise();
    m_field->setFocus(Qt::OtherFocusReason);
    if (!text.isNull())
        m_field->setText(text);
    _run_query();
}

void SearchPanel::close_search()
{
    if (!isVisible())
        return;
    m_field->clear();
    m_list->clear();
    m_hits.clear();
    // The keyboard goes back to the panel under the search, so that the next Esc
    // reaches the window; left to Qt it moves on to the next field, or into a web page.
    if (m_field->hasFocus())
        m_over->setFocus(Qt::OtherFocusReason);
    hide();
    Q_EMIT closed();
}

bool SearchPanel::holds_user() const
{
    return isVisible() && (m_field->hasFocus() || m_list->underMouse() || underMouse());
}

void SearchPanel::_run_query()
{
    m_limit = SearchIndex::MAX_RESULTS;
    fill_list();
}

void SearchPanel::_show_more()
{
    const int row = static_cast<int>(m_hits.size());
    m_limit += SearchIndex::MAX_RESULTS;
    fill_list();
    m_list->setCurrentRow(std::min(row, m_list->count() - 1));
}

void SearchPanel::fill_list()
{
    const QString query = m_field->text();
    m_index.refresh();
    m_total = 0;
    m_hits = query.trimmed().isEmpty() ? QList<SearchHit>() : m_index.search(query, m_unlocked, m_limit, &m_total);
    m_list->clear();
    for (const SearchHit& hit : m_hits) {
        auto* item = new QListWidgetItem(hit.title, m_list);
        item->setToolTip(plain_tooltip(hit.title + QLatin1Char('\n') + hit.url));
    }
    if (more() > 0)
        new QListWidgetItem(QStringLiteral("还有 %1 条").arg(more()), m_list);
    if (!m_hits.isEmpty())
        m_list->setCurrentRow(0);
    const bool nothing = m_hits.isEmpty() && !query.trimmed().isEmpty();
    m_nothing->setVisible(nothing);
    m_list->setVisible(!nothing);
}

void SearchPanel::_open_selected()
{
    const int row = m_list->currentRow();
    if (row == m_hits.size() && more() > 0)
        return _show_more();
    if (row < 0 || row >= m_hits.size())
        return;
    const SearchHit hit = m_hits.at(row);
    close_search();
    Q_EMIT open_requested(hit.url, hit.id);
}

void SearchPanel::_context_menu(int row, const QPoint& global_pos)
{
    if (row < 0 || row >= m_hits.size())
        return;
    m_list->setCurrentRow(row);
    const SearchHit hit = m_hits.at(row);
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("打开")), &QAction::triggered, this,
            guarded(this, [this]() { _open_selected(); }));
    connect(menu.addAction(QStringLiteral("复制网址")), &QAction::triggered, this, [this, hit]() {
        QGuiApplication::clipboard()->setText(hit.url);
        show_note(this, QStringLiteral("已复制"));
    });
    connect(menu.addAction(QStringLiteral("设为常用")), &QAction::triggered, this, guarded(this, [this, hit]() {
                if (m_db.slot_of(hit.id)) {
                    show_note(this, QStringLiteral("已经是常用网址"));
                    return;
                }
                if (!m_db.add_favorite(hit.id)) {
                    show_note(this, QStringLiteral("已没有空间"));
                    return;
                }
                Q_EMIT favorites_changed();
                _run_query();
            }));
    modal::exec(menu, global_pos);
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_over || watched == m_beside) && isVisible() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show ||
         event->type() == QEvent::Hide))
        fit_over();
    if (watched != m_field || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Escape:
        close_search();
        return true;
    case Qt::Key_Backspace:
        if (m_field->text().isEmpty()) {
            close_search();
            return true;
        }
        break;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (m_list->count() > 0) {
            const int step = key->key() == Qt::Key_Down ? 1 : -1;
            m_list->setCurrentRow(std::clamp(m_list->currentRow() + step, 0, m_list->count() - 1));
        }
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace linkory
