#include "ui/panels/category_bar.h"

#include "core/shell/config.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace linkory {

namespace {

const QString BAR_STYLE = QStringLiteral(
    "#categoryBar { background: transparent; }"
    "#categoryBar QPushButton { background: #FFFFFF; color: #2A2A33; border: 1px solid #DCDCE4; border-radius: 6px;"
    " padding: 3px 10px; min-height: 20px; }"
    "#categoryBar QPushButton:hover { background: #EFF3FB; }"
    "#categoryBar QPushButton:checked { background: #E4EDFF; color: #1668DC; font-weight: 600; }");

} // namespace

CategoryBar::CategoryBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("categoryBar"));
    setStyleSheet(BAR_STYLE);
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
    button->setToolTip(tip);
    button->setCheckable(checkable);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    layout()->addWidget(button);
    return button;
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

    QPushButton* home = make_button(QStringLiteral("主页"), QStringLiteral("内嵌导航主页"), true);
    connect(home, &QPushButton::clicked, this, [this]() { Q_EMIT selected(-1); });
    m_buttons.insert(-1, home);

    m_add = make_button(QStringLiteral("+"), QStringLiteral("新建分类"), false);
    connect(m_add, &QPushButton::clicked, this, &CategoryBar::add_clicked);

    for (const Row& category : categories) {
        const qint64 id = category.value(QStringLiteral("id")).toLongLong();
        QPushButton* button =
            make_button(_label(category.value(QStringLiteral("name")).toString()),
                        _tooltip(category.value(QStringLiteral("kind")).toInt(),
                                 category.value(QStringLiteral("bookmark_count")).toLongLong()),
                        true);
        connect(button, &QPushButton::clicked, this, [this, id]() { Q_EMIT selected(id); });
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, [this, id, button](const QPoint& pos) {
            Q_EMIT category_context(id, button->mapToGlobal(pos));
        });
        m_buttons.insert(id, button);
    }
    static_cast<QHBoxLayout*>(layout())->addStretch(1);
    highlight(current_id);
}

void CategoryBar::highlight(qint64 category_id)
{
    m_current = category_id;
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it)
        it.value()->setChecked(it.key() == category_id);
}

} // namespace linkory
