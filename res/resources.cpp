#include "res/resources.h"

#include "platform/kernel/resources.h"
#include "platform/user/templates.h"
#include "platform/user/user.h"

namespace ravelink_res {
extern const std::uint8_t page104[];
extern const std::size_t page104_size;
extern const std::uint8_t icon128[];
extern const std::size_t icon128_size;
} // namespace ravelink_res

namespace res {
namespace {

// Caption with its trailing blank; 200 x 154 dialog units make a 300 x 250 client area.
const platform::DialogTemplate kMainDialog{
    0, 0, 200, 154, ids::kMainCaption, 0x80C000C0, WS_EX_TOPMOST | WS_EX_APPWINDOW, "MS Sans Serif", 8};

const platform::MenuTemplate kTrayMenu{{
    {"Settings",
     0,
     MF_POPUP,
     {
         {"&Open", ids::ID_OPEN, 0, {}},
         {"&Exit", ids::ID_EXIT, 0, {}},
         {nullptr, 0, MF_SEPARATOR, {}},
         {"&Run Ravelink", ids::ID_RUN_RAVELINK, 0, {}},
     }},
}};

} // namespace

void RegisterProgramResources() {
    static const platform::Resource table[] = {
        {platform::ResourceType::Dialog, ids::IDD_MAIN, &kMainDialog, sizeof(kMainDialog)},
        {platform::ResourceType::Menu, ids::IDR_TRAY_MENU, &kTrayMenu, sizeof(kTrayMenu)},
        {platform::ResourceType::IconGroup, ids::IDR_MAINFRAME, ravelink_res::icon128,
         ravelink_res::icon128_size},
        {platform::ResourceType::Html, ids::IDR_HTML_MAIN, ravelink_res::page104, ravelink_res::page104_size},
    };
    platform::RegisterResources(table);
}

std::span<const std::uint8_t> IconFile() {
    return {ravelink_res::icon128, ravelink_res::icon128_size};
}

} // namespace res
