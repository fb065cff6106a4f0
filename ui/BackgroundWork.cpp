/*
 * Runs work on a std::thread while a local event loop keeps the window's thread serving events,
 * and hands the work's exception back to the caller. OnWindow blocks the work until a piece has
 * run on the window's thread.
 */
#include "ui/BackgroundWork.h"

#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <thread>

namespace mapotvar {

void TBackgroundWork::Run(const std::function<void()>& work, const std::function<void()>& tick, int tickMs)
{
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The quit is queued, so one sent before loop.exec() starts waits in the queue and is not
        // lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer timer;
    if (tick) {
        // Window is the connection's context, so tick runs on the window's thread.
        QObject::connect(&timer, &QTimer::timeout, Window, tick);
        timer.start(tickMs);
    }
    loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void TBackgroundWork::OnWindow(const std::function<void()>& piece)
{
    std::exception_ptr thrown;
    QMetaObject::invokeMethod(
        Window,
        [&] {
            try {
                piece();
            } catch (...) {
                thrown = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (thrown)
        std::rethrow_exception(thrown);
}

} // namespace mapotvar
