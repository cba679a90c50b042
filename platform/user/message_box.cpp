// MessageBoxA: asks the screen and waits for the answer, handling the thread's messages meanwhile.
#include "platform/user/message_box_buttons.h"
#include "platform/user/state.h"
#include "platform/user/window_manager.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace platform;
using namespace platform::detail;

namespace {

struct Outcome {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    int button = 0;
    std::shared_ptr<Queue> queue; // the asking thread's, woken when the answer comes

    // The first answer counts: the person's, or the one the end of the program gives.
    void Answer(int b) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (done)
                return;
            done = true;
            button = b;
            cv.notify_all();
        }
        if (queue)
            PostNull(queue);
    }
};

// The boxes waiting for an answer, so that the end of the program can answer them.
struct Waiting {
    std::mutex lock;
    bool ending = false;
    std::vector<std::pair<std::shared_ptr<Outcome>, UINT>> boxes;
};

Waiting& W() {
    static Waiting w;
    return w;
}

} // namespace

namespace platform {

void EndMessageBoxes(bool ending) {
    detail::EndPopupMenus(ending); // an open menu would hold the end back as a box would
    std::vector<std::pair<std::shared_ptr<Outcome>, UINT>> boxes;
    {
        std::lock_guard<std::mutex> hold(W().lock);
        W().ending = ending;
        if (ending)
            boxes.swap(W().boxes);
    }
    for (auto& [outcome, type] : boxes)
        outcome->Answer(MessageBoxEndAnswer(type));
}

} // namespace platform

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxRequest request{owner, text ? text : "", caption ? caption : "Error", type,
                              MessageBoxDefaultButton(type)};
    auto outcome = std::make_shared<Outcome>();
    {
        // A thread with windows keeps handling its messages while the box is up, as Windows' own loop does.
        std::lock_guard<std::mutex> hold(S().lock);
        for (auto& [h, w] : S().windows)
            if (w.threadId == GetCurrentThreadId()) {
                outcome->queue = w.queue;
                break;
            }
    }
    {
        std::lock_guard<std::mutex> hold(W().lock);
        if (W().ending)
            return MessageBoxEndAnswer(type);
        W().boxes.emplace_back(outcome, type);
    }
    GetScreen()->AskMessageBox(request, [outcome](int button) { outcome->Answer(button); });
    auto done = [&] {
        std::lock_guard<std::mutex> hold(outcome->lock);
        return outcome->done;
    };
    // WM_QUIT ends the box as it ends every modal loop (PumpMessagesUntil posts it again for the outer one).
    if (outcome->queue && !PumpMessagesUntil(done))
        outcome->Answer(MessageBoxEndAnswer(type));
    {
        std::unique_lock<std::mutex> hold(outcome->lock);
        outcome->cv.wait(hold, [&] { return outcome->done; });
    }
    std::lock_guard<std::mutex> hold(W().lock);
    auto& boxes = W().boxes;
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [&](const auto& b) { return b.first == outcome; }),
                boxes.end());
    return outcome->button;
}
