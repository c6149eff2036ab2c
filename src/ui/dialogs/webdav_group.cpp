/*
 * Edits the WebDAV backup settings and runs a connection test, a backup or a restore with what the
 * fields hold at that moment. load() fills the fields. Saving takes two steps: prepare_save()
 * checks, asks and seals without writing, then store() writes its result. Test and backup use one
 * WebDavSession at a time: set_busy() takes it and locks the buttons, and the outcome callback
 * must reach end_busy() to free them. target_from_fields() builds the target for all three actions
 * and is also run before an address is saved, so the plain-http question lives in one place.
 */
#include "ui/dialogs/webdav_group.h"

#include "core/backup/sync_scheduler.h"
#include "core/backup/webdav_backup.h"
#include "core/shell/log.h"
#include "core/shell/secrets.h"
#include "core/shell/settings.h"
#include "core/store/db.h"
#include "core/store/sync_store.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/webdav_restore.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace linkory {

namespace {


// Accepts ASCII digits only: "15" passes, while "", "-5", "1.5" and full-width digits do not.
// Length is not checked.
bool all_digits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QLineEdit* secret_field(const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// Starts with a space so that it can be appended to a status line: 50 of 200 gives " 25%", 1 of 3
// gives " 33%". An unknown or zero total gives nothing, which also avoids dividing by zero.
QString percent(qint64 done, qint64 total)
{
    return total > 0 ? QStringLiteral(" %1%").arg(done * 100 / total) : QString();
}

} // namespace

WebDavGroup::WebDavGroup(Database& db, QWidget* parent) : QGroupBox(QStringLiteral("云备份（WebDAV）"), parent), m_db(db)
{
    // The fields in a form; the status line and the hint below it in a column of
    // their own, which gives each wrapped text the height it needs at the width it
    // gets (a form row can keep a one-line status over the hint's first lines).
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    outer->addLayout(form);
    m_url = new QLineEdit(this);
    m_url->setPlaceholderText(QStringLiteral("例如 https://dav.example.com/dav/备份/"));
    m_user = new QLineEdit(this);
    m_password = secret_field(QString(), this);
    m_passphrase = secret_field(QStringLiteral("加密备份文件用，服务器看不到；换电脑恢复时要填同一个"), this);
    m_interval = new QLineEdit(this);
    m_interval->setPlaceholderText(QStringLiteral("分钟，0 表示不自动备份"));
    m_keep = new QSpinBox(this);
    const settings::Entry& keep = settings::entry(Setting::WebdavKeep);
    // The range is set before the value, because a spin box clamps a value to the range it has at
    // that moment.
    m_keep->setRange(static_cast<int>(keep.low), static_cast<int>(keep.high));
    m_keep->setSuffix(QStringLiteral(" 份"));
    m_keep->setValue(settings::fallback<int>(Setting::WebdavKeep));
    form->addRow(QStringLiteral("WebDAV 地址"), m_url);
    form->addRow(QStringLiteral("账号"), m_user);
    form->addRow(QStringLiteral("密码"), m_password);
    form->addRow(QStringLiteral("备份口令"), m_passphrase);
    form->addRow(QStringLiteral("自动备份间隔"), with_unit(m_interval, QStringLiteral("分钟")));
    form->addRow(QStringLiteral("保留最近 N 份"), m_keep);
    m_sync = new QCheckBox(QStringLiteral("在多台电脑之间同步书签"), this);
    m_sync->setToolTip(QStringLiteral("每台电脑填同一个地址、账号和备份口令并勾选这一项，书签就会保持一致。"
                                      "这个选项只属于本机。"));
    form->addRow(QString(), m_sync);
    // Plain text: an error can carry a server's or a folder's name.
    m_sync_status = muted_label(QString(), this);
    m_sync_status->setTextFormat(Qt::PlainText);
    m_sync_status->hide();
    form->addRow(QString(), m_sync_status);

    QHBoxLayout* row = action_row(this, this,
                                  {{QStringLiteral("测试连接"), &WebDavGroup::_test},
                                   {QStringLiteral("立即备份"), &WebDavGroup::_backup_now},
                                   {QStringLiteral("从 WebDAV 恢复…"), &WebDavGroup::_restore}});
    // Gathered before 取消 joins the row, so m_actions holds just the buttons that start something
    // and set_busy() can switch them the opposite way to 取消.
    for (int i = 0; i < row->count(); ++i) {
        if (auto* button = qobject_cast<QPushButton*>(row->itemAt(i)->widget()))
            m_actions << button;
    }
    m_cancel_button = new QPushButton(QStringLiteral("取消"), this);
    m_cancel_button->setAutoDefault(false);
    m_cancel_button->setEnabled(false);
    connect(m_cancel_button, &QPushButton::clicked, this, &WebDavGroup::_cancel);
    // Goes in front of the row's last item, not at its end.
    row->insertWidget(row->count() - 1, m_cancel_button);
    form->addRow(QString(), row);

    m_status = muted_label(QString(), this);
    m_status->hide();
    outer->addWidget(m_status);
    outer->addWidget(muted_label(QStringLiteral("地址、账号和自动备份设置保存在本机；密码和备份口令在本机加密保存，只有当前用户能读取。"
                                            "上传到服务器的是用备份口令加密的文件 linkory-日期-时间-电脑名.lkr，服务器看不到内容，"
                                            "也看不到口令。在另一台电脑上填同样的地址、账号和备份口令即可恢复。"),
                                 this));
}

// Defined here, where WebDavSession is a complete type: the unique_ptr member has to delete it,
// and the header only declares the class.
WebDavGroup::~WebDavGroup() = default;

void WebDavGroup::load()
{
    m_url->setText(settings::get<QString>(m_db, Setting::WebdavUrl));
    m_user->setText(settings::get<QString>(m_db, Setting::WebdavUser));
    // Opens a sealed value into its field. One that cannot be opened, for example after the data
    // moved to another Windows user or computer, is logged by its setting's key, without its
    // content, and shown as empty.
    const auto secret = [&](Setting setting, QLineEdit* into) {
        const QString sealed = settings::get<QString>(m_db, setting);
        if (sealed.isEmpty())
            return;
        const std::optional<QString> opened = unprotect_secret(sealed);
        if (!opened)
            log::warning(QStringLiteral("%1 无法在此用户下读取（可能来自其他用户或电脑），按空显示").arg(settings::key(setting)));
        into->setText(opened.value_or(QString()));
    };
    secret(Setting::WebdavPassword, m_password);
    secret(Setting::WebdavPassphrase, m_passphrase);
    // Shown as stored, for the user to correct; only an empty value shows its default.
    const QString interval = settings::stored(m_db, Setting::WebdavIntervalMin);
    m_interval->setText(interval.isEmpty() ? QString::fromLatin1(settings::entry(Setting::WebdavIntervalMin).fallback)
                                           : interval);
    m_keep->setValue(settings::get<int>(m_db, Setting::WebdavKeep));
    m_sync->setChecked(settings::get<bool>(m_db, Setting::WebdavSync));
    show_sync_status();
}

// May be called again with another scheduler, or with null to stop following. The old connection
// is cut first, so the line is not refreshed by two schedulers.
void WebDavGroup::follow(WebDavSyncScheduler* scheduler)
{
    if (m_scheduler)
        disconnect(m_scheduler, nullptr, this, nullptr);
    m_scheduler = scheduler;
    if (scheduler)
        connect(scheduler, &WebDavSyncScheduler::status_changed, this, &WebDavGroup::show_sync_status);
    show_sync_status();
}

void WebDavGroup::show_sync_status()
{
    const bool synced_before = !settings::get<QString>(m_db, Setting::WebdavSyncLast).isEmpty() ||
                               !settings::get<QString>(m_db, Setting::WebdavSyncError).isEmpty();
    // m_scheduler is a QPointer and turns null when the scheduler is destroyed, so the test also
    // covers one that has gone away. The text then comes from the store alone.
    const bool running = m_scheduler && m_scheduler->running();
    m_sync_status->setText(m_scheduler ? m_scheduler->status_now() : WebDavSyncScheduler::status_text(m_db));
    // The line stays hidden until a synchronisation has left a time or an error behind, or one is
    // running now.
    m_sync_status->setVisible(synced_before || running);
}

// Nothing is written here, so returning nothing at any point leaves the stored settings as they
// were. The checks that can refuse a field come before the sealing.
std::optional<WebDavGroup::Stored> WebDavGroup::prepare_save()
{
    Stored values;
    values.interval = m_interval->text().trimmed();
    // An emptied field means the default interval, as in load(); it is not an error and does not
    // mean 0.
    if (values.interval.isEmpty())
        values.interval = QString::fromLatin1(settings::entry(Setting::WebdavIntervalMin).fallback);
    if (!all_digits(values.interval)) {
        message_box::warning(this, QStringLiteral("提示"), QStringLiteral("自动备份间隔要填数字（分钟）。"));
        return std::nullopt;
    }
    values.url = m_url->text().trimmed();
    if (!values.url.isEmpty()) {
        QString error;
        // Checked here first so that a bad address is reported in a box. target_from_fields()
        // would report it in the group's status line instead.
        const std::optional<QUrl> folder = webdav_folder_url(values.url, &error);
        if (!folder) {
            message_box::warning(this, QStringLiteral("提示"), error);
            return std::nullopt;
        }
        // The question comes before the address is stored: automatic backups never ask.
        if (!target_from_fields())
            return std::nullopt;
    }
    values.user = m_user->text().trimmed();
    values.keep = m_keep->value();
    values.sync = m_sync->isChecked();
    // Synchronising needs a place and a key that all the computers share, so the save is refused,
    // not stored with the option silently off.
    if (values.sync && (values.url.isEmpty() || m_passphrase->text().isEmpty())) {
        message_box::warning(this, QStringLiteral("提示"),
                             QStringLiteral("在多台电脑之间同步书签需要 WebDAV 地址和备份口令：请在每台电脑上填同样的地址、账号和备份口令。"));
        return std::nullopt;
    }
    // An empty text stays empty and is not sealed, because load() takes an empty stored value to
    // mean that there is no secret. A failed sealing returns false and ends the whole save.
    const auto seal = [this](const QString& plain, QString* into) {
        if (plain.isEmpty())
            return true;
        const std::optional<QString> sealed = protect_secret(plain);
        if (!sealed) {
            message_box::warning(this, QStringLiteral("提示"),
                                 QStringLiteral("WebDAV 密码或备份口令无法加密保存，请稍后再试（其他设置未保存）。"));
            return false;
        }
        *into = *sealed;
        return true;
    };
    if (!seal(m_password->text(), &values.password) || !seal(m_passphrase->text(), &values.passphrase))
        return std::nullopt;
    // The plain texts are compared, so the answer does not depend on whether sealing the same text
    // twice gives the same result. A stored phrase that cannot be opened counts as empty, so any
    // phrase typed now is a change.
    const QString sealed_before = settings::get<QString>(m_db, Setting::WebdavPassphrase);
    const QString before = sealed_before.isEmpty() ? QString() : unprotect_secret(sealed_before).value_or(QString());
    values.passphrase_changed = before != m_passphrase->text();
    return values;
}

// Takes only what prepare_save() returned: nothing is checked or sealed again here. Being static,
// it works from the values alone and not from the fields, which may have changed since.
void WebDavGroup::store(Database& db, const Stored& values)
{
    settings::set(db, Setting::WebdavUrl, values.url);
    settings::set(db, Setting::WebdavUser, values.user);
    settings::set(db, Setting::WebdavPassword, values.password);
    settings::set(db, Setting::WebdavPassphrase, values.passphrase);
    // Checked to be digits, kept as typed: a number too long to read stays visible to correct.
    settings::store(db, Setting::WebdavIntervalMin, values.interval);
    settings::set(db, Setting::WebdavKeep, values.keep);
    settings::set(db, Setting::WebdavSync, values.sync);
    if (values.passphrase_changed)
        forget_sync_files(db);
}

// Returns nothing either for a bad address, with the reason in the status line, or when the user
// declines plain http, with no further message. Callers just stop.
std::optional<DavTarget> WebDavGroup::target_from_fields()
{
    QString error;
    const std::optional<QUrl> folder = webdav_folder_url(m_url->text(), &error);
    if (!folder) {
        set_status(error, style::Tone::Failure);
        return std::nullopt;
    }
    // Consent is for one exact address and is kept in memory only. After accepting A and then B,
    // going back to A asks again, because m_consented holds the last one; so does changing just
    // the path.
    if (webdav_needs_plain_http_consent(*folder) && *folder != m_consented) {
        const auto answer = message_box::question(
            this, QStringLiteral("未加密的连接"),
            QStringLiteral("地址 %1 用的是 http，不是 https：WebDAV 密码会以明文在网络上传输，别人可能截获。\n\n"
                           "（备份文件本身已用备份口令加密。）确定要使用这个地址吗？")
                .arg(webdav_display(*folder)));
        if (answer != QMessageBox::Yes)
            return std::nullopt;
        m_consented = *folder;
    }
    DavTarget target;
    target.folder = *folder;
    target.user = m_user->text().trimmed();
    target.password = m_password->text();
    target.timeouts = m_timeouts;
    // Read from the store on each call, so a certificate accepted in ask_to_trust() is already
    // known to the test that follows it.
    target.pinned = webdav_parse_pins(settings::get<QString>(m_db, Setting::WebdavCertificates));
    return target;
}

void WebDavGroup::set_status(const QString& text, style::Tone tone)
{
    style::set_status(m_status, text, tone);
    m_status->show();
}

// Call it before starting the operation on m_session, so that the first progress line is not
// missed. It replaces any session held, which is why the callers check busy() first.
void WebDavGroup::set_busy(std::unique_ptr<WebDavSession> session)
{
    m_session = std::move(session);
    for (QPushButton* button : std::as_const(m_actions))
        button->setEnabled(false);
    m_cancel_button->setEnabled(true);
    connect(m_session.get(), &WebDavSession::progress, this, [this](const QString& line) {
        set_status(line, style::Tone::Secondary);
        // The bare line is kept as a property so that each percentage is added to it and not to a
        // text that already ends in one.
        m_status->setProperty("line", line);
    });
    // Transfers of up to 65536 bytes show no percentage. With 50000 of 200000 bytes done, the last
    // line is shown followed by " 25%".
    connect(m_session.get(), &WebDavSession::transferred, this, [this](qint64 done, qint64 total) {
        if (total > 64 * 1024)
            set_status(m_status->property("line").toString() + percent(done, total), style::Tone::Secondary);
    });
}

// release() empties m_session at once, so busy() is false from here on, while the object itself
// lives until the event loop deletes it. idle() comes last, when the buttons work again.
void WebDavGroup::end_busy()
{
    // The session may still be on the stack that called us.
    if (m_session)
        m_session.release()->deleteLater();
    for (QPushButton* button : std::as_const(m_actions))
        button->setEnabled(true);
    m_cancel_button->setEnabled(false);
    Q_EMIT idle();
}

void WebDavGroup::_test()
{
    if (busy())
        return;
    std::optional<DavTarget> target = target_from_fields();
    if (!target)
        return;
    set_busy(std::make_unique<WebDavSession>(*target));
    m_session->test_connection([this](const WebDavOutcome& outcome) {
        set_status(outcome.message, outcome.ok ? style::Tone::Success : style::Tone::Failure);
        end_busy();
        // A failure that carries a fingerprint is one the user can settle by trusting the
        // certificate. end_busy() has to come first, since _test() returns at once while busy. The
        // repeat is queued so that the new session starts after this callback has returned, not
        // inside it.
        if (!outcome.ok && !outcome.certificate.sha256.isEmpty() && ask_to_trust(outcome.certificate))
            QMetaObject::invokeMethod(this, &WebDavGroup::_test, Qt::QueuedConnection);
    });
}

bool WebDavGroup::ask_to_trust(const DavCertificate& certificate)
{
    // A certificate that differs from the one trusted before gets the sterner text, as it may mean
    // another server is answering; an unknown one is common with self-signed certificates. Both
    // texts have one %1, the host and port.
    const QString why = certificate.changed
                            ? QStringLiteral("服务器 %1 出示的证书和之前信任的不一样。如果不是你自己换了服务器的证书，"
                                             "可能有人在冒充这台服务器，请不要信任。")
                            : QStringLiteral("服务器 %1 出示的证书不受系统信任（NAS、家用服务器常用自己生成的证书）。");
    // The two .arg() calls fill separate strings: the first the reason, the second only the
    // literal after the plus sign, where %1 is the certificate text and %2 the host.
    const auto answer = message_box::question(
        this, QStringLiteral("信任这台服务器？"),
        why.arg(certificate.host_port) +
            QStringLiteral("\n\n%1\n\n请核对这个指纹和服务器上显示的是否一致。信任之后，这台服务器（%2）只要出示这个证书就会被接受。"
                           "确定信任吗？")
                .arg(webdav_certificate_text(certificate).replace(QStringLiteral("；"), QStringLiteral("\n")),
                     certificate.host_port));
    if (answer != QMessageBox::Yes)
        return false;
    // Pinned immediately, not with the settings dialog's save, so the trust remains even if the
    // other changes are dropped.
    pin_webdav_certificate(m_db, certificate.host_port, certificate.sha256);
    return true;
}

void WebDavGroup::_backup_now()
{
    if (busy())
        return;
    // Checked before the address, so that the user is not asked about plain http for a backup that
    // cannot start anyway.
    if (m_passphrase->text().isEmpty()) {
        set_status(QStringLiteral("请先填写备份口令。"), style::Tone::Failure);
        m_passphrase->setFocus();
        return;
    }
    std::optional<DavTarget> target = target_from_fields();
    if (!target)
        return;
    WebDavSettings settings;
    // Phrase and count come from the fields, so a backup made now can use values that have not
    // been saved yet.
    settings.passphrase = m_passphrase->text();
    settings.keep = m_keep->value();
    set_busy(std::make_unique<WebDavSession>(*target));
    run_webdav_backup(m_db, settings, *m_session, [this](const WebDavOutcome& outcome) {
        set_status(outcome.message, outcome.ok ? style::Tone::Success : style::Tone::Failure);
        end_busy();
    });
}

// Runs in a dialog of its own and takes no session here, so busy() stays false and idle() is not
// emitted. restored() follows only when the dialog was accepted; closing it otherwise changes
// nothing in this group.
void WebDavGroup::_restore()
{
    if (busy())
        return;
    std::optional<DavTarget> target = target_from_fields();
    if (!target)
        return;
    WebDavRestoreDialog dialog(m_db, *target, m_passphrase->text(), this);
    if (modal::exec(dialog) == QDialog::Accepted) {
        set_status(QStringLiteral("已从 WebDAV 恢复。"), style::Tone::Success);
        Q_EMIT restored();
    }
}

// Only passes the request on. The buttons come back through end_busy() in the operation's outcome
// callback, so the group stays busy until that runs.
void WebDavGroup::_cancel()
{
    if (m_session)
        m_session->cancel();
}

} // namespace linkory
