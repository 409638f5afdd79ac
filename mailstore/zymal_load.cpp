// What the library does when it is loaded: the performance object 6 of the layer, the audit name and
// the handlers and query table every helper shares. (The socket start-up of the original load has no
// counterpart here: sockets need none.)
#include "diagnostics/perf_counters.h"
#include "mailstore/db/zymal_attributes.h"
#include "mailstore/zymal_log.h"
#include "mailstore/db/zymal_queries.h"
#include "mailstore/zymal_events.h"

namespace {

__attribute__((constructor)) void LoadZyMalKelp() {
  try {
    QePerf_InitPerformanceCounters(zy::mal::kPerfObject);
    zy::mal::AuditName();
    zy::mal::ProcessQueries();
    zy::mal::MailboxAttributes();
    zy::mal::MailDatabaseAttributes();
  } catch (...) {  // a library never takes its host down while loading
  }
}

}  // namespace
