// Test-only writer process: changes values in a loop (to be killed mid-write) or sets a batch of its own
// values (to race another writer).
//   registry_test_writer DATADIR crash
//   registry_test_writer DATADIR distinct PREFIX COUNT
#include "platform/kernel/paths.h"
#include "platform/registry/registry.h"
#include "platform/registry/store.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::string dir = argv[1];
    std::string mode = argv[2];
    platform::SetDataDirectory(dir);
    platform::registry::ResetForTesting(dir + "/autostart");

    if (mode == "crash") {
        HKEY k = 0;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Crash", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr) != ERROR_SUCCESS)
            return 1;
        DWORD counter = 0, size = sizeof counter;
        RegQueryValueExA(k, "Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&counter), &size);
        for (bool first = true;; first = false) {
            ++counter;
            // The blob goes first, so a reader always finds it at the counter's value or one ahead.
            std::vector<BYTE> blob(64 * 1024, static_cast<BYTE>(counter));
            if (RegSetValueExA(k, "Blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) ||
                RegSetValueExA(k, "Counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&counter), 4))
                return 1;
            if (first && write(1, "r", 1) != 1)
                return 1;
        }
    }
    if (mode == "distinct" && argc == 5) {
        int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            HKEY k = 0;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &k, nullptr) != ERROR_SUCCESS)
                return 1;
            std::string name = std::string(argv[3]) + std::to_string(i);
            DWORD v = static_cast<DWORD>(i);
            LONG rc = RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
            RegCloseKey(k);
            if (rc != ERROR_SUCCESS)
                return 1;
        }
        return 0;
    }
    return 2;
}
