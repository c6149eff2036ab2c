// The settings group "云备份（WebDAV）" and the restore dialog, against Apache
// started on 127.0.0.1 by the test.
#include "core/backup/webdav_backup.h"
#include "core/shell/config.h"
#include "core/shell/secrets.h"
#include "core/store/db.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/webdav_group.h"
#include "ui/dialogs/webdav_restore.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include "support/dav_servers.h"
#include "support/fake_platform.h"
#include "support/settings_dialog_probe.h"
#include "support/test_support.h"
#include "support/webdav_group_probe.h"
#include "support/webdav_restore_probe.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTimeZone>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

using namespace linkory;
using test::s;

namespace {

QString last_shown()
{
    const QList<message_box::Shown>& shown = message_box::answered();
    return shown.isEmpty() ? QString() : shown.last().title + s(" / ") + shown.last().text;
}

} // namespace

class TestWebDavDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DavServer> m_apache;
    QString m_missing;

private Q_SLOTS:
    void initTestCase() { m_apache = test::DavServer::start(test::DavServer::Kind::Apache, &m_missing); }

    void cleanup()
    {
        message_box::clear();
        modal::set_dialog_handler({});
    }

    void saving_seals_both_secrets_and_asks_before_plain_http_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("answer"); // to the plain-http question; 0 = no question expected
        QTest::addColumn<bool>("saved");
        QTest::newRow("https") << s("https://dav.example.com/备份/") << 0 << true;
        QTest::newRow("http on this machine") << s("http://127.0.0.1:8080/d/") << 0 << true;
        QTest::newRow("http elsewhere, accepted") << s("http://nas.example.lan/dav/") << int(QMessageBox::Yes) << true;
        QTest::newRow("http elsewhere, refused") << s("http://nas.example.lan/dav/") << int(QMessageBox::No) << false;
        QTest::newRow("not an address") << s("nas/dav") << 0 << false;
    }

    void saving_seals_both_secrets_and_asks_before_plain_http()
    {
        QFETCH(QString, url);
        QFETCH(int, answer);
        QFETCH(bool, saved);
        test::FakePlatform fake;
        test::TempDatabase db;
        {
            SettingsDialog dialog(*db);
            WebDavGroup* group = dialog.webdav_group();
            QCOMPARE(group->title(), s("云备份（WebDAV）"));
            QCOMPARE(group->keep_box()->value(), 30);
            group->url_edit()->setText(url);
            group->user_edit()->setText(s(" me "));
            group->password_edit()->setText(s("dav-pass"));
            group->passphrase_edit()->setText(s("口令 phrase"));
            group->keep_box()->setValue(7);
            if (answer)
                message_box::set_next_answer(static_cast<QMessageBox::StandardButton>(answer));
            else
                message_box::set_next_answer(QMessageBox::Ok); // for a refusal's warning
            QCOMPARE(SettingsDialogProbe::save(dialog), saved);
            if (answer)
                QVERIFY2(last_shown().contains(s("明文")), qPrintable(last_shown()));
        }
        if (!saved) {
            QCOMPARE(db->get_setting(s("webdav_url")), QString());
            QCOMPARE(db->get_setting(s("webdav_passphrase")), QString());
            return;
        }
        QCOMPARE(db->get_setting(s("webdav_url")), url);
        QCOMPARE(db->get_setting(s("webdav_user")), s("me"));
        QCOMPARE(db->get_setting(s("webdav_keep")), s("7"));
        const QString sealed = db->get_setting(s("webdav_passphrase"));
        QVERIFY((!sealed.isEmpty() && !sealed.contains(s("phrase"))) || sealed.startsWith(s("fake:")));
        QCOMPARE(unprotect_secret(sealed).value_or(QString()), s("口令 phrase"));
        const WebDavSettings read = read_webdav_settings(*db);
        QCOMPARE(read.passphrase, s("口令 phrase"));
        QCOMPARE(read.password, s("dav-pass"));
        QCOMPARE(read.keep, 7);
        SettingsDialog shown(*db);
        QCOMPARE(shown.webdav_group()->passphrase_edit()->text(), s("口令 phrase"));
        QCOMPARE(shown.webdav_group()->keep_box()->value(), 7);
    }

    void the_sync_choice_is_stored_and_shows_the_last_sync()
    {
        test::FakePlatform fake;
        test::TempDatabase db;
        {
            SettingsDialog dialog(*db);
            WebDavGroup* group = dialog.webdav_group();
            QCOMPARE(group->sync_box()->text(), s("在多台电脑之间同步书签"));
            QVERIFY(!group->sync_box()->isChecked());
            QVERIFY(group->sync_status_label()->isHidden());
            // Without a pass phrase there is nothing to encrypt the state with: refused, nothing stored.
            group->url_edit()->setText(s("https://dav.example.com/书签/"));
            group->sync_box()->setChecked(true);
            message_box::set_next_answer(QMessageBox::Ok);
            QVERIFY(!SettingsDialogProbe::save(dialog));
            QVERIFY2(last_shown().contains(s("备份口令")), qPrintable(last_shown()));
            QCOMPARE(db->get_setting(s("webdav_sync")), QString());
            group->passphrase_edit()->setText(s("口令"));
            QVERIFY(SettingsDialogProbe::save(dialog));
        }
        QCOMPARE(db->get_setting(s("webdav_sync")), s("1"));
        db->set_setting(s("webdav_sync_last"), s("2026-12-18T02:30:00Z"));
        db->set_setting(s("webdav_sync_error"), s("同步失败：WebDAV 服务器的回答是 HTTP 500：<b>x</b>"));
        SettingsDialog shown(*db);
        QVERIFY(shown.webdav_group()->sync_box()->isChecked());
        QLabel* status = shown.webdav_group()->sync_status_label();
        QVERIFY(!status->isHidden());
        QCOMPARE(status->textFormat(), Qt::PlainText);
        const QString when = QDateTime(QDate(2026, 12, 18), QTime(2, 30), Qt::UTC)
                                 .toLocalTime()
                                 .toString(s("yyyy-MM-dd HH:mm"));
        QCOMPARE(status->text(), s("上次同步：%1\n上次错误：同步失败：WebDAV 服务器的回答是 HTTP 500：<b>x</b>").arg(when));
    }

    void testing_a_server_with_its_own_certificate_asks_and_pins_it()
    {
        QString why;
        const std::unique_ptr<test::DavServer> tls = test::DavServer::start(test::DavServer::Kind::ApacheTls, &why);
        QVERIFY2(tls, qPrintable(why));
        test::FakePlatform fake;
        test::TempDatabase db;
        SettingsDialog dialog(*db);
        WebDavGroup* group = dialog.webdav_group();
        QSignalSpy idle(group, &WebDavGroup::idle);
        group->url_edit()->setText(tls->base_url() + s("nas/"));
        group->user_edit()->setText(tls->user);
        group->password_edit()->setText(tls->password);
        const QString fingerprint = webdav_fingerprint_display(tls->certificate_sha256());

        // Not trusted: the user is shown the certificate and says no.
        message_box::set_next_answer(QMessageBox::No);
        WebDavGroupProbe::test(*group);
        QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 30000);
        QVERIFY2(last_shown().contains(fingerprint) && last_shown().contains(s("有效期")), qPrintable(last_shown()));
        QVERIFY2(group->status_label()->text().contains(fingerprint), qPrintable(group->status_label()->text()));
        QCOMPARE(db->get_setting(s("webdav_certificates")), QString());

        // Yes: pinned for this host and port, and the test runs again by itself.
        message_box::set_next_answer(QMessageBox::Yes);
        WebDavGroupProbe::test(*group);
        QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 3, 30000);
        QVERIFY2(group->status_label()->text().contains(s("连接成功")), qPrintable(group->status_label()->text()));
        QCOMPARE(db->get_setting(s("webdav_certificates")),
                 s("127.0.0.1:%1=%2").arg(QUrl(tls->base_url()).port()).arg(QString::fromLatin1(tls->certificate_sha256())));
    }

    void buttons_back_up_and_restore_on_a_real_server()
    {
        QVERIFY2(m_apache, qPrintable(m_missing));
        test::FakePlatform fake;
        test::TempDatabase first;
        const qint64 bank = first->add_category(s("银行"), KIND_LOCKED, s("分类密码"));
        first->add_bookmark(bank, s("网银"), s("https://bank.example/"));
        first->add_bookmark(bank, s("理财"), s("https://money.example/"));
        const QString url = m_apache->base_url() + s("设置 备份/");

        SettingsDialog dialog(*first);
        WebDavGroup* group = dialog.webdav_group();
        QSignalSpy idle(group, &WebDavGroup::idle);
        group->url_edit()->setText(url);
        group->user_edit()->setText(m_apache->user);
        group->password_edit()->setText(m_apache->password);

        WebDavGroupProbe::test(*group);
        QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 30000);
        QVERIFY2(group->status_label()->text().contains(s("连接成功")), qPrintable(group->status_label()->text()));

        WebDavGroupProbe::backup_now(*group);
        QVERIFY(group->status_label()->text().contains(s("请先填写备份口令")));
        QCOMPARE(idle.size(), 1);

        group->passphrase_edit()->setText(s("口令"));
        WebDavGroupProbe::backup_now(*group);
        QVERIFY(group->busy());
        QVERIFY(group->cancel_button()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 2, 30000);
        QVERIFY2(group->status_label()->text().contains(s("备份完成")), qPrintable(group->status_label()->text()));
        QCOMPARE(QDir(m_apache->root() + s("/设置 备份")).entryList(QDir::Files).size(), 1);

        // A second computer: an empty collection, the same folder, account and pass phrase.
        test::TempDatabase second;
        SettingsDialog other(*second);
        WebDavGroup* restore_group = other.webdav_group();
        restore_group->url_edit()->setText(url);
        restore_group->user_edit()->setText(m_apache->user);
        restore_group->password_edit()->setText(m_apache->password);
        restore_group->passphrase_edit()->setText(s("不对的口令"));
        QSignalSpy saved(&other, &SettingsDialog::settings_saved);
        QString listed_status;
        int rows = 0;
        modal::set_dialog_handler([&](QDialog& shown) {
            auto* restore = qobject_cast<WebDavRestoreDialog*>(&shown);
            if (!restore)
                return int(QDialog::Rejected);
            QSignalSpy ended(restore, &WebDavRestoreDialog::idle);
            if (!QTest::qWaitFor([&]() { return ended.size() >= 1; }, 30000))
                return int(QDialog::Rejected);
            listed_status = restore->status_label()->text();
            rows = restore->list()->topLevelItemCount();
            // A wrong pass phrase says so and changes nothing.
            message_box::set_next_answer(QMessageBox::Ok);
            WebDavRestoreDialogProbe::restore(*restore);
            if (!QTest::qWaitFor([&]() { return ended.size() >= 2; }, 30000))
                return int(QDialog::Rejected);
            if (!last_shown().contains(s("口令错误，或导入字符串已损坏")) || second->category_by_name(s("银行")))
                return int(QDialog::Rejected);
            restore->pass_edit()->setText(s("口令"));
            message_box::set_next_answer(QMessageBox::Ok);
            WebDavRestoreDialogProbe::restore(*restore);
            (void)QTest::qWaitFor([&]() { return ended.size() >= 3; }, 30000);
            return restore->result();
        });
        WebDavGroupProbe::restore(*restore_group);
        QCOMPARE(rows, 1);
        QVERIFY2(listed_status.contains(s("共有 1 份备份")), qPrintable(listed_status));
        QVERIFY2(last_shown().contains(s("恢复完成")), qPrintable(last_shown()));
        QVERIFY2(last_shown().contains(s("网址 2 个")), qPrintable(last_shown()));
        QCOMPARE(saved.size(), 1);
        const std::optional<Category> restored = second->category_by_name(s("银行"));
        QVERIFY(restored);
        QVERIFY(second->check_category_password(restored->id, s("分类密码")));
        QCOMPARE(second->list_bookmarks(restored->id).size(), 2);
    }
};

QTEST_MAIN(TestWebDavDialogs)
#include "test_webdav_dialogs.moc"
