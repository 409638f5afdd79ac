// libQeResultCodes.so: the name of a result code. Usage: result_codes_name CODE   (e.g. 0x80046001)
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "diagnostics/result_codes.h"
#include "diagnostics/result_codes_named.h"
#include "platform/base/text.h"

constexpr const char* kUsage =
    "usage: result_codes_name [CODE]   (default 0x80046001)\n"
    "Prints the name of a result code of the table; exits 1 for a code it does not hold.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Base 0 accepts 0x for hexadecimal, a leading 0 for octal, and otherwise decimal. Parsing is
  // unsigned because 0x80046001 exceeds the int32_t maximum; text without a number becomes code 0.
  const int32_t code =
      argc > 1 ? static_cast<int32_t>(std::strtoul(argv[1], nullptr, 0)) : static_cast<int32_t>(E_WYENCRYPT_BAD_ACCOUNT);
  // A null literal decides both the printed placeholder and the exit status of 1.
  const char16_t* literal = GetResultCodeLiteral(code);
  std::printf("0x%08X %s\n", static_cast<unsigned>(code), literal ? zy::ToU8(literal).c_str() : "(not in the table)");
  return literal ? 0 : 1;
}
