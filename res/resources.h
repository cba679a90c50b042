// The program's resources: dialog 103, menu 129, icon group 128 and page 104.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace res {

constexpr int IDD_MAIN = 103;
constexpr int IDR_HTML_MAIN = 104;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDR_TRAY_MENU = 129;

// Puts the resources into the process's resource table; call once at start-up.
void RegisterProgramResources();

// The icon's bytes: the .ico file of six images, and a PNG of its largest image for screens that prefer it.
std::span<const std::uint8_t> IconFile();
std::span<const std::uint8_t> IconPng();

} // namespace res
