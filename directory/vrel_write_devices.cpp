// The notification device's Update: the engine's write with the modify procedure of the device's
// Type, which a plan row cannot say. A Type without one (3, 0, negative, 6 and above) is refused
// before anything is sent, and the change flags stay up so the call can be made again.
#include "diagnostics/result_codes_named.h"
#include "directory/vrel_diagnostics.h"
#include "directory/vrel_record.h"
#include "directory/vrel_write.h"

namespace zy::vrel {
namespace {

const char16_t* ModifyProcedure(int32_t type) {
  switch (type) {
    case 1: return u"OrvaneDirDb.dbo.zyp_NotificationDeviceConversationModify";
    case 2: return u"OrvaneDirDb.dbo.zyp_NotificationDevicePagerModify";
    case 4: return u"OrvaneDirDb.dbo.zyp_NotificationDeviceSMTPModify";
    case 5: return u"OrvaneDirDb.dbo.zyp_NotificationDeviceSMSModify";
    default: return nullptr;
  }
}

}  // namespace

HRESULT NotificationDeviceUpdate(Record& record, const WritePlan& plan, const void* self) {
  // A record the engine refuses, or one with nothing to send, needs no procedure.
  if (!record.IsSet(plan.key) || !CountedChange(record, plan)) return record.Write(plan, self);
  const int32_t type = record.LongField(record.IndexOf(u"Type"));
  WritePlan chosen = plan;
  chosen.procedure = ModifyProcedure(type);
  if (chosen.procedure == nullptr) {
    Trace trace(kFlagTrace, self, plan.label);
    WriteError(kFlagQueryError, E_VREL_INVALID_OBJECT, record.Def().source, __LINE__,
               u"CZyVrelNotificationDevice::Update: Invalid Notification Device Type: %d", type);
    return E_VREL_INVALID_OBJECT;
  }
  return record.Write(chosen, self);
}

}  // namespace zy::vrel
