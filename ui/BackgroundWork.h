#pragma once

#include <QObject>
#include <functional>

namespace mapotvar {

// Work on a thread of its own while the window goes on repainting and
// handling its commands: the run, and whatever else takes long enough to want
// progress in the strip and a way to stop. The work talks to the window only
// through OnWindow, which runs a piece on the window's thread and waits for
// it, so a piece sees "Stop" and may show progress.
class TBackgroundWork {
public:
    explicit TBackgroundWork(QObject* window) : Window(window) {}

    // Runs work and returns when it has ended, rethrowing what it threw; tick
    // runs on the window's thread every tickMs meanwhile (seconds shown ticking).
    void Run(const std::function<void()>& work, const std::function<void()>& tick = {}, int tickMs = 250);

    // From the work's thread: runs piece on the window's thread and waits;
    // what the piece throws is thrown here, in the work.
    void OnWindow(const std::function<void()>& piece);

private:
    QObject* Window;
};

} // namespace mapotvar
