// The operating system's message texts for the codes this system meets, as FormatMessage gives them
// from the system's table (in English, with the line end system texts carry).
#pragma once

#include <cstdint>

#include "platform/base/api.h"

// The text for a Win32 error number, or for a result code (a FACILITY_WIN32 failure code gives the
// text of its Win32 number); a null pointer when the system has no text for the code.
ZY_PLATFORM_API const char16_t* SystemMessageText(uint32_t code);
