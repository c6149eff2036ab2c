#include "panel_a.h"

#include "core/db.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace linkory {

PanelA::PanelA(Database& db, QWidget* parent) : QWidget(parent), m_db(db)
{
    setObjectName(QStringLiteral("panel_a"));
    auto* layout = new QVBoxLayout(this);
    m_browser_box = new QComboBox(this);
    m_browser_box->setObjectName(QStringLiteral("browser_box"));
    layout->addWidget(m_browser_box);
    layout->addStretch(1);
    set_browsers({});
}

void PanelA::set_browsers(const QList<Browser>& browsers)
{
    m_browsers = browsers;
    m_browser_box->clear();
    m_browser_box->addItem(QStringLiteral("系统默认浏览器"));
    for (const Browser& browser : browsers) {
        m_browser_box->addItem(browser.available() ? browser.name
                                                   : browser.name + QStringLiteral("（未找到程序）"));
    }
}

std::optional<Browser> PanelA::selected_browser() const
{
    const int index = m_browser_box->currentIndex() - 1;
    if (index < 0 || index >= m_browsers.size())
        return std::nullopt;
    return m_browsers.at(index);
}

void PanelA::reload() {}

void PanelA::set_maximized(bool) {}

} // namespace linkory
