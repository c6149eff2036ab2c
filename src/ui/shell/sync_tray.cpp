#include "ui/shell/sync_tray.h"

#include "core/backup/sync_scheduler.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "ui/shell/guard.h"
#include "ui/shell/literal_text.h"
#include "ui/shell/message_box.h"
#include "ui/window/edge_window.h"

#include <QApplication>

#include <algorithm>
#include <QSystemTrayIcon>

namespace linkory {

namespace {

constexpr int WAIT_MS = 300;
// The tooltip of the Windows tray holds 127 characters.
constexpr int TOOLTIP_CHARS = 120;

bool dialog_open() { return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr; }

} // namespace

SyncTray::SyncTray(WebDavSyncScheduler& scheduler, Database& db, EdgeWindow& window, QSystemTrayIcon* tray,
                   QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_db(db), m_window(window), m_tray(tray)
{
    m_wait.setInterval(WAIT_MS);
    // Failures are shown over the window; the window outlives this object.
    QWidget* over = &m_window;
    connect(&m_wait, &QTimer::timeout, this, guarded(over, [this]() { when_free(); }));
    connect(&m_scheduler, &WebDavSyncScheduler::status_changed, this, guarded(over, [this]() { update_tooltip(); }));
    connect(&m_scheduler, &WebDavSyncScheduler::finished, this,
            guarded(over, [this](const WebDavSyncOutcome& outcome) { on_finished(outcome); }));
    connect(&m_scheduler, &WebDavSyncScheduler::store_changed, this, guarded(over, [this]() {
                m_reload_pending = true;
                when_free();
            }));
    connect(&m_scheduler, &WebDavSyncScheduler::deletions_waiting, this, guarded(over, [this](int count) {
                m_ask_pending = count;
                when_free();
            }));
    update_tooltip();
}

void SyncTray::sync_now()
{
    m_show_result = true;
    m_scheduler.sync_now();
}

void SyncTray::update_tooltip()
{
    QString text = APP_TITLE;
    if (settings::get<bool>(m_db, Setting::WebdavSync))
        text += QLatin1Char('\n') + m_scheduler.status_now();
    // Too long for the tray: the longest line (an error quoting an address) gives way,
    // so that the time of the next try below it stays.
    QStringList lines = text.split(QLatin1Char('\n'));
    while (text.size() > TOOLTIP_CHARS) {
        const auto longest = std::max_element(lines.begin(), lines.end(),
                                              [](const QString& a, const QString& b) { return a.size() < b.size(); });
        const qsizetype over = text.size() - TOOLTIP_CHARS;
        if (longest->size() <= over + 1) {
            text = text.left(TOOLTIP_CHARS - 1) + QChar(0x2026);
            break;
        }
        *longest = longest->left(longest->size() - over - 1) + QChar(0x2026);
        text = lines.join(QLatin1Char('\n'));
    }
    m_tooltip = text;
    if (m_tray)
        m_tray->setToolTip(plain_tooltip(text)); // the last error may quote a server
}

void SyncTray::on_finished(const WebDavSyncOutcome& outcome)
{
    const bool asked = std::exchange(m_show_result, false);
    if (outcome.held_back)
        return; // the question comes instead
    if (!m_tray || !QSystemTrayIcon::supportsMessages())
        return;
    if (asked) {
        m_tray->showMessage(APP_TITLE, outcome.message,
                            outcome.ok ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    } else if (!outcome.ok && !m_failing) {
        m_tray->showMessage(APP_TITLE, outcome.message + QStringLiteral("\n稍后会自动重试。"), QSystemTrayIcon::Warning);
    }
    if (!asked)
        m_failing = !outcome.ok;
}

void SyncTray::when_free()
{
    if (!m_reload_pending && m_ask_pending == 0) {
        m_wait.stop();
        return;
    }
    // A dialog or menu open now keeps what it shows: the change waits for it to close.
    if (dialog_open()) {
        if (!m_wait.isActive())
            m_wait.start();
        return;
    }
    m_wait.stop();
    if (std::exchange(m_reload_pending, false)) {
        m_window.refresh_all();
        Q_EMIT reloaded();
    }
    if (m_ask_pending == 0)
        return;
    // The question waited: a run under way (the one an answer given meanwhile
    // started) may settle it, and one already settled is not asked again.
    if (m_scheduler.running())
        m_wait.start();
    else if (!m_scheduler.waiting_for_confirmation())
        m_ask_pending = 0;
    else
        ask_about_deletions();
}

void SyncTray::ask_about_deletions()
{
    const int count = std::exchange(m_ask_pending, 0);
    const message_box::Button answer = message_box::question(
        &m_window, QStringLiteral("同步"),
        QStringLiteral("另一台电脑删除了 %1 个网址，是否同步删除？\n\n选“否”时本机的网址不动，同步暂停；"
                       "之后可以从托盘菜单“立即同步”再决定。")
            .arg(count),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        log::info(QStringLiteral("同步：用户确认了另一台电脑的 %1 个删除").arg(count));
        // The user answered: the run that applies it says how it ended.
        m_show_result = true;
        m_scheduler.sync_now(true);
    } else {
        log::info(QStringLiteral("同步：用户没有同意另一台电脑的 %1 个删除，同步暂停").arg(count));
    }
}

} // namespace linkory
