#include "ui/dialogs/import_run.h"

#include "core/shell/blocking_call.h"
#include "ui/shell/message_box.h"

#include <QEventLoop>

#include <algorithm>
#include <memory>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

namespace linkory {

namespace {

std::function<void(QProgressDialog&)> g_slice_hook;

// Each slice leaves the event loop free well within a tenth of a second.
constexpr int SLICE_MS = 30;

} // namespace

BulkImport::Answer ask_duplicate(QWidget* parent, const QString& url)
{
    using message_box::Choice;
    const message_box::Button answer = message_box::choose(
        parent, QStringLiteral("网址已存在"), QStringLiteral("这个网址已经在收藏里了：\n%1\n\n仍要再添加一条吗？").arg(url),
        {Choice{QStringLiteral("添加"), QMessageBox::AcceptRole, QMessageBox::Ok},
         Choice{QStringLiteral("跳过"), QMessageBox::RejectRole, QMessageBox::Cancel},
         Choice{QStringLiteral("全部添加"), QMessageBox::YesRole, QMessageBox::YesToAll},
         Choice{QStringLiteral("全部跳过"), QMessageBox::NoRole, QMessageBox::NoToAll}},
        QMessageBox::Cancel, QMessageBox::Cancel);
    switch (answer) {
    case QMessageBox::Ok:
        return BulkImport::Answer::add;
    case QMessageBox::YesToAll:
        return BulkImport::Answer::add_all;
    case QMessageBox::NoToAll:
        return BulkImport::Answer::skip_all;
    default:
        return BulkImport::Answer::skip;
    }
}

BulkImport::State run_import(QWidget* parent, BulkImport& import)
{
    const blocking_call::Scope waiting;
    QProgressDialog progress(QStringLiteral("正在检查重复的网址"), QStringLiteral("取消"), 0, std::max(import.total(), 1),
                             parent);
    progress.setWindowTitle(QStringLiteral("导入网址"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);

    QEventLoop loop;
    QTimer slices;
    slices.setInterval(0);
    QObject::connect(&slices, &QTimer::timeout, &loop, [&]() {
        if (progress.wasCanceled()) {
            import.cancel();
            loop.quit();
            return;
        }
        const BulkImport::State state = import.step(SLICE_MS);
        if (state == BulkImport::State::question) {
            slices.stop();
            // The question goes over the progress box, shown now: its own timer would
            // otherwise put it up later, modal, over the question it then blocks.
            progress.show();
            import.answer(ask_duplicate(&progress, import.question_url()));
            slices.start();
            return;
        }
        progress.setLabelText(QStringLiteral("%1 %2 / %3")
                                  .arg(import.writing() ? QStringLiteral("正在导入") : QStringLiteral("正在检查重复的网址"))
                                  .arg(import.progress())
                                  .arg(import.total()));
        progress.setValue(std::min(import.progress(), progress.maximum()));
        if (g_slice_hook)
            g_slice_hook(progress);
        if (state != BulkImport::State::working)
            loop.quit();
    });
    slices.start();
    loop.exec();
    slices.stop();
    return import.state();
}

void run_off_gui_thread(const std::function<void()>& work)
{
    const blocking_call::Scope waiting;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create(work));
    // Queued from the worker, so a quick finish still reaches the loop once it runs.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
}

void set_import_slice_hook(std::function<void(QProgressDialog&)> hook) { g_slice_hook = std::move(hook); }

} // namespace linkory
