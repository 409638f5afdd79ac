// The export steps that copy the server's users with their PIN state and recorded names, their
// alternate extensions, public and private distribution lists with members, message-waiting
// indicators and notification devices and rules into the backup database. Each is a procedure of
// the main window (step 21 one of the module modPublicDLs), run once per export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zy::mainrun {

class frmMain;
class StepGuard;
class SourceRecordset;
struct ExportStep;

void ExportPublicDLs(frmMain& form);             // step 6
void ExportAlternateExtensions(frmMain& form);   // step 9
void ExportSubscribers_ZEM(frmMain& form);       // step 12
void ExportNotificationDevices(frmMain& form);   // step 13
void ExportMWIDevices(frmMain& form);            // step 17
void ExportPrivateDLs(frmMain& form);            // step 19
namespace modPublicDLs {
void ExportPublicDLMembership_ZEM(frmMain& form);  // step 21
}

// Puts the procedures above into the run's table at their step numbers.
void AddSubscriberSteps(std::vector<ExportStep>& steps);

// The rule section of step 13, under the step's guard, after its per-type sections.
void ExportNotifierRules(StepGuard& guard);
extern const char* const kNotifierRulesSql;

// Step 19's member lookup: the member's alias (empty when not found), its object id as text (empty
// for a personal contact) and its kind code, from the member row the recordset stands on.
void FetchPrivateListMemberInfo(frmMain& form, SourceRecordset* rsMember, std::string& strAlias,
                                std::string& strObjectID, int16_t& iObjectIDType);

// The member kinds of a private list, in the order the member row's columns are tested.
struct PrivateMemberKind {
  const char* column;
  int16_t code;
  const char* lookupSql;  // nullptr: no alias lookup
  const char* noRow;
  const char* severalRows;
};
extern const PrivateMemberKind kPrivateMemberKinds[5];

namespace steps {
// The PIN hash as text: two upper-case hexadecimal digits per byte, in order.
std::string HashText(const std::vector<uint8_t>& bytes);
}  // namespace steps

constexpr const char* kNoSubscribers = "No subscribers found on the local install!  Exiting backup.";
constexpr const char* kNoPublicDLsBackedUp = "No public distribution lists backed up, skipping membership extraction.";

}  // namespace zy::mainrun
