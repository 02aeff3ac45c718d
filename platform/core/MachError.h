#pragma once

// The text of a status code, as printed beside the code in the agent's error lines.
#include "platform/core/Status.h"

// Never null; an unknown code gives a generic text.
const char* mach_error_string(kern_return_t status);
