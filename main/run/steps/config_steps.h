// The export steps that copy the server's call routing, system tables, schedules, handlers, menu
// keys, greeting, transfer and restriction rules and greetings into the backup database. Each is a
// procedure of the main window, run once per export (the call handler step twice).
#pragma once

#include <vector>

namespace zy::mainrun {

class frmMain;
struct ExportStep;

void ExportRoutingRules_ZEM(frmMain& form);                 // step 1
void ExportSwitchInfo(frmMain& form);                       // step 2
void ExportCOS(frmMain& form);                              // step 3
void ExportLocations(frmMain& form);                        // step 4
void ExportSchedules(frmMain& form);                        // step 5
void ExportInterviewers(frmMain& form);                     // step 7
void ExportNameLookupHandlers(frmMain& form);               // step 8
void ExportCallHandlers_ZEM(frmMain& form, bool bPrimary);  // steps 10 (True) and 11 (False)
void ExportMenuEntries(frmMain& form);                      // step 14
void ExportMessagingRules(frmMain& form);                   // step 15
void ExportContactRules(frmMain& form);                     // step 16
void ExportRestrictionTables(frmMain& form);                // step 18
void ExportGreetingStreams(frmMain& form);                  // step 20

// Puts the procedures above into the run's table at their step numbers.
void AddConfigurationSteps(std::vector<ExportStep>& steps);

}  // namespace zy::mainrun
