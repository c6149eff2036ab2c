// "整理书签…": the same-page tab over a real store, driven as a user would,
// offscreen and without waiting on any modal loop.
#include "core/shell/config.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/tidy_dialog.h"
#include "ui/dialogs/tidy_dialog_same_page.h"
#include "ui/shell/message_box.h"

#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

using namespace linkory;
using test::s;

namespace {

// Each test builds its own store with one open and one locked category. The members depend on
// their order: unlocks is built from *db and, being declared later, is destroyed before it. The
// clock set below captures this, so a Fixture must stay where it was constructed.
struct Fixture {
    test::TempDatabase db;
    qint64 now = 1000;
    CategoryUnlocks unlocks{*db};
    qint64 normal = 0;
    qint64 locked = 0;

    Fixture()
    {
        unlocks.set_clock([this] { return now; });
        // With the timer stopped, time moves only when a test changes now, and an expiry is
        // noticed only when the test calls check().
        unlocks.timer()->stop();
        normal = db->list_categories().first().id;
        locked = db->add_category(s("私密"), KIND_LOCKED, QStringLiteral("pw"));
    }
    qint64 add(qint64 category, const char* title, const char* url) { return *db->add_bookmark(category, s(title), s(url)); }
};

// Each group's title and its rows as "title|ticked".
QStringList shown(const QTreeWidget* tree)
{
    // A group with 甲 ticked and 乙 unticked gives its title, "甲|保留" and "乙|", so one comparison
    // covers the order, the grouping and the ticks.
    QStringList lines;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* top = tree->topLevelItem(g);
        lines << top->text(0);
        for (int i = 0; i < top->childCount(); ++i)
            lines << top->child(i)->text(0) + (top->child(i)->checkState(0) == Qt::Checked ? s("|保留") : s("|"));
    }
    return lines;
}

// The size is tested first because the signal may already have arrived. wait() returns after one
// further emission, so count should be at most one more than the spy has already recorded.
bool wait_finished(QSignalSpy& spy, int count = 1) { return spy.size() >= count || spy.wait(10000); }

} // namespace

class TestTidyDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function, even a failed one, so message box state does not
    // carry over into the next.
    void cleanup() { message_box::clear(); }

    // The groups as found, the oldest of a same page ticked, similar ones not;
    // user text shown literally; what is locked stays out until it is open.
    void shows_groups_and_respects_locks()
    {
        Fixture fx;
        fx.add(fx.normal, "A&B \u202e甲", "https://example.com/a");
        // Host names ignore case and 443 is the https default, so this is the same page as the row
        // above.
        fx.add(fx.normal, "乙", "https://EXAMPLE.com:443/a");
        // An empty fragment makes this the same page too, but its category is locked, so the first
        // search must leave it out.
        fx.add(fx.locked, "锁住的", "https://example.com/a#");
        fx.add(fx.normal, "丙", "https://example.com/b");
        fx.add(fx.normal, "丁", "https://www.example.com/b?utm_source=x");
        TidyDialog* dialog = open_tidy_dialog(*fx.db, fx.unlocks, nullptr);
        // Becomes null once the dialog is deleted, which lets the end of the test check that
        // close() also frees it.
        QPointer<TidyDialog> guard(dialog);
        SamePageTab* tab = dialog->same_page_tab();
        QSignalSpy finished(tab, &SamePageTab::search_finished);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->tabs()->count(), 2);
        // No start() is called here: a dialog opened through open_tidy_dialog has to begin its
        // first search by itself.
        QVERIFY(wait_finished(finished));
        QCOMPARE(shown(tab->tree()), (QStringList{s("同一网页（2 个）"), s("A&B 甲|保留"), s("乙|"),
                                                  s("相似网页：只差跟踪参数或 www.（2 个）"), s("丙|"), s("丁|")}));
        QCOMPARE(tab->status_label()->text(), s("找到 1 组同一网页、1 组相似网页"));
        QVERIFY(tab->merge_button()->isEnabled());

        fx.unlocks.unlock(fx.locked);
        tab->find_button()->click();
        QVERIFY(wait_finished(finished, 2));
        QCOMPARE(tab->tree()->topLevelItem(0)->childCount(), 3);
        // Its time runs out: the groups are found again without it.
        fx.now += fx.unlocks.timeout_secs() + 1;
        // Stands in for the stopped timer. The clock is now one second past the timeout, and
        // nobody clicks the find button, so the third search must come from the lock itself.
        fx.unlocks.check();
        QVERIFY(wait_finished(finished, 3));
        QCOMPARE(tab->tree()->topLevelItem(0)->childCount(), 2);
        dialog->close();
        // Retried because the deletion may need another turn of the event loop.
        QTRY_VERIFY(!guard);
    }

    // "合并" deletes what is not ticked once the user confirms, and keeps the
    // dates and the favourite slot; a group left unticked is not touched.
    void merge_as_ticked()
    {
        Fixture fx;
        const qint64 a = fx.add(fx.normal, "甲", "https://example.com/a");
        const qint64 b = fx.add(fx.normal, "乙", "https://example.com:443/a");
        const qint64 c = fx.add(fx.normal, "丙", "https://example.com/c");
        const qint64 d = fx.add(fx.normal, "丁", "https://example.com/c?from=feed");
        // The favourite is 乙, the row the merge will delete, so its slot has to pass to 甲.
        QVERIFY(fx.db->add_favorite(b));
        TidyDialog dialog(*fx.db, fx.unlocks);
        SamePageTab* tab = dialog.same_page_tab();
        QSignalSpy finished(tab, &SamePageTab::search_finished);
        QSignalSpy changed(&dialog, &TidyDialog::data_changed);
        // This dialog is constructed directly, so the test starts the search, after the spy is
        // attached.
        tab->start();
        QVERIFY(wait_finished(finished));
        QCOMPARE(tab->tree()->topLevelItemCount(), 2);

        // Declined: nothing happens.
        message_box::set_next_answer(QMessageBox::No);
        // click() runs its handler before returning, so the answer must be set beforehand.
        tab->merge_button()->click();
        QVERIFY(fx.db->get_bookmark(b));
        message_box::set_next_answer(QMessageBox::Yes);
        tab->merge_button()->click();
        // Only 甲 and 乙 count: one group, one unticked row. The group of 丙 and 丁 has no tick and is
        // left out of both numbers.
        QCOMPARE(message_box::answered().last().text, s("合并 1 组，删除其中未勾选的 1 个网址？"));
        QVERIFY(!fx.db->get_bookmark(b));
        QCOMPARE(fx.db->favorite_ids(), QList<qint64>{a});
        QVERIFY(fx.db->get_bookmark(c));
        QVERIFY(fx.db->get_bookmark(d));
        // Exactly one, so the declined attempt did not report a change.
        QCOMPARE(changed.size(), 1);
        QVERIFY(wait_finished(finished, 2)); // found again after the merge
        QCOMPARE(tab->status_label()->text(), s("已合并 1 组，删除了 1 个网址。 找到 0 组同一网页、1 组相似网页"));
        QCOMPARE(shown(dialog.same_page_tab()->tree()),
                 (QStringList{s("相似网页：只差跟踪参数或 www.（2 个）"), s("丙|"), s("丁|")}));

        // Nothing ticked: the user is told, nothing is merged.
        message_box::set_next_answer(QMessageBox::Ok);
        tab->merge_button()->click();
        QVERIFY(message_box::answered().last().text.startsWith(s("没有要合并的组")));
        QVERIFY(fx.db->get_bookmark(c));
        QVERIFY(fx.db->get_bookmark(d));
    }

    // 取消 half way: the search stops and shows nothing of what it read.
    void cancel_half_way()
    {
        Fixture fx;
        {
            Database::Transaction tx(*fx.db);
            // The hosts repeat after 100 rows, so rows 0 and 100 share site0. Such repeats would
            // form groups if the search ran to its end.
            for (int i = 0; i < 3 * TidyControl::STEP; ++i)
                fx.db->add_bookmark(fx.normal, QString(), QStringLiteral("https://site%1.example/").arg(i % 100));
            tx.commit();
        }
        TidyDialog dialog(*fx.db, fx.unlocks);
        SamePageTab* tab = dialog.same_page_tab();
        QSignalSpy finished(tab, &SamePageTab::search_finished);
        QSemaphore reached;
        QSemaphore go_on;
        // The hook blocks the search inside go_on.acquire() while the test goes on clicking, so it
        // has to run outside the GUI thread. Matching one exact value, a third of the 3 * STEP
        // rows, means it blocks once and a single release is enough.
        tab->set_progress_hook([&](int done, int) {
            if (done == TidyControl::STEP) {
                reached.release();
                go_on.acquire();
            }
        });
        tab->start();
        QVERIFY(reached.tryAcquire(1, 10000));
        QVERIFY(tab->cancel_button()->isEnabled());
        // The search is still held in the hook, so the "正在取消…" text can be checked before the
        // search has a chance to end.
        tab->cancel_button()->click();
        QCOMPARE(tab->status_label()->text(), s("正在取消…"));
        go_on.release();
        // A cancelled search must emit search_finished as well.
        QVERIFY(wait_finished(finished));
        QCOMPARE(tab->status_label()->text(), s("已取消"));
        QCOMPARE(tab->tree()->topLevelItemCount(), 0);
        QVERIFY(!tab->running());
        QVERIFY(tab->find_button()->isEnabled());
    }

    // The settings' action button asks for the dialog.
    void settings_button()
    {
        Fixture fx;
        SettingsDialog settings(*fx.db);
        QSignalSpy asked(&settings, &SettingsDialog::tidy_requested);
        QPushButton* button = nullptr;
        // The button is found by its visible text, so changing that label, even its ellipsis,
        // leaves button null and fails the check below.
        for (QPushButton* candidate : settings.findChildren<QPushButton*>()) {
            if (candidate->text() == s("整理书签…"))
                button = candidate;
        }
        QVERIFY(button);
        button->click();
        QCOMPARE(asked.size(), 1);
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTidyDialog)
#include "test_tidy_dialog.moc"
