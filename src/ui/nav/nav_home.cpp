#include "ui/nav/nav_home.h"

#include "ui/nav/nav_sites.h"
#include "ui/shell/arrow_combo_box.h"
#include "ui/shell/modal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace linkory {

NavHome::NavHome(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navHome"));
    // Esc in the search field gives the keyboard back here, so that the next Esc
    // reaches the window (which then slides away).
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);

    m_note = new QLabel(FALLBACK_NOTE, this);
    m_note->setObjectName(QStringLiteral("navHomeNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->hide();
    layout->addWidget(m_note);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    m_engine = new ArrowComboBox(this);
    m_engine->setObjectName(QStringLiteral("navEngine"));
    for (const SearchEngine& engine : search_engines())
        m_engine->addItem(engine.name);
    connect(m_engine, &QComboBox::activated, this, [this](int index) { Q_EMIT engine_chosen(m_engine->itemText(index)); });
    row->addWidget(m_engine);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("navSearch"));
    // Short: every other character drawn at the first show is one more piece of the font file in memory.
    m_field->setPlaceholderText(QStringLiteral("搜索网页"));
    m_field->setToolTip(QStringLiteral("按回车用所选的搜索引擎在浏览器中搜索"));
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::returnPressed, this, &NavHome::_search);
    row->addWidget(m_field, 1);
    auto* go = new QPushButton(QStringLiteral("搜索"), this);
    go->setAutoDefault(false);
    connect(go, &QPushButton::clicked, this, &NavHome::_search);
    row->addWidget(go);
    layout->addLayout(row);

    m_area = new QScrollArea(this);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->viewport()->setAutoFillBackground(false);
    m_tiles = new NavTiles(m_area);
    m_area->setWidget(m_tiles);
    layout->addWidget(m_area, 1);
    connect(m_tiles, &NavTiles::open_requested, this, &NavHome::open_requested);
    connect(m_tiles, &NavTiles::context_requested, this, &NavHome::_tile_menu);
    rebuild();
}

void NavHome::set_most_opened(const QList<BookmarkRow>& rows)
{
    const bool same = rows.size() == m_most_opened.size() &&
                      std::equal(rows.cbegin(), rows.cend(), m_most_opened.cbegin(),
                                 [](const BookmarkRow& a, const BookmarkRow& b) { return a.same_tile(b); });
    if (same)
        return;
    m_most_opened = rows;
    rebuild();
}

void NavHome::rebuild()
{
    QList<NavTiles::Section> sections;
    if (!m_most_opened.isEmpty()) {
        NavTiles::Section mine{MOST_OPENED_TITLE, {}};
        for (const BookmarkRow& row : m_most_opened)
            mine.tiles.append({row.title.isEmpty() ? row.url : row.title, row.url, row.id});
        sections.append(mine);
    }
    for (const NavSite& site : builtin_nav_sites()) {
        if (sections.isEmpty() || sections.last().title != site.group)
            sections.append({site.group, {}});
        sections.last().tiles.append({site.name, site.url, std::nullopt});
    }
    m_tiles->set_sections(std::move(sections));
}

void NavHome::set_fallback_note(bool shown) { m_note->setVisible(shown); }

bool NavHome::fallback_note_shown() const { return !m_note->isHidden(); }

void NavHome::set_engine(const QString& name) { m_engine->setCurrentIndex(std::max(0, m_engine->findText(name))); }

QString NavHome::_search_address() const
{
    const QList<SearchEngine>& engines = search_engines();
    const int index = std::clamp(m_engine->currentIndex(), 0, static_cast<int>(engines.size()) - 1);
    return search_url(engines.at(index), m_field->text());
}

void NavHome::_search()
{
    const QString address = _search_address();
    if (!address.isEmpty())
        Q_EMIT open_requested(address, std::nullopt);
}

void NavHome::_tile_menu(const QString& url, const QString& name, std::optional<qint64> bookmark_id,
                         const QPoint& global_pos)
{
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("打开")), &QAction::triggered, this,
            [this, url, bookmark_id]() { Q_EMIT open_requested(url, bookmark_id); });
    connect(menu.addAction(QStringLiteral("添加到分类…")), &QAction::triggered, this,
            [this, url, name]() { Q_EMIT add_requested(url, name); });
    connect(menu.addAction(QStringLiteral("复制网址")), &QAction::triggered, this,
            [url]() { QGuiApplication::clipboard()->setText(url); });
    modal::exec(menu, global_pos);
}

bool NavHome::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_field->clear();
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace linkory
