#include "platform/os/debug_output.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/text.h"

namespace {

// A standard error whose reader is gone must not end the process: SIGPIPE is held back on this thread
// for the write, and the one the write raised is taken back (one pending before stays pending).
void WriteWhole(const char* text, size_t size) {
  sigset_t pipe, before, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  bool broken = false;
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // no debugger output: the line is dropped, as with no debugger attached
      broken = n < 0 && errno == EPIPE;
      break;
    }
    text += n;
    size -= static_cast<size_t>(n);
  }
  if (broken && !wasPending) {
    const timespec now = {0, 0};
    sigtimedwait(&pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Read at each call: a debugger attaches and detaches while the process runs.
bool DebuggerAttached() {
  const char* value = std::getenv(kZyDebuggerOutputVariable);
  return value != nullptr && *value != '\0';
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text != nullptr && DebuggerAttached()) WriteWhole(text, std::strlen(text));
}

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr || !DebuggerAttached()) return;
  const std::string narrow = zy::ToU8(std::u16string_view(text));
  WriteWhole(narrow.data(), narrow.size());
}
