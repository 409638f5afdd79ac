#include "platform/os/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/text.h"

namespace {

void WriteWhole(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no debugger output: the line is dropped, as with no debugger attached
    text += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text != nullptr) WriteWhole(text, std::strlen(text));
}

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  const std::string narrow = zy::ToU8(std::u16string_view(text));
  WriteWhole(narrow.data(), narrow.size());
}
