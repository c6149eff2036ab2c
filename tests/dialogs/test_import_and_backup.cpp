// The import wizard and the backup / restore dialogs, driven as a user would.
#include "core/shell/config.h"
#include "core/store/db.h"
#include "ui/dialogs/data_dialogs.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/import_wizard.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include "support/data_dialogs_probe.h"
#include "support/fake_platform.h"
#include "support/import_wizard_probe.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace linkory;
using test::s;

namespace {

// A Netscape bookmark page with `count` links (the first `folder_links` inside a folder).
QByteArray netscape_page(int count, int folder_links = 0, const QStringList& urls = {})
{
    // The outer list is opened here and closed by the return line. `folder_links` must not exceed
    // `count`: the folder's closing tag is written when `i + 1` reaches it, so a larger number
    // would leave the folder open.
    QByteArray page = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                      "charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    if (folder_links > 0)
        page += "<DT><H3>工作</H3>\n<DL><p>\n";
    for (int i = 0; i < count; ++i) {
        // Addresses given in `urls` take the first places and the rest are made up from the index,
        // so netscape_page(3) holds item0 to item2. The titles come from the index either way.
        const QString url = i < urls.size() ? urls.at(i) : s("https://item%1.example/").arg(i);
        page += "<DT><A HREF=\"" + url.toUtf8() + "\" ADD_DATE=\"1\">网址 " + QByteArray::number(i) + "</A>\n";
        // Closes the folder right after its last link. With `count` 2 and `folder_links` 1, item 0
        // lies inside the folder and item 1 follows it at the top level; with 0 the test fails for
        // each link, since `i + 1` starts at 1.
        if (i + 1 == folder_links)
            page += "</DL><p>\n";
    }
    return page + "</DL><p>\n";
}

// An import wizard that already has its bookmark file chosen, with the store and the folder it
// works on. Members are destroyed in reverse order, so the wizard goes before the folder and the
// database it was built on; keep it declared after them.
struct Wizard {
    test::TempDatabase db;
    QTemporaryDir dir;
    std::unique_ptr<ImportWizard> wizard;
    qint64 target = 0;

    // Leaves the wizard on its first page, not started. Tests can therefore still change the
    // store, as the duplicates test does, before they call start().
    explicit Wizard(const QByteArray& page)
    {
        target = db->add_category(s("目标"));
        const QString path = dir.filePath(s("bookmarks.html"));
        test::write_file(path, page);
        wizard = std::make_unique<ImportWizard>(*db, QList<Browser>());
        // Answers the file picker by its title, and a picker with another title gets an empty
        // path. The path is captured by value, so the handler doesn't depend on this constructor's
        // local.
        modal::set_file_handler([path](const QString& title) {
            return title == QStringLiteral("选择书签文件") ? path : QString();
        });
        ImportWizardProbe::choose_file(*wizard);
        // The handler is shared by the whole process, so it is taken away as soon as the file is
        // chosen and can't answer a later picker.
        modal::set_file_handler({});
    }
    bool start() { return ImportWizardProbe::start(*wizard); }
    void select(qint64 category) { QVERIFY(wizard->select_category(category)); }
    // Counts rows in the store and not the wizard's own tally, so the tests compare what was saved
    // with what the wizard reports.
    int count_in(qint64 category) { return static_cast<int>(db->list_bookmark_rows(category).size()); }
};

// Text of the newest message box, or a null string when none was shown. Calling last() on an empty
// list is not allowed, so this guard turns a missing box into a failed comparison instead of a
// crash.
QString finish_text() { return message_box::answered().isEmpty() ? QString() : message_box::answered().last().text; }

} // namespace

// Each private slot is one test, apart from init() and cleanup(), which Qt Test runs around each
// of them. Answers to message boxes are queued before the step that opens them, because the box is
// dealt with inside that step and control returns only afterwards.
class TestImportAndBackup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Tests count the answered boxes from zero, so the list has to be empty when one begins.
    void init() { message_box::clear(); }
    // Runs even when a check has ended a test early, so a handler or an unused answer can't leak
    // into the next test.
    void cleanup()
    {
        modal::set_dialog_handler({});
        modal::set_file_handler({});
        message_box::clear();
    }

    // ---- the wizard's first page ----
    void source_page_without_browsers()
    {
        test::TempDatabase db;
        // The browser's last field is the path of its bookmark data, as the next test shows. Here
        // it is null, so the wizard has nothing to read and offers only its placeholder line.
        ImportWizard wizard(*db, {Browser{s("x"), s("无文件"), s("chromium"), s("/x"), QString()}});
        QCOMPARE(wizard.windowTitle(), s("导入网址"));
        QCOMPARE(wizard.browser_box()->count(), 1);
        QCOMPARE(wizard.browser_box()->itemText(0), s("（未检测到可读取的浏览器）"));
        QVERIFY(!wizard.browser_box()->isEnabled());
        QVERIFY(!wizard.browser_radio()->isEnabled());
        // The disabled source is not the selected one: the file source is.
        QVERIFY(!wizard.browser_radio()->isChecked());
        QVERIFY(wizard.file_radio()->isChecked());
        // Being disabled stops the user but not setChecked(), so this reaches the check that start
        // makes for itself.
        wizard.browser_radio()->setChecked(true); // as a stale choice could be
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(!ImportWizardProbe::start(wizard));
        QCOMPARE(finish_text(), s("没有可用的浏览器收藏夹。"));
        // Switches to the file source with no file chosen, which must be refused with its own
        // message and not the browser one.
        wizard.file_radio()->setChecked(true);
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(!ImportWizardProbe::start(wizard));
        QCOMPARE(finish_text(), s("请先选择要导入的文件。"));
        QCOMPARE(wizard.pages()->currentIndex(), 0);
    }

    void unreadable_and_empty_sources_stay_on_the_first_page()
    {
        // A page that can be read but holds no links, which is a different refusal from data that
        // can't be parsed.
        Wizard empty(QByteArray("<html><body>no links</body></html>"));
        // Only the end of the label is compared, because the temporary folder has a different name
        // on each run.
        QCOMPARE(empty.wizard->file_label()->text().endsWith(s("bookmarks.html")), true);
        QVERIFY(empty.wizard->file_radio()->isChecked());
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(!empty.start());
        QCOMPARE(finish_text(), s("没有读到可导入的网址。"));

        test::TempDatabase db;
        QTemporaryDir dir;
        // The file exists, so the browser is offered; its content is broken JSON, so the failure
        // comes at the reading step. No radio button is touched below: the read error shows that
        // the browser source was the one in use.
        test::write_file(dir.filePath(s("Bookmarks")), "{not json");
        ImportWizard wizard(*db, {Browser{s("c"), s("Chrome"), s("chromium"), s("/c"), dir.filePath(s("Bookmarks"))}});
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(!ImportWizardProbe::start(wizard));
        QCOMPARE(message_box::answered().last().title, s("读取失败"));
        // Only the fixed start is compared; what follows is the reader's own account of the error.
        QVERIFY(finish_text().startsWith(s("无法读取收藏夹数据：\n")));
    }

    // ---- the wizard's second page ----
    void single_item()
    {
        Wizard w(netscape_page(1));
        // The spy has to be connected before the import, since the signal comes during the call
        // that handles the last item.
        QSignalSpy finished(w.wizard.get(), &ImportWizard::finished_import);
        QVERIFY(w.start());
        QCOMPARE(w.wizard->progress_label()->text(), s("第 1 / 1 条"));
        QCOMPARE(w.wizard->title_label()->text(), s("网址 0"));
        QCOMPARE(w.wizard->url_label()->text(), s("https://item0.example/"));
        // The only link lies outside a folder, so the line has no folder part; compare
        // new_category_and_selection().
        QCOMPARE(w.wizard->status_label()->text(), s("已导入 0 条"));
        w.select(w.target);
        message_box::set_next_answer(QMessageBox::Ok);
        // This is the last item, so one call stores it, shows the closing box, sends the signal
        // and accepts the dialog.
        ImportWizardProbe::import_current(*w.wizard);
        QCOMPARE(finish_text(), s("本次共导入 1 个网址。"));
        QCOMPARE(message_box::answered().last().title, s("导入完成"));
        QCOMPARE(finished.count(), 1);
        // The signal's first argument is the number of addresses imported.
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        QCOMPARE(w.wizard->result(), int(QDialog::Accepted));
        QCOMPARE(w.count_in(w.target), 1);
    }

    void skipping_everything_still_finishes()
    {
        Wizard w(netscape_page(3));
        QVERIFY(w.start());
        // Two of the three skips open no box, so an answer is queued only before the third, which
        // ends the import.
        ImportWizardProbe::skip_current(*w.wizard);
        ImportWizardProbe::skip_current(*w.wizard);
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::skip_current(*w.wizard);
        QCOMPARE(finish_text(), s("本次共导入 0 个网址。"));
        QCOMPARE(w.wizard->result(), int(QDialog::Accepted));
    }

    void the_rest_in_one_go()
    {
        Wizard w(netscape_page(10));
        QVERIFY(w.start());
        w.select(w.target);
        ImportWizardProbe::skip_current(*w.wizard);
        ImportWizardProbe::skip_current(*w.wizard);
        QCOMPARE(w.wizard->progress_label()->text(), s("第 3 / 10 条"));
        // With this box ticked, one import call handles the current item and those after it. Two
        // of ten were skipped, so items 3 to 10 are stored, which makes 8.
        w.wizard->rest_box()->setChecked(true);
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_current(*w.wizard);
        QCOMPARE(w.count_in(w.target), 8);
        QCOMPARE(finish_text(), s("本次共导入 8 个网址。"));
    }

    void duplicates_ask_and_remember()
    {
        // Items 0 and 1 exist already; items 2 and 3 hold the same new address.
        const QStringList urls = {s("https://old1.example/"), s("https://old2.example/"), s("https://same.example/"),
                                  s("https://same.example/")};
        Wizard w(netscape_page(4, 0, urls));
        // The existing copies lie in another category than the target. The wizard must look
        // through the whole store to find them, and the count in the target stays free of them.
        const qint64 other = w.db->add_category(s("旧"));
        w.db->add_bookmark(other, QString(), urls.at(0));
        w.db->add_bookmark(other, QString(), urls.at(1));
        QVERIFY(w.start());
        w.select(w.target);
        // This answer skips old1 itself and also becomes the standing answer for later duplicates
        // in this wizard.
        message_box::set_next_answer(QMessageBox::NoToAll); // "全部跳过"
        ImportWizardProbe::import_current(*w.wizard);
        QCOMPARE(message_box::answered().size(), 1);
        QCOMPARE(message_box::answered().at(0).title, s("网址已存在"));
        QCOMPARE(message_box::answered().at(0).text, s("这个网址已经在收藏里了：\nhttps://old1.example/\n\n仍要再添加一条吗？"));
        ImportWizardProbe::import_current(*w.wizard); // old2: skipped without a question
        QCOMPARE(message_box::answered().size(), 1);
        ImportWizardProbe::import_current(*w.wizard); // the first "same": new, added despite "全部跳过" (it is no duplicate)
        // The fourth item is the last, so the closing box needs an answer. In all, old1 and old2
        // were skipped, the first "same" was stored and the second skipped, which leaves 1.
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_current(*w.wizard); // the second "same": now exists, skipped by the standing answer
        QCOMPARE(w.count_in(w.target), 1);
        QCOMPARE(finish_text(), s("本次共导入 1 个网址。"));

        // Asked once per address while no standing answer is given.
        Wizard again(netscape_page(2, 0, {s("https://dup.example/"), s("https://dup.example/")}));
        // This wizard has its own store and its own memory: the address is unknown at first, and
        // the standing answer given to the earlier wizard doesn't apply.
        QVERIFY(again.start());
        again.select(again.target);
        ImportWizardProbe::import_current(*again.wizard); // new: no question
        // The two boxes are the earlier wizard's question and its closing box; storing a new
        // address added none.
        QVERIFY(message_box::answered().size() == 2);
        // The next call opens two boxes, the question and then the closing box, so two answers
        // must be waiting.
        message_box::set_next_answer(QMessageBox::Ok);     // "添加"
        message_box::set_next_answer(QMessageBox::Ok);     // the finish box
        ImportWizardProbe::import_current(*again.wizard);
        // Index 2 is the third box of the test, the question about the second copy; the closing
        // box comes after it.
        QCOMPARE(message_box::answered().at(2).title, s("网址已存在"));
        QCOMPARE(again.count_in(again.target), 2);
    }

    // Every row of the category list is padded alike, the selected one and the rest:
    // their text starts the same distance from the row's left edge.
    void category_rows_are_padded_alike()
    {
        Wizard w(netscape_page(2, 1));
        QVERIFY(w.start());
        QListWidget* list = w.wizard->category_list();
        QVERIFY(list->count() >= 2);
        // Row positions and colours are read from a picture of the list, so the window has to be
        // on the screen and laid out first.
        w.wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.wizard.get()));
        list->setCurrentRow(0);
        // One fixed pixel format lets whole colours be compared with a plain inequality.
        const QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = image.devicePixelRatio();
        // Finds where a row's text starts: it scans the columns from the left until one holds a
        // pixel unlike the background, and returns that distance in logical pixels.
        const auto text_start = [&](int row) {
            const QRect r = list->visualItemRect(list->item(row));
            const int y0 = static_cast<int>(r.top() * ratio), y1 = static_cast<int>(r.bottom() * ratio);
            // The background is sampled in each row by itself, just inside its corner, so the fill
            // of the selected row isn't taken for text.
            const QRgb background = image.pixel(static_cast<int>(r.left() * ratio) + 1, y0 + 1);
            for (int x = static_cast<int>(r.left() * ratio); x < static_cast<int>(r.right() * ratio); ++x) {
                for (int y = y0; y <= y1; ++y) {
                    if (image.pixel(x, y) != background)
                        return (x - r.left() * ratio) / ratio;
                }
            }
            // No text was found. The value is below 8, so the check on the padding fails and
            // prints it.
            return -1.0;
        };
        const qreal selected = text_start(0);
        const qreal other = text_start(1);
        QVERIFY2(selected >= 8 && other >= 8, qPrintable(s("%1 %2").arg(selected).arg(other)));
        // One logical pixel of slack, because the two rows hold different text and the ink of
        // their first characters need not start at the same spot.
        QVERIFY2(std::abs(selected - other) <= 1, qPrintable(s("%1 %2").arg(selected).arg(other)));
        // And every row is as tall as its padding asks.
        QCOMPARE(list->visualItemRect(list->item(1)).height(), list->visualItemRect(list->item(0)).height());
        QVERIFY(list->visualItemRect(list->item(1)).height() >= list->fontMetrics().height() + 12);
    }

    void new_category_and_selection()
    {
        Wizard w(netscape_page(2, 1));
        QVERIFY(w.start());
        QCOMPARE(w.wizard->status_label()->text(), s("已导入 0 条    文件夹：工作"));
        // Stands in for the user in the category dialog: it types the name and accepts.
        modal::set_dialog_handler([](QDialog& dialog) {
            qobject_cast<CategoryDialog*>(&dialog)->name_edit()->setText(s("新的"));
            return int(QDialog::Accepted);
        });
        ImportWizardProbe::new_category(*w.wizard);
        // The new category is selected at once with a count of 0, so the import below needs no
        // select() call.
        QCOMPARE(w.wizard->category_list()->currentItem()->text(), s("新的（0）"));
        ImportWizardProbe::import_current(*w.wizard);
        QVERIFY(w.wizard->status_label()->text().startsWith(s("已导入 1 条")));
        // The count beside the category follows the import, the selection stays.
        QCOMPARE(w.wizard->category_list()->currentItem()->text(), s("新的（1）"));
        QVERIFY(w.wizard->category_list()->currentItem()->isSelected());
        // clearSelection() leaves the current item in place, so the refusal below shows that the
        // wizard goes by the selection and not by the current row.
        w.wizard->category_list()->clearSelection();
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_current(*w.wizard);
        QCOMPARE(finish_text(), s("请先在下面选择一个分类。"));
        // The index counts from 0: item 0 was imported, and the refused import leaves the wizard
        // on item 1.
        QCOMPARE(w.wizard->index(), 1); // still on the item
    }

    // ---- backup ----
    void export_checks_its_pass_phrases()
    {
        test::TempDatabase db;
        ExportDialog dialog(*db);
        QVERIFY(!dialog.copy_button()->isEnabled());
        QVERIFY(!dialog.save_button()->isEnabled());
        // Notepad is Windows'; elsewhere the desktop's text editor opens the file.
#ifdef Q_OS_WIN
        QCOMPARE(dialog.save_button()->text(), s("保存到记事本并打开"));
#else
        QCOMPARE(dialog.save_button()->text(), s("保存为文本文件并打开"));
#endif
        // Only the confirmation is filled. The missing pass phrase must be reported first,
        // although the two fields also differ.
        dialog.confirm_edit()->setText(s("abc"));
        message_box::set_next_answer(QMessageBox::Ok);
        ExportDialogProbe::generate(dialog);
        QCOMPARE(finish_text(), s("请先设置备份口令。"));
        dialog.pass_edit()->setText(s("abd"));
        message_box::set_next_answer(QMessageBox::Ok);
        ExportDialogProbe::generate(dialog);
        QCOMPARE(finish_text(), s("两次输入的口令不一致。"));
        QVERIFY(dialog.backup_string().isEmpty());
    }

    void backup_and_restore_round_trip()
    {
        test::TempDatabase source;
        // The category has a password of its own. The restore below is given only the backup's
        // pass phrase, so that one alone must be enough.
        const qint64 category = source->add_category(s("银行"), KIND_LOCKED, s("pw"));
        source->add_bookmark(category, s("网银"), s("https://bank.example/"));
        ExportDialog dialog(*source);
        dialog.pass_edit()->setText(s("口令 1"));
        dialog.confirm_edit()->setText(s("口令 1"));
        ExportDialogProbe::generate(dialog);
        const QString first = dialog.backup_string();
        QVERIFY(first.startsWith(s("LKR1:")));
        QCOMPARE(dialog.text_box()->toPlainText(), first);
        QVERIFY(dialog.copy_button()->isEnabled() && dialog.save_button()->isEnabled());
        // The same data and pass phrase must give another string, so something in the encryption
        // has to change from run to run.
        ExportDialogProbe::generate(dialog);
        const QString second = dialog.backup_string();
        QVERIFY(second != first);

        // Saved into a private file that holds exactly the string, and opened.
        test::FakePlatform fake;
        message_box::set_next_answer(QMessageBox::Ok);
        // The fake platform records the request to open the file, so no editor starts during the
        // test.
        const QString path = ExportDialogProbe::save_and_open(dialog);
        QVERIFY(QFileInfo(path).fileName().startsWith(s("linkory_backup_")));
        QCOMPARE(QString::fromUtf8(test::read_file(path)), second);
        QCOMPARE(fake.opened.size(), size_t(1));
        // The box shows the path in the system's own form, with backslashes on Windows, so the
        // expected text is converted the same way.
        QVERIFY(message_box::answered().last().text.contains(QDir::toNativeSeparators(path)));
        // Masks out the two read bits and expects none left: mode 0600 passes, while 0640 would
        // leave the group's bit.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
        QVERIFY(!QFileInfo(path).path().startsWith(s("/tmp/linkory_backup")));
        // The dialog chose the place of this file, and no temporary folder of the test covers it,
        // so it is deleted by hand.
        QFile::remove(path);

        message_box::set_next_answer(QMessageBox::Ok);
        ExportDialogProbe::copy(dialog);
        QCOMPARE(QApplication::clipboard()->text(), second);

        // Both strings restore; blanks and line breaks inside are fine.
        for (const QString& text : {first, second}) {
            test::TempDatabase target;
            // The target already holds the address from the backup. The restore therefore adds the
            // category but no address, and reports 1 skipped.
            target->add_bookmark(target->list_categories().first().id, QString(),
                                 s("https://bank.example/"));
            ImportDataDialog restore(*target);
            QString broken = s("  ") + text;
            // Position 30 counts the two leading blanks, so the break falls before character 28 of
            // the backup string, well past its prefix.
            broken.insert(30, s("\n  "));
            restore.text_box()->setPlainText(broken + s(" \n"));
            restore.pass_edit()->setText(s("口令 1"));
            message_box::set_next_answer(QMessageBox::Ok);
            QVERIFY(ImportDataDialogProbe::restore(restore));
            QCOMPARE(message_box::answered().last().title, s("恢复完成"));
            QCOMPARE(message_box::answered().last().text, s("新增分类 1 个，网址 0 个，常用槽位 0 个。\n跳过已存在的网址 1 条。"));
            QCOMPARE(restore.result(), int(QDialog::Accepted));
        }
    }

    void failed_restores_change_nothing()
    {
        test::TempDatabase source;
        source->add_bookmark(source->list_categories().first().id, s("a"), s("https://a.example/"));
        ExportDialog dialog(*source);
        dialog.pass_edit()->setText(s("right"));
        dialog.confirm_edit()->setText(s("right"));
        ExportDialogProbe::generate(dialog);
        const QString good = dialog.backup_string();

        test::TempDatabase target;
        const qint64 keep = target->add_category(s("保留"));
        target->add_bookmark(keep, s("mine"), s("https://mine.example/"));
        // Taken before the first attempt and compared after four refusals: empty text, a declined
        // question, a wrong pass phrase and a damaged string.
        const auto before = target->export_data()["bookmarks"];
        ImportDataDialog restore(*target);
        // Stays ticked for all the attempts, so each one that passes the first checks is a restore
        // that would delete the old data.
        restore.clear_box()->setChecked(true);

        restore.text_box()->setPlainText(QString());
        // One answer is enough, because an empty text is refused before the question about
        // clearing comes up.
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(!ImportDataDialogProbe::restore(restore));
        QCOMPARE(finish_text(), s("请先粘贴备份字符串。"));

        restore.text_box()->setPlainText(good);
        // The pass phrase is still empty here, so the question comes before it is used.
        message_box::set_next_answer(QMessageBox::No); // the confirmation
        QVERIFY(!ImportDataDialogProbe::restore(restore));
        QCOMPARE(message_box::answered().last().title, s("确认清空"));

        restore.pass_edit()->setText(s("wrong"));
        // Two boxes follow one another: Yes to clearing, then Ok to the failure message.
        message_box::set_next_answer(QMessageBox::Yes);
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(!ImportDataDialogProbe::restore(restore));
        QCOMPARE(message_box::answered().last().title, s("恢复失败"));
        QCOMPARE(finish_text(), s("口令错误，或导入字符串已损坏"));

        QString damaged = good;
        // Swaps one character for a different one: an A becomes B, anything else becomes A.
        // Writing a fixed letter could leave the string as it was.
        damaged[40] = damaged[40] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        restore.text_box()->setPlainText(damaged);
        restore.pass_edit()->setText(s("right"));
        message_box::set_next_answer(QMessageBox::Yes);
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(!ImportDataDialogProbe::restore(restore));
        QCOMPARE(message_box::answered().last().title, s("恢复失败"));
        QVERIFY(restore.result() != int(QDialog::Accepted));
        // Clearing was confirmed in two of the attempts, so equality here means that old data goes
        // only after the string has been decrypted.
        QVERIFY(target->export_data()["bookmarks"] == before);

        // And with the right string, "删除旧网址" replaces everything.
        restore.text_box()->setPlainText(good);
        // The same dialog is used again, so the earlier failures must not have left it unable to
        // restore.
        message_box::set_next_answer(QMessageBox::Yes);
        message_box::set_next_answer(QMessageBox::Ok);
        QVERIFY(ImportDataDialogProbe::restore(restore));
        QVERIFY(!target->url_exists(s("https://mine.example/")));
        QVERIFY(target->url_exists(s("https://a.example/")));
    }
};

// Supplies main() with an application object, which the widgets need. The moc output is included
// below because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestImportAndBackup)
#include "test_import_and_backup.moc"
