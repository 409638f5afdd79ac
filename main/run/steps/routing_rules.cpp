// Step 1: every routing rule into RoutingRules; no rule at all ends the program.
#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/localize.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/step_support.h"

namespace zy::mainrun {

void ExportRoutingRules_ZEM(frmMain& form) {
  StepGuard g(form, "ExportRoutingRules_ZEM");
  RowCopy spec;
  spec.sql = "select * from vw_RoutingRule";
  spec.table = "RoutingRules";
  spec.onEmpty = EmptyReaction::FatalLogged;
  spec.emptyMessage = steps::FatalMessage(
      form, spec.onEmpty, "No routing rules found in the local database!  Run Triskan prior to running export.");
  spec.quietClose = false;
  spec.columns = {
      Copy("Action", "Route_TargetConversation"),
      TextOrEmpty("ActionObjectID", "Route_TargetHandlerObjectID"),
      IfNotNull("ActionObjectType", "Route_TargetHandlerObjectType"),
      Copy("Condition"),
      Copy("DisplayName"),
      Copy("Flags", "flags"),
  };
  const std::vector<ColumnMap> rest = {Copy("ObjectID"), Copy("RuleIndex"), Copy("State"), Copy("Target"),
                                       Copy("Type")};
  spec.afterColumns = [&rest](StepGuard& guard, SourceRecordset& src, TargetTable& dst) {
    // The language only when there is a code; one that does not fit 16 bits leaves it unset.
    if (guard.Test([&] { return !src.IsNull("LanguageCode"); })) {
      guard.Do([&] {
        const int16_t lcid = src.Value("LanguageCode").ToI2();
        dst.SetValue("Language", Var::Text(modLocalize::strLCIDtoShortName(lcid)));
      });
    }
    CopyColumns(guard, src, dst, rest);
  };
  CopyRows(g, spec);
}

}  // namespace zy::mainrun
