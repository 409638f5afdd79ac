/*
 * Gives the configuration entries of the run's step table the procedures that carry them out.
 * Entries are matched on their step number and not on their position, so the table may stand in
 * any order. An entry whose number has no case here keeps the procedure it already had.
 */
#include "main/run/steps.h"
#include "main/run/steps/config_steps.h"

namespace zy::mainrun {

void AddConfigurationSteps(std::vector<ExportStep>& steps) {
  for (ExportStep& s : steps) {
    switch (s.n) {
      case 1:
        s.proc = ExportRoutingRules_ZEM;
        break;
      case 2:
        s.proc = ExportSwitchInfo;
        break;
      case 3:
        s.proc = ExportCOS;
        break;
      case 4:
        s.proc = ExportLocations;
        break;
      case 5:
        s.proc = ExportSchedules;
        break;
      case 7:
        s.proc = ExportInterviewers;
        break;
      case 8:
        s.proc = ExportNameLookupHandlers;
        break;
      case 10:
        // A step's procedure takes only the form, so a lambda supplies the extra flag that tells
        // step 10 from step 11.
        s.proc = [](frmMain& f) { ExportCallHandlers_ZEM(f, true); };
        break;
      case 11:
        s.proc = [](frmMain& f) { ExportCallHandlers_ZEM(f, false); };
        break;
      case 14:
        s.proc = ExportMenuEntries;
        break;
      case 15:
        s.proc = ExportMessagingRules;
        break;
      case 16:
        s.proc = ExportContactRules;
        break;
      case 18:
        s.proc = ExportRestrictionTables;
        break;
      case 20:
        s.proc = ExportGreetingStreams;
        break;
      default:
        break;
    }
  }
}

}  // namespace zy::mainrun
