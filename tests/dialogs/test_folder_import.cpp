// Importing by folder: the preview, the category names, locked and hidden
// categories, and one transaction that a cancel or a failure leaves undone.
#include "core/shell/config.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/folder_import_dialog.h"
#include "ui/dialogs/import_run.h"
#include "ui/dialogs/import_wizard.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include "support/import_wizard_probe.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>

using namespace linkory;
using test::s;

namespace {

// A wizard on page 1 with a bookmark file, the category "目标" selected.
struct Wizard {
    // Declared before the wizard, so it is destroyed after it: the wizard works on this database
    // by reference. The same order keeps the folder with the bookmark file in place for the
    // wizard's lifetime.
    test::TempDatabase db;
    QTemporaryDir dir;
    std::unique_ptr<ImportWizard> wizard;
    qint64 target = 0;

    // Goes through the wizard's own steps: choose a file, read it, move to page 1, select the
    // category. The name matters as well as the content, since the Firefox test passes one ending
    // in jsonlz4 for its backup.
    explicit Wizard(const QByteArray& page, const char* name = "bookmarks.html")
    {
        target = db->add_category(s("目标"));
        const QString path = dir.filePath(s(name));
        test::write_file(path, page);
        wizard = std::make_unique<ImportWizard>(*db, QList<Browser>());
        // Answers the file dialog with the prepared path. It is removed right after the choice, so
        // that a later file dialog in a test does not silently get the same answer.
        modal::set_file_handler([path](const QString&) { return path; });
        ImportWizardProbe::choose_file(*wizard);
        modal::set_file_handler({});
        QVERIFY(ImportWizardProbe::start(*wizard));
        QVERIFY(wizard->select_category(target));
    }
    // A missing category gives one marker entry and an empty category gives an empty list, so a
    // test can tell the two apart. isEmpty() on the result therefore also proves that the category
    // exists.
    QStringList titles_in(const QString& category)
    {
        QStringList titles;
        const auto row = db->category_by_name(category);
        if (!row)
            return {s("<missing>")};
        for (const BookmarkRow& bookmark : db->list_bookmark_rows(row->id))
            titles << bookmark.title;
        return titles;
    }
    int categories() { return static_cast<int>(db->list_categories().size()); }
    // Counts across the whole database, whatever the category. A failed query gives -1, which no
    // real count can equal.
    int bookmarks()
    {
        QSqlQuery query(db->connection());
        query.exec(s("SELECT count(*) FROM bookmarks"));
        return query.next() ? query.value(0).toInt() : -1;
    }
};

// The setting belongs to a connection and not to the database file, so it has to be read through
// the same connection the import uses. 0 means automatic checkpoints are off, and -1 means the
// query failed.
int autocheckpoint(const Database& db)
{
    QSqlQuery query(db.connection());
    return query.exec(s("PRAGMA wal_autocheckpoint")) && query.next() ? query.value(0).toInt() : -1;
}

// Answers the folder preview (after `adjust`) and every password prompt.
void answer_preview(std::function<void(FolderImportDialog&)> adjust = {}, std::optional<QString> password = {})
{
    // The handler outlives this function, so it copies both parameters. A callback that captures a
    // test's locals by reference still needs those locals alive during the import. The handler
    // stays until cleanup() or the next call replaces it.
    modal::set_dialog_handler([adjust, password](QDialog& dialog) {
        if (auto* preview = qobject_cast<FolderImportDialog*>(&dialog)) {
            if (adjust)
                adjust(*preview);
            // The result is read back from the dialog after accept() and not assumed to be
            // Accepted.
            preview->accept();
            return preview->result();
        }
        // Every prompt gets the same password, so a category with a different one sees a wrong
        // entry. Without a password the prompt is cancelled.
        if (auto* asking = qobject_cast<PasswordDialog*>(&dialog)) {
            if (!password)
                return int(QDialog::Rejected);
            asking->edit()->setText(*password);
            return int(QDialog::Accepted);
        }
        // Any other dialog is rejected at once, so an unexpected one cannot leave the test waiting
        // for a user.
        return int(QDialog::Rejected);
    });
}

// Reads one column of the top-level rows. In the folder preview column 0 is the name, 1 the number
// of links and 2 the target.
QStringList column(QTreeWidget* tree, int column)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(column);
    return out;
}

// With no box answered this gives an empty string, so a comparison fails cleanly instead of
// calling last() on an empty list.
QString last_text() { return message_box::answered().isEmpty() ? QString() : message_box::answered().last().text; }

// A page with `folders` folders of `per_folder` links each.
QByteArray folders_page(int folders, int per_folder, const char* prefix = "文件夹")
{
    QByteArray page = "<DL><p>\n";
    for (int f = 0; f < folders; ++f) {
        page += "<DT><H3>" + QByteArray(prefix) + " " + QByteArray::number(f) + "</H3>\n<DL><p>\n";
        for (int i = 0; i < per_folder; ++i)
            page += "<DT><A HREF=\"https://f" + QByteArray::number(f) + "-" + QByteArray::number(i) + ".example/\">" +
                    QByteArray::number(i) + "</A>\n";
        page += "</DL><p>\n";
    }
    return page + "</DL><p>\n";
}

} // namespace

class TestFolderImport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The list of answered boxes is global, so leftovers from an earlier test would shift the
    // indexes and counts checked here.
    void init() { message_box::clear(); }
    // Qt Test runs this after a failed test as well. That matters because the handlers may hold
    // references to locals of the test that has just ended.
    void cleanup()
    {
        modal::set_dialog_handler({});
        set_import_slice_hook({});
        message_box::clear();
    }

    // The real Chrome export: every bookmark under the folder the browser showed it in.
    void chrome_export_by_folder()
    {
        Wizard w(test::read_file(test::fixture(s("chrome_export.html"))));
        QStringList names, counts, targets;
        // The columns are copied out while the preview exists and compared after the import. A
        // failing QCOMPARE inside the callback would leave only the callback, not the test.
        answer_preview([&](FolderImportDialog& preview) {
            names = column(preview.tree(), 0);
            counts = column(preview.tree(), 1);
            targets = column(preview.tree(), 2);
        });
        // Answers are queued before the call, because the import shows its closing box before it
        // returns.
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*w.wizard);
        QCOMPARE(names, test::strings({"Social", "书签栏", "News/Tech", "Web Services", "目标", "项目/二期"}));
        // The counts add up to the 9 links in the closing text: 2 + 2 + 1 + 2 + 1 + 1. Of the six
        // rows, the one for links outside any folder goes to the selected category, which leaves 5
        // to create.
        QCOMPARE(counts, test::strings({"2", "2", "1", "2", "1", "1"}));
        QCOMPARE(targets, test::strings({"新建分类", "新建分类", "新建分类", "新建分类", "选中的分类", "新建分类"}));
        QCOMPARE(last_text(), s("本次共导入 9 个网址，新建 5 个分类。已跳过 1 个脚本地址。"));
        QCOMPARE(w.titles_in(s("书签栏")), test::strings({"Outlook", "Flickr"}));
        QCOMPARE(w.titles_in(s("Social")), test::strings({"Facebook", "Twitter"}));
        QCOMPARE(w.titles_in(s("Web Services")), test::strings({"Google", "Yahoo"}));
        QCOMPARE(w.titles_in(s("News/Tech")), test::strings({"Hacker News"}));
        QCOMPARE(w.titles_in(s("项目/二期")), test::strings({"二期文档"}));
        QCOMPARE(w.titles_in(s("目标")), test::strings({"Other bookmark"}));
        QVERIFY(!w.db->category_by_name(s("Cars"))); // an empty folder makes nothing
        QCOMPARE(w.wizard->result(), int(QDialog::Accepted));
    }

    void whole_paths_and_unticked_folders()
    {
        Wizard w(test::read_file(test::fixture(s("chrome_export.html"))));
        QString summary;
        answer_preview([&](FolderImportDialog& preview) {
            preview.whole_path_radio()->setChecked(true);
            preview.tree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked); // Social
            preview.tree()->topLevelItem(4)->setCheckState(0, Qt::Unchecked); // outside any folder
            // Read after both rows are unticked, so it shows that the summary follows the ticks
            // while the preview is open.
            summary = preview.summary_label()->text();
            // Levels are joined with a slash between blanks, while a slash inside a folder's own
            // name stays bare. News/Tech is therefore still recognisable as one level.
            QCOMPARE(preview.name_of(2), s("书签栏 / Web Services / News/Tech"));
            QCOMPARE(preview.name_of(5), s("工作 / 项目/二期"));
        });
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*w.wizard);
        // Unticking Social removes 2 links and the row outside any folder removes 1, so 9 becomes
        // 6. Only Social would have been a new category, so 5 becomes 4.
        QCOMPARE(summary, s("将导入 6 个网址，新建 4 个分类。"));
        QCOMPARE(last_text(), s("本次共导入 6 个网址，新建 4 个分类。已跳过 1 个脚本地址。"));
        QCOMPARE(w.titles_in(s("书签栏 / Web Services")), test::strings({"Google", "Yahoo"}));
        QVERIFY(!w.db->category_by_name(s("书签栏 / Social")));
        // The selected category is still there but got nothing, because its row was unticked. A
        // missing category would give a marker entry and fail here.
        QVERIFY(w.titles_in(s("目标")).isEmpty());
    }

    // A Firefox backup makes no English categories: its top folders have Chinese names.
    void firefox_backup_by_folder()
    {
        Wizard w(test::read_file(test::fixture(s("firefox_backup.jsonlz4"))), "bookmarks-2024-01-01.jsonlz4");
        answer_preview();
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*w.wizard);
        QCOMPARE(last_text(), s("本次共导入 3 个网址，新建 3 个分类。"));
        QCOMPARE(w.titles_in(s("书签菜单")), test::strings({"Mozilla 中文"}));
        QCOMPARE(w.titles_in(s("工作")), test::strings({"周报"}));
        // A bookmark without a title is stored with its address as the title.
        QCOMPARE(w.titles_in(s("书签工具栏")), test::strings({"https://untitled.example/"}));
        for (const char* english : {"menu", "toolbar", "unfiled"})
            QVERIFY(!w.db->category_by_name(s(english)));
    }

    void names_are_trimmed_and_cut()
    {
        const QByteArray long_name(100000, 'x');
        Wizard w("<DL><DT><H3>  新\n闻  </H3><DL><DT><A HREF=\"https://a.example/\">a</A></DL>"
                 "<DT><H3>" + long_name + "</H3><DL><DT><A HREF=\"https://b.example/\">b</A></DL></DL>");
        answer_preview([](FolderImportDialog& preview) {
            // Outer blanks go, and the line break inside the name becomes a single space.
            QCOMPARE(preview.name_of(0), s("新 闻"));
            // The ellipsis counts towards the limit: the name keeps one character less than
            // CATEGORY_NAME_LIMIT, and the ellipsis fills the last place.
            QCOMPARE(preview.name_of(1).size(), CATEGORY_NAME_LIMIT);
            QVERIFY(preview.name_of(1).endsWith(s("…")));
        });
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*w.wizard);
        QCOMPARE(w.titles_in(s("新 闻")), test::strings({"a"}));
        for (const Category& category : w.db->list_categories())
            QVERIFY(category.name.size() <= CATEGORY_NAME_LIMIT);
        // A cut of text that ends in a character outside the BMP never splits it.
        const QString emoji = QString(CATEGORY_NAME_LIMIT - 2, QLatin1Char('a')) + QString::fromUcs4(U"😀😀");
        // Each emoji takes two UTF-16 units, so the text is two units over the limit. Keeping
        // limit - 1 units would end on the first half of the first emoji. The unit just before the
        // ellipsis is at size - 2, which is the one checked.
        QVERIFY(!tidy_category_name(emoji).at(tidy_category_name(emoji).size() - 2).isHighSurrogate());
    }

    void many_new_categories_are_asked_about()
    {
        // One category more than may be created without asking, each with a single link.
        Wizard w(folders_page(NEW_CATEGORIES_WITHOUT_ASKING + 1, 1));
        const int before = w.categories();
        answer_preview();
        message_box::set_next_answer(QMessageBox::No);
        ImportWizardProbe::import_by_folder(*w.wizard);
        QCOMPARE(message_box::answered().last().title, s("新建分类"));
        QCOMPARE(last_text(), s("将新建 %1 个分类。\n\n确定要继续吗？").arg(NEW_CATEGORIES_WITHOUT_ASKING + 1));
        QCOMPARE(w.categories(), before);
        // Answering No leaves the wizard on the same page with nothing created, so the import can
        // be started again from there, as the next lines do.
        QCOMPARE(w.wizard->pages()->currentIndex(), 1);

        // Answers are used in the order they were queued: Yes for the question, Ok for the closing
        // box.
        message_box::set_next_answer(QMessageBox::Yes);
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*w.wizard);
        QCOMPARE(w.categories(), before + NEW_CATEGORIES_WITHOUT_ASKING + 1);

        // A few dozen at most: no question.
        Wizard few(folders_page(NEW_CATEGORIES_WITHOUT_ASKING, 1));
        // Clears the boxes of the first wizard, so the count below covers this import only. The
        // preview handler set above is still active and serves this wizard too.
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*few.wizard);
        // The single box is the closing one; a question about new categories would make it two.
        QCOMPARE(message_box::answered().size(), 1);
    }

    // Folders named like a locked or hidden category fill it only after its password.
    void locked_and_hidden_categories_need_their_password()
    {
        // The blanks around the first folder's name are deliberate: it has to match the existing
        // category after trimming, or the password check would be bypassed by creating a new one.
        const QByteArray page = "<DL><DT><H3> 私密 </H3><DL><DT><A HREF=\"https://s1.example/\">1</A>"
                                "<DT><A HREF=\"https://s2.example/\">2</A></DL>"
                                "<DT><H3>银行</H3><DL><DT><A HREF=\"https://bank.example/\">b</A></DL>"
                                "<DT><H3>公开</H3><DL><DT><A HREF=\"https://open.example/\">o</A></DL></DL>";
        {
            Wizard w(page);
            const qint64 hidden = w.db->add_category(s("私密"), KIND_HIDDEN, s("pw"));
            const qint64 locked = w.db->add_category(s("银行"), KIND_LOCKED, s("pw2"));
            QStringList targets;
            // No password is given, so both prompts are cancelled and both folders skipped. Only
            // the one link of the open folder is imported.
            answer_preview([&](FolderImportDialog& preview) { targets = column(preview.tree(), 2); });
            message_box::set_next_answer(QMessageBox::Ok);
            ImportWizardProbe::import_by_folder(*w.wizard);
            QCOMPARE(targets, test::strings({"已有隐藏分类（需输入密码）", "已有加密分类（需输入密码）", "新建分类"}));
            QCOMPARE(last_text(), s("本次共导入 1 个网址，新建 1 个分类。\n2 个文件夹因没有输入正确的密码而跳过。"));
            QVERIFY(w.db->list_bookmark_rows(hidden).isEmpty());
            QVERIFY(w.db->list_bookmark_rows(locked).isEmpty());
        }
        {
            Wizard w(page);
            const qint64 hidden = w.db->add_category(s("私密"), KIND_HIDDEN, s("pw"));
            w.db->add_category(s("银行"), KIND_LOCKED, s("other"));
            message_box::clear();
            // This password fits the hidden category but not the locked one, so one folder is
            // filled and the other refused in the same import.
            answer_preview({}, s("pw"));
            message_box::set_next_answer(QMessageBox::Ok); // "密码错误" for 银行
            message_box::set_next_answer(QMessageBox::Ok);
            ImportWizardProbe::import_by_folder(*w.wizard);
            QCOMPARE(message_box::answered().at(0).title, s("密码错误"));
            // Two links of the hidden folder and one of the open folder make 3. The only new
            // category is the open one, since the hidden one already existed.
            QCOMPARE(last_text(), s("本次共导入 3 个网址，新建 1 个分类。\n其中 2 个导入了隐藏分类，输入密码后才显示。\n"
                                    "1 个文件夹因没有输入正确的密码而跳过。"));
            QCOMPARE(w.db->list_bookmark_rows(hidden).size(), 2);
        }
    }

    void cancelling_leaves_nothing_behind_data()
    {
        QTest::addColumn<bool>("by_folder");
        QTest::addColumn<int>("slice"); // the slice in which Cancel is pressed
        QTest::newRow("by folder, while checking") << true << 1;
        QTest::newRow("by folder, while writing") << true << 10;
        QTest::newRow("the rest, while writing") << false << 10;
    }

    void cancelling_leaves_nothing_behind()
    {
        QFETCH(bool, by_folder);
        QFETCH(int, slice);
        Wizard w(folders_page(3, 100));
        const int categories = w.categories();
        const int bookmarks = w.bookmarks();
        // 300 links in steps of 50 take six slices for one pass. Slice 1 therefore falls in the
        // checking pass and slice 10 in the writing pass after it. Changing the page size or this
        // limit means choosing the slices in the data table again.
        w.wizard->set_step_limit(50);
        int slices = 0;
        int shown_total = 0;
        // Runs once per slice with the live progress box. Cancelling from here has the same effect
        // as a press on its button between two steps. The counter is compared for equality, so it
        // cancels just once.
        set_import_slice_hook([&](QProgressDialog& progress) {
            shown_total = progress.maximum();
            if (++slices == slice)
                progress.cancel();
        });
        answer_preview();
        message_box::set_next_answer(QMessageBox::Ok);
        if (by_folder) {
            ImportWizardProbe::import_by_folder(*w.wizard);
        } else {
            // With this box ticked, import_current takes the remaining links in one go instead of
            // only the current one. The total of 300 checked below confirms that.
            w.wizard->rest_box()->setChecked(true);
            ImportWizardProbe::import_current(*w.wizard);
        }
        QCOMPARE(shown_total, 300);
        QCOMPARE(message_box::answered().last().title, s("导入已取消"));
        QCOMPARE(w.categories(), categories);
        QCOMPARE(w.bookmarks(), bookmarks);
        // The wizard still points at the first link and stays on its page, so the user can go on
        // as if the import had not been started.
        QCOMPARE(w.wizard->index(), 0);
        QCOMPARE(w.wizard->pages()->currentIndex(), 1);
        // The database is usable afterwards: no transaction was left open.
        w.db->add_category(s("之后"));
        QVERIFY(w.db->category_by_name(s("之后")));
    }

    void a_failure_part_way_rolls_everything_back()
    {
        Wizard w(folders_page(3, 100));
        // The trigger fails on link 50 of the third folder, the 251st of 300, so two full
        // categories and part of a third are already written. RAISE(ABORT) undoes only the failing
        // statement and leaves the transaction open; undoing the rest is up to the import.
        QSqlQuery(w.db->connection())
            .exec(s("CREATE TRIGGER boom BEFORE INSERT ON bookmarks WHEN NEW.url = 'https://f2-50.example/' "
                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        const int categories = w.categories();
        // In steps of 40 the 251st link falls inside a step (241 to 280), so the failure comes in
        // the middle of one, after earlier steps have succeeded.
        w.wizard->set_step_limit(40);
        answer_preview();
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*w.wizard);
        QCOMPARE(message_box::answered().last().title, s("导入失败"));
        QVERIFY(last_text().startsWith(s("导入失败，收藏已恢复到导入前的样子：\n")));
        QVERIFY(last_text().contains(s("disk full")));
        QCOMPARE(w.categories(), categories);
        // The database held no bookmarks before, so anything other than 0 would be a leftover.
        QCOMPARE(w.bookmarks(), 0);
    }

    void automatic_checkpoints_resume_after_an_import_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("done") << s("done");
        QTest::newRow("cancelled") << s("cancelled");
        QTest::newRow("failed") << s("failed");
    }

    // The import's commit does not copy the log into the file on the GUI thread;
    // whatever its end, the connection's own setting is back afterwards, and a
    // finished import reaches the file from the background.
    void automatic_checkpoints_resume_after_an_import()
    {
        QFETCH(QString, ending);
        Wizard w(folders_page(3, 100));
        if (ending == s("failed"))
            QSqlQuery(w.db->connection())
                .exec(s("CREATE TRIGGER boom BEFORE INSERT ON bookmarks WHEN NEW.url = 'https://f2-50.example/' "
                        "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        // 123 is neither 0 nor SQLite's default of 1000. Finding it again afterwards shows that
        // the earlier value was put back and not just a default.
        QSqlQuery(w.db->connection()).exec(s("PRAGMA wal_autocheckpoint = 123"));
        // Size of the main database file alone. Pages that are still in the write-ahead log do not
        // count, which is what makes the comparison at the end meaningful.
        const qint64 file_before = QFileInfo(w.db->path()).size();
        w.wizard->set_step_limit(50);
        // -1 means no sample has been taken yet. It also limits the hook to one sample, and the
        // test fails if the hook never reaches the writing phase.
        int while_writing = -1;
        set_import_slice_hook([&](QProgressDialog& progress) {
            // The first slice that has written some (the last one comes after the end).
            if (!progress.labelText().startsWith(s("正在导入")) || progress.value() == 0 || while_writing >= 0)
                return;
            // Read in the middle of writing, on the import's own connection. Cancelling only after
            // this point makes sure there are written rows to undo.
            while_writing = autocheckpoint(*w.db);
            if (ending == s("cancelled"))
                progress.cancel();
        });
        answer_preview();
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*w.wizard);
        QCOMPARE(while_writing, 0);
        QCOMPARE(autocheckpoint(*w.db), 123);
        QCOMPARE(w.bookmarks(), ending == s("done") ? 300 : 0);
        // The copy into the file runs on the global thread pool. Without waiting, the size could
        // be read too early, and the job could still be running when the temporary database is
        // removed.
        QThreadPool::globalInstance()->waitForDone();
        // The 300 new rows enlarge the file only once the log has been copied into it.
        if (ending == s("done"))
            QVERIFY(QFileInfo(w.db->path()).size() > file_before);
    }

    // Duplicates are asked about before anything is written; Enter means "跳过".
    // One rule for "already stored", whatever the reader left around an address:
    // the address as the store keeps it, compared exactly, and an address this
    // import adds counts as stored from then on.
    void already_stored_is_the_trimmed_address_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<QList<int>>("answers"); // QMessageBox buttons, one per question
        QTest::addColumn<QStringList>("added");
        // What remains when duplicates are skipped: the new address once, plus the two variants
        // that differ from the stored one by a missing slash or a capital letter.
        const QStringList fresh = {s("https://new.example/"), s("https://a.example"), s("https://A.example/")};
        QTest::newRow("skip all") << int(DuplicatePolicy::skip_all) << QList<int>() << fresh;
        // Two questions are expected, one for the stored address and one for the repeat inside the
        // import. In the next row a single NoToAll settles both.
        QTest::newRow("asked, skip each") << int(DuplicatePolicy::ask)
                                          << QList<int>{QMessageBox::Cancel, QMessageBox::Cancel} << fresh;
        QTest::newRow("asked, skip all") << int(DuplicatePolicy::ask) << QList<int>{QMessageBox::NoToAll} << fresh;
        // Keeping everything adds all five links in their original order, still without the blanks
        // around them, and asks nothing.
        QTest::newRow("keep all") << int(DuplicatePolicy::keep_all) << QList<int>()
                                  << QStringList{s("https://a.example/"), s("https://new.example/"),
                                                 s("https://new.example/"), s("https://a.example"),
                                                 s("https://A.example/")};
    }
    void already_stored_is_the_trimmed_address()
    {
        QFETCH(int, policy);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, added);
        test::TempDatabase db;
        // The stored address lives in a different category from the target, so the check has to
        // cover the whole database.
        const qint64 old = db->add_category(s("旧"));
        db->add_bookmark(old, s("已有"), s("https://a.example/"));
        const qint64 target = db->add_category(s("目标"));
        // As a Chromium or JSON reader hands them over: blanks kept around the address.
        const QList<BookmarkItem> items = {
            {s("旧的"), s(" https://a.example/\t"), {}},     // stored, padded
            {s("新的"), s("https://new.example/"), {}},      // new
            {s("再来"), s("\n https://new.example/ "), {}}, // repeated inside the import
            {s("无斜杠"), s("https://a.example"), {}},        // a trailing slash makes another address
            {s("大写"), s("https://A.example/"), {}},        // so does letter case
        };
        // Drives the import directly, without a wizard, starting from the first item and putting
        // everything in the target category.
        BulkImport import(*db, plan_into(items, 0, target), DuplicatePolicy(policy));
        int questions = 0;
        // step() works until it needs an answer, has used up its limit or has ended. A question
        // must be answered before the next step, working simply goes round again, and any other
        // state ends the loop.
        for (;;) {
            const BulkImport::State state = import.step(1000);
            if (state == BulkImport::State::question) {
                // Stops before reading past the prepared answers and reports which address caused
                // the extra question.
                QVERIFY2(questions < answers.size(), qPrintable(import.question_url()));
                message_box::set_next_answer(QMessageBox::StandardButton(answers.at(questions++)));
                import.answer(ask_duplicate(nullptr, import.question_url()));
            } else if (state != BulkImport::State::working) {
                break;
            }
        }
        QCOMPARE(import.state(), BulkImport::State::done);
        // Catches the opposite case too: fewer questions than the row prepared answers for.
        QCOMPARE(questions, answers.size());
        QStringList stored;
        for (const BookmarkRow& row : db->list_bookmark_rows(target))
            stored << row.url;
        QCOMPARE(stored, added);
    }

    void duplicates_are_asked_first_and_enter_skips()
    {
        Wizard w(folders_page(2, 2));
        const qint64 old = w.db->add_category(s("旧"));
        // The first link of the second folder is already stored in another category, so one of the
        // four links in the page is a duplicate.
        w.db->add_bookmark(old, QString(), s("https://f1-0.example/"));
        answer_preview();
        message_box::set_next_answer(QMessageBox::Cancel); // "跳过"
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_by_folder(*w.wizard);
        QCOMPARE(message_box::answered().at(0).title, s("网址已存在"));
        // Over the progress box, already on screen: shown later, that modal box
        // would stand over the question and take every click meant for it.
        QCOMPARE(message_box::answered().at(0).parent_class, s("QProgressDialog"));
        QVERIFY(message_box::answered().at(0).parent_shown);
        // The default button is the one Enter presses, so this pins skipping as the outcome of a
        // hasty key press.
        QCOMPARE(message_box::chosen_defaults().value(0), QMessageBox::Cancel);
        QCOMPARE(last_text(), s("本次共导入 3 个网址，新建 2 个分类。"));
        // Link 0 of this folder was the duplicate, so only the link titled 1 arrives.
        QCOMPARE(w.titles_in(s("文件夹 1")), test::strings({"1"}));
        // The walk one address at a time asks the same question with the same default.
        Wizard one(folders_page(1, 1));
        // Here the duplicate is in the target category itself and is the only link in the page,
        // which is why the closing text reports 0.
        one.db->add_bookmark(one.target, QString(), s("https://f0-0.example/"));
        message_box::clear();
        message_box::set_next_answer(QMessageBox::Cancel);
        message_box::set_next_answer(QMessageBox::Ok);
        ImportWizardProbe::import_current(*one.wizard);
        QCOMPARE(message_box::chosen_defaults().value(0), QMessageBox::Cancel);
        QCOMPARE(last_text(), s("本次共导入 0 个网址。"));
    }

    // The newest automatic backup of a detected Firefox profile is offered as a source.
    void firefox_backup_offered_as_a_source()
    {
        test::TempDatabase db;
        QTemporaryDir profile;
        const QString places = profile.filePath(s("places.sqlite"));
        // The content is no database at all, so the items read below can come only from the backup
        // beside it.
        test::write_file(places, "not read here");
        QVERIFY(QDir(profile.path()).mkdir(s("bookmarkbackups")));
        test::write_file(profile.filePath(s("bookmarkbackups/bookmarks-2024-01-01_3_x.jsonlz4")),
                         test::read_file(test::fixture(s("firefox_backup.jsonlz4"))));
        ImportWizard wizard(*db, {Browser{s("firefox"), s("Mozilla Firefox"), s("firefox"), s("/f"), places}});
        // The backup is the second entry in the box, so index 1 is checked and then selected.
        QCOMPARE(wizard.browser_box()->count(), 2);
        QVERIFY(wizard.browser_box()->itemText(1).startsWith(s("Mozilla Firefox（自动备份 ")));
        wizard.browser_box()->setCurrentIndex(1);
        QVERIFY(ImportWizardProbe::start(wizard));
        QCOMPARE(wizard.items().size(), 3);
        // The path lists the folders from the outside in, and the top one already carries its
        // Chinese name.
        QCOMPARE(wizard.items().at(1).path, test::strings({"书签菜单", "工作"}));
    }
};

// The dialogs are widgets and need a QApplication, which this macro creates before running the
// tests.
QTEST_MAIN(TestFolderImport)
#include "test_folder_import.moc"
