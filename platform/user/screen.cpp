/*
 * Answers message boxes and popup menus without a person, and holds the process-wide current
 * screen. Each request is recorded under the state's lock, an answer is picked from what a test
 * has set or from the default, and the callback then runs on the calling thread before the call
 * returns. SetScreen and GetScreen guard the shared pointer with a separate lock.
 */
#include "platform/user/screen.h"

#include "platform/user/user.h"

#include <cstdio>

namespace platform {

struct HeadlessScreen::State {
    std::mutex lock;
    std::vector<UINT> choices;
    std::vector<MessageBoxRequest> boxes;
    std::vector<PopupMenuRequest> menus;
    int answer = 0;
};

std::shared_ptr<HeadlessScreen::State> HeadlessScreen::MakeState() {
    return std::make_shared<State>();
}

void HeadlessScreen::AskMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) {
    int button;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->boxes.push_back(request);
        // Zero means no answer was set, so the request's own default button is used. The choice is
        // made under the lock but delivered after it, so the callback may call back into this
        // screen.
        button = state_->answer ? state_->answer : request.defaultButton;
    }
    if (!quiet_) // nobody is there to read it, so it goes where a person running us headless will look
        std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
    answer(button);
}

void HeadlessScreen::ShowPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> choose) {
    UINT id = 0;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->menus.push_back(request);
        // Choices are used up front first, one per menu; once they run out, id stays 0 and the
        // menu counts as cancelled.
        if (!state_->choices.empty()) {
            id = state_->choices.front();
            state_->choices.erase(state_->choices.begin());
        }
    }
    choose(id);
}

void HeadlessScreen::ScriptMenuChoices(std::vector<UINT> ids) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->choices = std::move(ids);
}

std::vector<MessageBoxRequest> HeadlessScreen::MessageBoxes() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->boxes;
}

std::vector<PopupMenuRequest> HeadlessScreen::PopupMenus() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->menus;
}

void HeadlessScreen::SetMessageBoxAnswer(int button) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->answer = button;
}

namespace {
std::mutex g_screenLock;
std::shared_ptr<Screen>& CurrentScreen() {
    // Allocated once and never deleted, so the pointer stays usable by threads still running
    // during static destruction.
    static auto* screen = new std::shared_ptr<Screen>(std::make_shared<HeadlessScreen>());
    return *screen;
}
} // namespace

void SetScreen(std::shared_ptr<Screen> screen) {
    std::lock_guard<std::mutex> hold(g_screenLock);
    // A null screen installs a fresh HeadlessScreen, so GetScreen never returns null. Callers
    // already holding the old screen keep it alive through their own shared_ptr.
    CurrentScreen() = screen ? std::move(screen) : std::make_shared<HeadlessScreen>();
}

std::shared_ptr<Screen> GetScreen() {
    std::lock_guard<std::mutex> hold(g_screenLock);
    return CurrentScreen();
}

} // namespace platform
