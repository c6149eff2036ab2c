#include "ui/panels/category_menu.h"

#include "ui/shell/literal_text.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>

namespace linkory::category_menu {

namespace {

constexpr char FILTER_NAME[] = "categoryFilter";

// Keeps the categories of one menu and puts the entries that match the filter in it.
class Filler : public QObject {
public:
    Filler(QMenu& menu, QList<CategoryEntry> categories, Options options, int limit)
        : QObject(&menu), m_menu(menu), m_categories(std::move(categories)), m_options(std::move(options)),
          m_limit(limit)
    {
    }

    void set_field(QWidgetAction* action, QLineEdit* field)
    {
        m_field_action = action;
        m_field = field;
        field->installEventFilter(this);
    }

    void refill(const QString& filter)
    {
        // An open menu keeps its width while the list under the field changes.
        if (m_menu.isVisible())
            m_menu.setMinimumWidth(std::max(m_menu.minimumWidth(), m_menu.width()));
        QAction* before = nullptr;
        if (!m_block.isEmpty()) {
            const QList<QAction*> all = m_menu.actions();
            before = all.value(all.indexOf(m_block.last()) + 1, nullptr);
            for (QAction* action : std::as_const(m_block)) {
                m_menu.removeAction(action);
                action->deleteLater();
            }
            m_block.clear();
        }
        const QString needle = filter.trimmed();
        qsizetype matched = 0;
        for (const CategoryEntry& category : std::as_const(m_categories)) {
            if (!needle.isEmpty() && !category.name.contains(needle, Qt::CaseInsensitive))
                continue;
            if (++matched > m_limit)
                continue;
            auto* action = new QAction(literal_text(m_options.label ? m_options.label(category) : category.name), &m_menu);
            if (m_options.checked) {
                action->setCheckable(true);
                action->setChecked(category.id == *m_options.checked);
            }
            const qint64 id = category.id;
            connect(action, &QAction::triggered, this, [this, id]() {
                if (m_options.chosen)
                    m_options.chosen(id);
            });
            add(action, before);
        }
        if (matched > m_limit) {
            add(note(QStringLiteral("还有 %1 个分类，输入名称筛选").arg(matched - m_limit)), before);
        } else if (matched == 0 && !needle.isEmpty()) {
            add(note(QStringLiteral("（没有匹配的分类）")), before);
        }
        if (m_menu.isVisible() && m_field_action) {
            // It takes the height of what it now holds.
            QTimer::singleShot(0, this, [this]() {
                m_menu.resize(m_menu.sizeHint());
                if (m_field)
                    m_field->setFocus(Qt::PopupFocusReason);
            });
        }
    }

    // Down or up in the field moves into the entries, where the menu's own keys work.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_field && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                for (QAction* action : std::as_const(m_block)) {
                    if (action->isEnabled()) {
                        m_menu.setFocus(Qt::PopupFocusReason);
                        m_menu.setActiveAction(action);
                        return true;
                    }
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

    // Enter in the field takes the first entry that matches.
    void choose_first()
    {
        for (QAction* action : std::as_const(m_block)) {
            if (!action->isEnabled())
                continue;
            // The menus close first, as after a click: the choice may open a dialog.
            while (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            action->trigger();
            return;
        }
    }

private:
    QAction* note(const QString& text)
    {
        auto* action = new QAction(text, &m_menu);
        action->setEnabled(false);
        return action;
    }

    void add(QAction* action, QAction* before)
    {
        m_menu.insertAction(before, action);
        m_block.append(action);
    }

    QMenu& m_menu;
    QList<CategoryEntry> m_categories;
    Options m_options;
    QList<QAction*> m_block;
    int m_limit;
    QPointer<QWidgetAction> m_field_action;
    QPointer<QLineEdit> m_field;
};

} // namespace

int limit(const QMenu& menu)
{
    // Rows of the menu's look (5 px above and below the text) that the work area holds,
    // less room for the field, a note and what the caller adds around the list.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int height = screen ? screen->availableGeometry().height() : 600;
    const int row = QFontMetrics(menu.font()).height() + 10;
    return std::clamp(height / std::max(row, 1) - 5, 5, LIMIT);
}

void fill(QMenu& menu, QList<CategoryEntry> categories, Options options)
{
    const qsizetype total = categories.size();
    const int most = limit(menu);
    auto* filler = new Filler(menu, std::move(categories), std::move(options), most);
    if (total > most) {
        auto* field_action = new QWidgetAction(&menu);
        auto* box = new QWidget(&menu);
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(8, 4, 8, 4);
        auto* field = new QLineEdit(box);
        field->setObjectName(QLatin1String(FILTER_NAME));
        field->setPlaceholderText(QStringLiteral("筛选分类（共 %1 个）").arg(total));
        field->setClearButtonEnabled(true);
        layout->addWidget(field);
        box->setFocusProxy(field);
        field_action->setDefaultWidget(box);
        filler->set_field(field_action, field);
        menu.addAction(field_action);
        QObject::connect(field, &QLineEdit::textChanged, filler, [filler](const QString& text) { filler->refill(text); });
        QObject::connect(field, &QLineEdit::returnPressed, filler, [filler]() { filler->choose_first(); });
        // Typing goes to the field as soon as the menu is open.
        QPointer<QLineEdit> guarded(field);
        QObject::connect(&menu, &QMenu::aboutToShow, field, [guarded]() {
            QTimer::singleShot(0, guarded, [guarded]() {
                if (guarded)
                    guarded->setFocus(Qt::PopupFocusReason);
            });
        });
    }
    filler->refill(QString());
}

QLineEdit* filter_field(const QMenu& menu) { return menu.findChild<QLineEdit*>(QLatin1String(FILTER_NAME)); }

} // namespace linkory::category_menu
