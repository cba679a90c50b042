// A notification-area watcher to run the program against by hand: prints the items as they come and go.
//   sni_watch BUS_ADDRESS
#include "tests/support/sni_peer.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sni_watch BUS_ADDRESS\n");
        return 2;
    }
    test_support::Watcher watcher(argv[1]);
    std::vector<std::string> shown;
    for (;;) {
        auto items = watcher.Items();
        if (items != shown) {
            std::printf("items:");
            for (auto& item : items)
                std::printf(" %s", item.c_str());
            std::printf("\n");
            std::fflush(stdout);
            shown = items;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
