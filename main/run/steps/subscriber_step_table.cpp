/*
 * Gives a procedure to each entry of the run's table whose number is one of the seven cases, and
 * leaves the other entries as they were; a number absent from the table is passed over.
 */
#include "main/run/steps.h"
#include "main/run/steps/subscriber_steps.h"

namespace zy::mainrun {

void AddSubscriberSteps(std::vector<ExportStep>& steps) {
  for (ExportStep& s : steps) {
    switch (s.n) {
      case 6: s.proc = ExportPublicDLs; break;
      case 9: s.proc = ExportAlternateExtensions; break;
      case 12: s.proc = ExportSubscribers_ZEM; break;
      case 13: s.proc = ExportNotificationDevices; break;
      case 17: s.proc = ExportMWIDevices; break;
      case 19: s.proc = ExportPrivateDLs; break;
      case 21: s.proc = modPublicDLs::ExportPublicDLMembership_ZEM; break;
      default: break;
    }
  }
}

}  // namespace zy::mainrun
