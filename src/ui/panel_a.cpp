/*
 * Offers a choice of browser and opens addresses with it. set_browsers fills the box and the list
 * side by side, selected_browser maps the chosen row back to the list, and open_url turns that
 * choice into a launch plan and carries it out through the platform layer.
 */
#include "panel_a.h"

#include "core/db.h"
#include "core/launcher.h"
#include "notes.h"
#include "platform/platform.h"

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

// Row 0 is the system default, so browser n sits in row n + 1. Refilling the box puts the choice
// back on row 0.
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
    // Row 0 gives -1 and an empty box -2; both mean no particular browser.
    const int index = m_browser_box->currentIndex() - 1;
    if (index < 0 || index >= m_browsers.size())
        return std::nullopt;
    return m_browsers.at(index);
}

void PanelA::reload() {}

void PanelA::set_maximized(bool) {}

void PanelA::open_url(const QString& url, std::optional<qint64> bookmark_id)
{
    // Anything without a scheme could be read as a browser switch ("--foo").
    if (!has_url_scheme(url)) {
        show_note(this, QStringLiteral("网址无效，无法打开"));
        return;
    }
    const std::optional<Browser> browser = selected_browser();
    const bool running = browser && !browser->exe_path.isEmpty() && is_running(browser->exe_path);
    const LaunchPlan plan = plan_launch(browser, url, running);
    platform::Platform& system = platform::current();
    if (plan.use_default_handler) {
        system.open_with_default_handler(url.toStdString());
    } else {
        std::vector<std::string> arguments;
        for (const QString& argument : plan.arguments)
            arguments.push_back(argument.toStdString());
        system.launch(plan.program.toStdString(), arguments);
    }
    // An id of 0 is treated like no id: the address still opens, but no bookmark is marked as
    // opened.
    if (bookmark_id && *bookmark_id != 0)
        m_db.touch_opened(*bookmark_id);
}

} // namespace linkory
