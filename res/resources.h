// The program's resources: dialog 103, menu 129, icon group 128 and page 104.
#pragma once

#include "res/ids.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace res {

// Puts the resources into the process's resource table; call once at start-up.
void RegisterProgramResources();

// The icon's bytes: the .ico file of six images.
std::span<const std::uint8_t> IconFile();

} // namespace res
