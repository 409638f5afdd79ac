// The formatter's engine, shared by the string forms and the C-style bounded forms of format.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace zy::format_detail {

// Formats `fmt`; keeps at most `keep` units of the output in `kept` and counts all of them in
// `total`. False on a refused format or an output of more than INT_MAX units.
bool Run(const char* fmt, va_list args, size_t keep, std::string& kept, size_t& total);
bool Run(const char16_t* fmt, va_list args, size_t keep, std::u16string& kept, size_t& total);

}  // namespace zy::format_detail
