// MessageBoxA: asks the screen and waits for the answer, handling the thread's messages meanwhile.
#include "platform/user/message_box_buttons.h"
#include "platform/user/pending_answers.h"
#include "platform/user/window_manager.h"

#include <memory>
#include <mutex>

using namespace platform;
using namespace platform::detail;

namespace {

PendingList<int>& OpenBoxes() {
    static PendingList<int> boxes;
    return boxes;
}

} // namespace

namespace platform {

void EndMessageBoxes(bool ending) {
    detail::EndPopupMenus(ending); // an open menu would hold the end back as a box would
    OpenBoxes().End(ending);
}

} // namespace platform

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxRequest request{owner, text ? text : "", caption ? caption : "Error", type,
                              MessageBoxDefaultButton(type)};
    std::shared_ptr<Queue> queue;
    {
        // A thread with windows keeps handling its messages while the box is up, as Windows' own loop does.
        std::lock_guard<std::mutex> hold(S().lock);
        for (auto& [h, w] : S().windows)
            if (w.threadId == GetCurrentThreadId()) {
                queue = w.queue;
                break;
            }
    }
    auto outcome = std::make_shared<OneShotAnswer<int>>(queue);
    if (!OpenBoxes().Add(outcome, MessageBoxEndAnswer(type)))
        return MessageBoxEndAnswer(type);
    GetScreen()->AskMessageBox(request, [outcome](int button) { outcome->Answer(button); });
    // WM_QUIT ends the box as it ends every modal loop (PumpMessagesUntil posts it again for the outer one).
    if (outcome->HasQueue() && !PumpMessagesUntil([&] { return outcome->Done(); }))
        outcome->Answer(MessageBoxEndAnswer(type));
    int button = outcome->Wait();
    OpenBoxes().Remove(outcome);
    return button;
}
