// CPU seconds of this process's threads, by the name they gave themselves (platform::NameCurrentThread).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

// CPU seconds (user and system) of this process's threads whose name starts with `name`; 0 when none.
inline double ThreadCpu(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    double total = 0;
    while (dirent* d = tasks ? readdir(tasks) : nullptr) {
        if (d->d_name[0] == '.')
            continue;
        std::string base = std::string("/proc/self/task/") + d->d_name;
        char comm[32] = "";
        if (std::FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
            if (!std::fgets(comm, sizeof comm, f))
                comm[0] = '\0';
            std::fclose(f);
        }
        if (std::strncmp(comm, name, std::strlen(name)) != 0)
            continue;
        // The scheduler's nanoseconds on a CPU where the kernel keeps them; else the 10 ms ticks of stat.
        unsigned long long onCpu = 0;
        if (std::FILE* f = std::fopen((base + "/schedstat").c_str(), "r")) {
            bool read = std::fscanf(f, "%llu", &onCpu) == 1;
            std::fclose(f);
            if (read) {
                total += static_cast<double>(onCpu) * 1e-9;
                continue;
            }
        }
        char stat[1024] = "";
        if (std::FILE* f = std::fopen((base + "/stat").c_str(), "r")) {
            if (!std::fgets(stat, sizeof stat, f))
                stat[0] = '\0';
            std::fclose(f);
        }
        const char* after = std::strrchr(stat, ')');
        unsigned long utime = 0, stime = 0;
        if (after && std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                                 &stime) == 2)
            total += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    if (tasks)
        closedir(tasks);
    return total;
}

} // namespace bench
