// The result-code library: every result code of the server's components mapped to a constant wide
// text, its name, or its name, ": " and its description. Read-only constant data: any thread may call
// it at any time, and a returned text stays valid while the library is loaded.
#pragma once

#include <cstdint>

#if defined(QE_RESULTCODES_BUILD)
#define QE_RESULTCODES_API __attribute__((visibility("default")))
#else
#define QE_RESULTCODES_API
#endif

extern "C" {
// The code's literal, or a null pointer when the table has no entry for the exact code.
QE_RESULTCODES_API const char16_t* GetResultCodeLiteral(int32_t code);
}
