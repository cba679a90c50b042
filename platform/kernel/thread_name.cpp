/*
 * Cuts a name to the length Linux accepts for a thread and gives it to the caller.
 */
#include "platform/kernel/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace platform {

void NameCurrentThread(const char* name) {
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    // strncpy writes no terminator when the name has 15 or more characters.
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

} // namespace platform
