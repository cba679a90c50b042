// The registry store with 50 000 sibling keys, listed in the hive file in three orders (forward, reverse,
// shuffled), each operation from a cold start beside its reference measured in the same run:
//   query: what `ravelink-reg query KEY` does: open the key, enumerate its values and all its subkeys,
//          beside one read of the file and a walk over its lines;
//   add:   what `ravelink-reg add KEY\NEW /v NAME /d DATA` does: create a key and set a value, each change
//          durable, beside writing the same text twice as a new file, flushed and renamed over the old.
// Each figure is the best of three runs.
//   bench_registry [KEYS]
#include "platform/kernel/paths.h"
#include "platform/registry/registry.h"
#include "platform/registry/store.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double BestMs(const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

std::string HiveText(const std::vector<int>& order) {
    std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Big]\n\"Note\"=\"many\"\n";
    char line[96];
    for (int i : order) {
        std::snprintf(line, sizeof line, "\n[HKEY_CURRENT_USER\\Big\\Key%06d]\n\"Value\"=dword:%08x\n", i, i);
        text += line;
    }
    return text;
}

bool Check(LSTATUS r, const char* what) {
    if (r != ERROR_SUCCESS && r != ERROR_NO_MORE_ITEMS) {
        std::fprintf(stderr, "bench_registry: %s failed with %ld\n", what, static_cast<long>(r));
        std::exit(1);
    }
    return r == ERROR_SUCCESS;
}

// As ravelink-reg query lists a key.
std::size_t Query() {
    HKEY key = 0;
    Check(RegOpenKeyExA(HKEY_CURRENT_USER, "Big", 0, KEY_READ, &key), "RegOpenKeyExA");
    std::vector<char> name(16384);
    std::size_t seen = 0;
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size()), size = 0;
        if (!Check(RegEnumValueA(key, i, name.data(), &cch, nullptr, nullptr, nullptr, &size),
                   "RegEnumValueA"))
            break;
        ++seen;
    }
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size());
        if (!Check(RegEnumKeyExA(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr),
                   "RegEnumKeyExA"))
            break;
        ++seen;
    }
    RegCloseKey(key);
    return seen;
}

// As ravelink-reg add makes a key with a value.
void Add(int n) {
    std::string sub = "Big\\Added" + std::to_string(n);
    HKEY key = 0;
    Check(RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr),
          "RegCreateKeyExA");
    const BYTE data[] = "text";
    Check(RegSetValueExA(key, "Name", 0, REG_SZ, data, sizeof data), "RegSetValueExA");
    RegCloseKey(key);
}

std::size_t ReadAndWalk(const std::string& path) {
    std::string text = test_support::ReadFile(path);
    std::size_t keys = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        keys += text[pos] == '[';
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return keys;
}

void DurableWrite(const std::string& path, const std::string& text) {
    std::string temporary = path + ".bench";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(fd) != 0) {
        std::perror("bench_registry: reference write");
        std::exit(1);
    }
    close(fd);
    std::rename(temporary.c_str(), path.c_str());
    int dir = open(platform::DataDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(dir);
    close(dir);
}

} // namespace

int main(int argc, char** argv) {
    int keys = argc > 1 ? std::atoi(argv[1]) : 50000;
    if (keys <= 0) {
        std::fprintf(stderr, "usage: bench_registry [KEYS]\n");
        return 2;
    }
    test_support::TempDir root("ravelink-registry-bench");
    std::string dataDir = root.File("data"), hive = dataDir + "/HKCU.reg";
    platform::SetDataDirectory(dataDir);

    std::vector<int> forward(keys);
    std::iota(forward.begin(), forward.end(), 0);
    std::vector<int> reverse(forward.rbegin(), forward.rend());
    std::vector<int> shuffled = forward;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2024));
    struct Order {
        const char* name;
        const std::vector<int>* keys;
    } orders[] = {{"forward", &forward}, {"reverse", &reverse}, {"shuffled", &shuffled}};

    std::printf("registry store, %d sibling keys with a value each; best of 3, from a cold start (ms)\n",
                keys);
    std::printf("%-9s %9s %8s %10s %9s %8s %10s %9s\n", "order", "hive MB", "query", "read+walk", "ratio",
                "add", "2 writes", "ratio");
    for (const Order& order : orders) {
        std::string text = HiveText(*order.keys);
        test_support::WriteFile(hive, text);
        platform::registry::ResetForTesting(root.File("autostart"));
        std::size_t seen = 0;
        double query = BestMs([&] {
            platform::registry::ResetForTesting(root.File("autostart"));
            seen = Query();
        });
        if (seen != static_cast<std::size_t>(keys) + 1) {
            std::fprintf(stderr, "bench_registry: the query saw %zu items, not %d\n", seen, keys + 1);
            return 1;
        }
        std::size_t walked = 0;
        double read = BestMs([&] { walked = ReadAndWalk(hive); });
        int added = 0;
        double add = BestMs([&] {
            platform::registry::ResetForTesting(root.File("autostart"));
            Add(added++);
        });
        std::string written = test_support::ReadFile(hive);
        double writes = BestMs([&] {
            DurableWrite(dataDir + "/reference.reg", written);
            DurableWrite(dataDir + "/reference.reg", written);
        });
        std::printf("%-9s %9.2f %8.1f %10.1f %8.1fx %8.1f %10.1f %8.1fx\n", order.name, text.size() / 1e6,
                    query, read, query / read, add, writes, add / writes);
        if (walked == 0)
            return 1;
    }
    platform::SetDataDirectory("");
    return 0;
}
