/*
 * Keeps the message boxes and popup menus that wait for a person, each under an id with the
 * callback that takes its result. Ask and Show add one, Describe lists them for the page, and
 * AnswerBox and ChooseMenu check a reply, remove the entry and run its callback. EndAll settles
 * whatever is left, after which new prompts are settled at once. Callbacks run after lock_ is
 * released, so they may open another prompt without deadlocking.
 */
#include "platform/display/prompts.h"

#include "platform/display/text.h"
#include "platform/user/message_box_buttons.h"

#include <algorithm>

namespace platform::display {
namespace {

using Json = nlohmann::json;

// Calls itself for submenus; "children" is present only on an item that opens one.
Json MenuItems(const std::vector<PopupMenuItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        Json j{{"id", item.id},           {"text", AnsiToUtf8(item.text)}, {"separator", item.separator},
               {"checked", item.checked}, {"grayed", item.grayed},         {"default", item.isDefault}};
        if (!item.children.empty())
            j["children"] = MenuItems(item.children);
        out.push_back(std::move(j));
    }
    return out;
}

// Whether the id belongs to an item that can be chosen, at any depth. Separators, grayed items and
// items that open a submenu do not count themselves.
bool MenuOffers(const std::vector<PopupMenuItem>& items, UINT id) {
    for (const auto& item : items) {
        if (!item.separator && !item.grayed && item.children.empty() && item.id == id)
            return true;
        if (MenuOffers(item.children, id))
            return true;
    }
    return false;
}

// The mask drops the button and default bits: MB_YESNO with MB_ICONWARNING is 0x34, which leaves
// 0x30, "warning". No icon gives an empty string.
const char* BoxIcon(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return "error";
    case MB_ICONQUESTION:
        return "question";
    case MB_ICONWARNING:
        return "warning";
    case MB_ICONINFORMATION:
        return "information";
    default:
        return "";
    }
}

} // namespace

void Prompts::Ask(const MessageBoxRequest& request, std::function<void(int)> answer) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!ended_) {
            boxes_[nextId_++] = Box{request, std::move(answer)};
            // A moved-from std::function has no specified state, so it is cleared explicitly:
            // still set after the block means the prompts have ended and the default must be given
            // here.
            answer = nullptr;
        }
    }
    if (answer)
        return answer(request.defaultButton);
    changed_();
}

void Prompts::Show(const PopupMenuRequest& request, std::function<void(UINT)> choose) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!ended_) {
            menus_[nextId_++] = Menu{request, std::move(choose)};
            choose = nullptr;
        }
    }
    if (choose)
        return choose(0);
    changed_();
}

// Finding and erasing happen under one lock, so of two replies to the same box the second gets
// Closed and the callback runs once. A button the box does not have leaves it open.
Prompts::Outcome Prompts::AnswerBox(int id, int button) {
    std::function<void(int)> answer;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = boxes_.find(id);
        if (it == boxes_.end())
            return Outcome::Closed;
        auto buttons = MessageBoxButtons(it->second.request.type);
        if (std::find(buttons.begin(), buttons.end(), button) == buttons.end())
            return Outcome::NotOffered;
        answer = std::move(it->second.answer);
        boxes_.erase(it);
    }
    answer(button);
    changed_();
    return Outcome::Answered;
}

Prompts::Outcome Prompts::ChooseMenu(int id, UINT command) {
    std::function<void(UINT)> choose;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = menus_.find(id);
        if (it == menus_.end())
            return Outcome::Closed;
        // Command 0 cancels the menu, so it is accepted without being among the items.
        if (command != 0 && !MenuOffers(it->second.request.items, command))
            return Outcome::NotOffered;
        choose = std::move(it->second.choose);
        menus_.erase(it);
    }
    choose(command);
    changed_();
    return Outcome::Answered;
}

// Holds the lock throughout, so boxes and menus belong to the same moment. Both come out by
// ascending id, which is the order they were asked in.
Json Prompts::Describe() const {
    std::lock_guard<std::mutex> hold(lock_);
    Json boxList = Json::array();
    for (auto& [id, box] : boxes_) {
        Json buttons = Json::array();
        for (int b : MessageBoxButtons(box.request.type))
            buttons.push_back(b);
        boxList.push_back({{"id", id},
                           {"owner", box.request.owner},
                           {"text", AnsiToUtf8(box.request.text)},
                           {"caption", AnsiToUtf8(box.request.caption)},
                           {"icon", BoxIcon(box.request.type)},
                           {"buttons", buttons},
                           {"default", box.request.defaultButton}});
    }
    Json menuList = Json::array();
    for (auto& [id, menu] : menus_)
        menuList.push_back({{"id", id},
                            {"owner", menu.request.owner},
                            {"x", menu.request.x},
                            {"y", menu.request.y},
                            {"items", MenuItems(menu.request.items)}});
    return Json{{"boxes", boxList}, {"menus", menuList}};
}

void Prompts::EndAll() {
    std::map<int, Box> boxes;
    std::map<int, Menu> menus;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the same lock that empties the maps, so a prompt arriving at that moment is
        // either swapped out here or settled by its own call; none is left waiting.
        ended_ = true;
        boxes.swap(boxes_);
        menus.swap(menus_);
    }
    // Nobody will answer now: boxes take their default button, menus are cancelled.
    for (auto& [id, box] : boxes)
        box.answer(box.request.defaultButton);
    for (auto& [id, menu] : menus)
        menu.choose(0);
}

} // namespace platform::display
