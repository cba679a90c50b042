// What a failed open of an adapter means, in a line for the person: the driver's last-error codes
// (kPacketOpenErrors) and those of loading the driver itself.
#pragma once

#include "platform/kernel/win_types.h"

// Null for a code no open leaves.
const char* DescribeOpenError(DWORD code);
