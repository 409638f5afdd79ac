/*
 * Prints diagnostic lines and events to stderr when ZY_PRINT is set in the environment; a static
 * object installs the sink during the program's static initialisation.
 */
#include <cstdio>
#include "mailstore/zymal_log.h"
#include "platform/base/text.h"
namespace {
struct PrintSink : zymal::DiagnosticSink {
  bool IsEnabled(int32_t) override { return true; }
  void Write(int32_t f, const std::u16string& l) override { fprintf(stderr, "[%d] %s", f, zy::ToU8(l).c_str()); }
  void Event(LONG, LONG, LONG id, const std::vector<std::u16string>&) override { fprintf(stderr, "event %d\n", (int)id); }
};
struct Install { Install() { if (getenv("ZY_PRINT")) zymal::SetDiagnosticSink(new PrintSink); } } install;
}
