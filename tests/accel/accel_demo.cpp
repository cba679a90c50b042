// Test driver: the watcher as the program starts it, until SIGINT or SIGTERM.
//   accel-demo [--show-names] [--restart-ms N]
#include "accel/watcher.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
    bool show = false;
    long restartMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--show-names") == 0)
            show = true;
        else if (std::strcmp(argv[i], "--restart-ms") == 0 && i + 1 < argc)
            restartMs = std::strtol(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: %s [--show-names] [--restart-ms N]\n", argv[0]);
            return 2;
        }
    }
    // Blocked before any worker starts, so that only sigtimedwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    SetShowNames(show);
    AccelerationStartupStep();
    std::fprintf(stderr, "accel-demo: watching, socket %s\n",
                 WatcherSocketSlot() == INVALID_SOCKET ? "not open" : "open");
    for (;;) {
        timespec wait{};
        wait.tv_sec = restartMs > 0 ? restartMs / 1000 : 3600;
        wait.tv_nsec = restartMs > 0 ? (restartMs % 1000) * 1000000 : 0;
        if (sigtimedwait(&stop, nullptr, &wait) > 0)
            break;
        if (restartMs > 0)
            RestartAcceleration();
    }
    StopAcceleration();
    // As the program's Exit: the flag is cleared; give the workers their time to see it.
    for (int i = 0; i < 50 && RunningAccelerationWorkers() > 0; ++i)
        Sleep(50);
    std::fprintf(stderr, "accel-demo: %d workers left\n", RunningAccelerationWorkers());
    return RunningAccelerationWorkers() == 0 ? 0 : 1;
}
