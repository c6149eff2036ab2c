#include "ui/panels/category_bar.h"

#include "core/shell/config.h"
#include "ui/shell/modal.h"
#include "ui/shell/style.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

namespace linkory {

namespace {

// Pixels the strip moves for one notch of the wheel.
constexpr int WHEEL_STEP = 60;
// A button's whole name and tooltip, kept until the bar is shown and cut to fit.
constexpr char FULL_TEXT[] = "linkoryFullText";
constexpr char TIP[] = "linkoryTip";

} // namespace

CategoryBar::CategoryBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("categoryBar"));
    style::install_when_shown(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QString CategoryBar::_label(const QString& name)
{
    return name == QStringLiteral("默认分类") ? QStringLiteral("默认") : name;
}

QString CategoryBar::_tooltip(int kind, qint64 bookmark_count)
{
    return QStringLiteral("%1 · %2 个网址").arg(kind_name(kind)).arg(bookmark_count);
}

QPushButton* CategoryBar::make_button(const QString& text, const QString& tip, bool checkable)
{
    auto* button = new QPushButton(text, this);
    button->setProperty(FULL_TEXT, text);
    button->setProperty(TIP, tip);
    button->setToolTip(tip);
    button->setCheckable(checkable);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    layout()->addWidget(button);
    return button;
}

void CategoryBar::fit_labels()
{
    m_labels_fitted = true;
    // The checked style sets the text in bold: room for the bold text, so that
    // the current button never cuts its first or last letter.
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        const QString text = button->property(FULL_TEXT).toString();
        const QString tip = button->property(TIP).toString();
        const QString shown = metrics.elidedText(text, Qt::ElideRight, MAX_LABEL_WIDTH);
        button->setText(shown);
        button->setToolTip(shown == text ? tip : text + QLatin1Char('\n') + tip);
        button->setMinimumWidth(metrics.horizontalAdvance(shown) + 2 * 10 + 2 + 4);
    }
}

void CategoryBar::showEvent(QShowEvent* event)
{
    if (!m_labels_fitted)
        fit_labels();
    QWidget::showEvent(event);
}

void CategoryBar::on_clicked(qint64 category_id)
{
    // A checkable button turns itself on when clicked; the panel decides what is
    // current (a locked category first asks for its password).
    highlight(m_current);
    Q_EMIT selected(category_id);
}

void CategoryBar::set_categories(const QList<Row>& categories, qint64 current_id)
{
    // A reload often starts from a click on a button it removes: deferred deletion.
    while (QLayoutItem* item = layout()->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    m_buttons.clear();
    m_entries.clear();

    QPushButton* home = make_button(QStringLiteral("主页"), QStringLiteral("内嵌导航主页"), true);
    connect(home, &QPushButton::clicked, this, [this]() { on_clicked(-1); });
    m_buttons.insert(-1, home);
    m_entries.append({-1, QStringLiteral("主页")});

    m_add = make_button(QStringLiteral("+"), QStringLiteral("新建分类"), false);
    connect(m_add, &QPushButton::clicked, this, &CategoryBar::add_clicked);

    for (const Row& category : categories) {
        const qint64 id = category.value(QStringLiteral("id")).toLongLong();
        const QString label = _label(category.value(QStringLiteral("name")).toString());
        QPushButton* button = make_button(label,
                                          _tooltip(category.value(QStringLiteral("kind")).toInt(),
                                                   category.value(QStringLiteral("bookmark_count")).toLongLong()),
                                          true);
        connect(button, &QPushButton::clicked, this, [this, id]() { on_clicked(id); });
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, [this, id, button](const QPoint& pos) {
            Q_EMIT category_context(id, button->mapToGlobal(pos));
        });
        m_buttons.insert(id, button);
        m_entries.append({id, label});
    }
    static_cast<QHBoxLayout*>(layout())->addStretch(1);
    m_labels_fitted = false;
    if (isVisible())
        fit_labels();
    highlight(current_id);
}

void CategoryBar::highlight(qint64 category_id)
{
    m_current = category_id;
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it)
        it.value()->setChecked(it.key() == category_id);
    Q_EMIT highlighted(category_id);
}

// ---- CategoryStrip ----

CategoryStrip::CategoryStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("categoryStrip"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_area = new QScrollArea(this);
    m_bar = new CategoryBar(m_area);
    m_area->setWidget(m_bar);
    m_area->setWidgetResizable(true);
    m_area->setFrameShape(QFrame::NoFrame);
    // A scroll bar inside the strip would cover the buttons' lower part.
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setFixedHeight(TOOLBAR_H);
    m_area->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_area, 1);

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("categoryMore"));
    m_more->setText(QStringLiteral("更多"));
    m_more->setToolTip(QStringLiteral("全部分类"));
    m_more->setCursor(Qt::PointingHandCursor);
    m_more->setFocusPolicy(Qt::NoFocus);
    m_more->setFixedHeight(28);
    m_more->hide();
    layout->addWidget(m_more);
    connect(m_more, &QToolButton::clicked, this, &CategoryStrip::_show_menu);

    m_area->viewport()->installEventFilter(this);
    m_area->installEventFilter(this);
    m_bar->installEventFilter(this);
    connect(m_bar, &CategoryBar::highlighted, this, [this](qint64 category_id) {
        if (QPushButton* button = m_bar->button(category_id))
            m_area->ensureWidgetVisible(button, 0, 0);
    });
}

bool CategoryStrip::overflows() const { return m_bar->minimumSizeHint().width() > m_area->width(); }

void CategoryStrip::_update_overflow()
{
    // Hidden, there is nothing to decide yet: measuring would load fonts at start.
    if (!isVisible())
        return;
    const bool overflow = overflows();
    if (overflow != m_more->isVisible())
        m_more->setVisible(overflow);
}

void CategoryStrip::fill_menu(QMenu& menu)
{
    for (const CategoryBar::Entry& entry : m_bar->entries()) {
        QAction* action = menu.addAction(entry.name);
        action->setCheckable(true);
        action->setChecked(entry.id == m_bar->current_id());
        const qint64 id = entry.id;
        connect(action, &QAction::triggered, this, [this, id]() { Q_EMIT m_bar->selected(id); });
    }
}

void CategoryStrip::_show_menu()
{
    QMenu menu(this);
    fill_menu(menu);
    modal::exec(menu, m_more->mapToGlobal(QPoint(0, m_more->height())));
}

void CategoryStrip::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _update_overflow();
}

bool CategoryStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area->viewport() && event->type() == QEvent::Wheel) {
        // Up and down move the row sideways: the strip has nothing to scroll vertically.
        auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = m_area->horizontalScrollBar();
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        int delta = 0;
        if (!pixels.isNull())
            delta = pixels.y() != 0 ? pixels.y() : pixels.x();
        else
            delta = (angle.y() != 0 ? angle.y() : angle.x()) * WHEEL_STEP / 120;
        bar->setValue(bar->value() - delta);
        event->accept();
        return true;
    }
    if ((watched == m_area && event->type() == QEvent::Resize) ||
        (watched == m_bar && event->type() == QEvent::LayoutRequest))
        _update_overflow();
    return QWidget::eventFilter(watched, event);
}

} // namespace linkory
