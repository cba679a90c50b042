// MessageBoxA: asks the screen and waits for the answer, handling the thread's messages meanwhile.
#include "platform/user/message_box_buttons.h"
#include "platform/user/state.h"

#include <condition_variable>
#include <mutex>

using namespace platform;
using namespace platform::detail;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxRequest request{owner, text ? text : "", caption ? caption : "Error", type,
                              MessageBoxDefaultButton(type)};
    struct Outcome {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        int button = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<Queue> queue;
    {
        // A thread with windows keeps handling its messages while the box is up, as Windows' own loop does.
        std::lock_guard<std::mutex> hold(S().lock);
        for (auto& [h, w] : S().windows)
            if (w.threadId == GetCurrentThreadId()) {
                queue = QueueOf(w.threadId);
                break;
            }
    }
    GetScreen()->AskMessageBox(request, [outcome, queue](int button) {
        {
            std::lock_guard<std::mutex> hold(outcome->lock);
            if (outcome->done)
                return;
            outcome->done = true;
            outcome->button = button;
            outcome->cv.notify_all();
        }
        if (queue)
            PostNull(queue);
    });
    auto done = [&] {
        std::lock_guard<std::mutex> hold(outcome->lock);
        return outcome->done;
    };
    if (queue) {
        PumpMessagesUntil(done);
    }
    std::unique_lock<std::mutex> hold(outcome->lock);
    outcome->cv.wait(hold, [&] { return outcome->done; });
    return outcome->button;
}
