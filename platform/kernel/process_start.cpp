/*
 * Settles two process-wide matters at start-up: the data directory, by running the executable
 * again when the environment does not name the wanted one, and the termination signals, by
 * blocking them and collecting them on a waiting thread.
 */
#include "platform/kernel/process_start.h"

#include "platform/kernel/paths.h"
#include "platform/kernel/thread_name.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

bool StartWithDataDirectory(const std::string& directory, char** argv, const char* program) {
    const char* current = std::getenv("RAVELINK_DATA_DIR");
    if (!current || directory != current) {
        // The environment survives the exec, so the new process finds both directories equal and
        // does not restart again.
        setenv("RAVELINK_DATA_DIR", directory.c_str(), 1);
        execv("/proc/self/exe", argv);
        // Reached only when execv fails, since on success it does not return.
        std::fprintf(stderr, "%s: cannot restart with the data directory: ", program);
        std::perror(nullptr);
        return false;
    }
    SetDataDirectory(directory);
    NameCurrentThread(program); // started again through /proc/self/exe, it would be called "exe"
    return true;
}

void HandleTerminationSignals(std::function<void(int signal)> handle) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked before the thread is created, which inherits the mask; an unblocked signal could
    // take its default action and end the process instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, handle = std::move(handle)] {
        NameCurrentThread("signals");
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0)
                handle(signal);
        }
    }).detach();
}

} // namespace platform
