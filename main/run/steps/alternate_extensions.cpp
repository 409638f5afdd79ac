/*
 * Copies alternate extensions from two source views into two target tables, in two passes under
 * one StepGuard: those added by administrators go to DTMFAccessID, those added by users to
 * ZEM_PhoneNumber. Each pass is described by a RowCopy and carried out by CopyRows.
 */
#include "main/run/steps/subscriber_steps.h"

#include "main/run/frame.h"
#include "main/run/steps/step_text.h"

namespace zy::mainrun {

using namespace steps;

void ExportAlternateExtensions(frmMain& form) {
  StepGuard g(form, "ExportAlternateExtensions");

  RowCopy admin;
  admin.sql = "select * FROM vw_DTMFAccessID WHERE Parent_SubscriberObjectID IS NOT NULL AND IDIndex <> 0";
  admin.table = "DTMFAccessID";
  admin.emptyMessage = "No admin added alternate extensions found in the local system";
  admin.pause = true;
  // Each entry names the target column first and the source column second, so ParentObjectID is
  // filled from Parent_SubscriberObjectID.
  admin.columns = {
      Copy("DTMFAccessID", "DTMFAccessID"),
      Copy("ParentObjectID", "Parent_SubscriberObjectID"),
      TextOrEmpty("Description", "DisplayName"),
      // The index as the runtime's Str writes it: " 1" for 1.
      Computed("Alias",
               [](SourceRecordset& rs) {
                 // A null index stays null; only a stored number is converted to text.
                 const Var v = rs.Value("idIndex");
                 return v.IsNull() ? Var::Null() : Var::Text(Str(v.ToI4()));
               }),
  };
  CopyRows(g, admin);

  RowCopy user;
  user.sql = "select * FROM vw_PhoneNumber WHERE Owner_UserObjectID IS NOT NULL AND AutoLogon= 1";
  user.table = "ZEM_PhoneNumber";
  user.emptyMessage = "No user added alternate extensions found in the local system";
  user.pause = true;
  user.columns = {
      TextOrEmpty("DialablePhoneNumber", "DialablePhoneNumber"),
      TextOrEmpty("DisplayName", "DisplayName"),
      Copy("Owner_UserObjectID", "Owner_UserObjectID"),
      TextOrEmpty("PhoneNumber", "PhoneNumber"),
      Copy("PhoneType", "PhoneType"),
      Copy("ObjectID", "ObjectID"),
      TextOrEmpty("SearchablePhoneNumber", "SearchablePhoneNumber"),
  };
  CopyRows(g, user);
}

}  // namespace zy::mainrun
