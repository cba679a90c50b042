// The questions the program asks a person on the desktop: message boxes and popup menus. Each waits in here
// until the page answers it, the program ends, or (a menu) the window manager cancels it.
//
// Threads: Ask and Show come from window threads and never wait; answers come from the display's I/O thread;
// Describe from the publisher. Its lock guards the open questions only; an answer's callback is always called
// outside it, since the asking thread may be waiting on its own lock meanwhile.
#pragma once

#include "platform/user/screen.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>

namespace platform::display {

class Prompts {
public:
    // changed is called (outside the lock) whenever a question opens or closes.
    explicit Prompts(std::function<void()> changed) : changed_(std::move(changed)) {}

    void Ask(const MessageBoxRequest& request, std::function<void(int)> answer);
    void Show(const PopupMenuRequest& request, std::function<void(UINT)> choose);

    enum class Outcome { Answered, Closed, NotOffered };
    Outcome AnswerBox(int id, int button);
    Outcome ChooseMenu(int id, UINT command); // 0 closes the menu without a command

    // The open questions as the page draws them: {"boxes": [...], "menus": [...]}.
    nlohmann::json Describe() const;
    // The end: boxes take their default button, menus are cancelled, and later questions are answered so
    // at once.
    void EndAll();

private:
    struct Box {
        MessageBoxRequest request;
        std::function<void(int)> answer;
    };
    struct Menu {
        PopupMenuRequest request;
        std::function<void(UINT)> choose;
    };

    std::function<void()> changed_;
    mutable std::mutex lock_;
    bool ended_ = false;
    int nextId_ = 1;
    std::map<int, Box> boxes_;
    std::map<int, Menu> menus_;
};

} // namespace platform::display
