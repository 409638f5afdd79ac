#include "main/run/steps/subscriber_steps.h"

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "main/run/field_readers.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/steps/step_text.h"
#include "main/run/steps/stream_file.h"
#include "platform/base/wcase.h"
#include "platform/base/text.h"

namespace zy::mainrun {

using namespace steps;
namespace {

constexpr StreamFileText kVoiceNameText = {"voice name for distribution list",
                                           "(error) voice name for distribution list not found at path=",
                                           "         voice name exported to blob:"};

// Gives the success line to write once the row is stored.
std::optional<std::string> ListVoiceName(StepGuard& g, SourceRecordset& rs, TargetTable& t) {
  frmMain& form = g.form();
  if (!g.Test([&] { return form.options.chkIncludeDLVoiceName == kChecked; })) {
    LogLine(g, "          Skipping voice name");
    return std::nullopt;
  }
  if (g.Test([&] { return rs.IsNull("StreamPath"); })) {
    LogLine(g, "         No voice name recorded for this distribution list");
    return std::nullopt;
  }
  std::string name;
  g.Do([&] { name = TrimBlanks(rs.Value("StreamPath").ToText()); });
  const StreamPack pack = PackStreamFile(g, name, &t, "VoiceName", kVoiceNameText);
  if (pack.outcome == StreamPack::Outcome::NotFound) LogLine(g, "    StreamPath property set to:" + name);
  return pack.SuccessLine(kVoiceNameText);
}

// The member rows of one list as step 21 keeps them while it holds the whole member view: three
// values a member (its user id, its alias, its list's id as the view gives it), the texts of all of
// a list's members in one block, so that the view held at once stays small. A list id equal to the
// one before is kept once. Values that are not texts (Null, anything else) keep their VARIANT.
// One member as the step writes it.
struct Member {
  Var userObjectId;
  Var alias;
  Var listObjectId;
};

class ListMembers {
 public:
  static constexpr size_t kValues = 3;  // user id, alias, list id

  void Add(const VARIANT& user, const VARIANT& alias, const VARIANT& list) {
    Put(user, false);
    Put(alias, false);
    Put(list, true);
  }
  size_t Count() const { return slots_.size() / kValues; }
  Var UserObjectId(size_t member) const { return At(member * kValues); }
  Var Alias(size_t member) const { return At(member * kValues + 1); }
  Var ListObjectId(size_t member) const { return At(member * kValues + 2); }

 private:
  struct Slot {
    uint32_t at = 0;    // VT_BSTR: where the text starts in text_; otherwise its place in others_
    uint32_t size = 0;  // VT_BSTR: its length
    VARTYPE vt = VT_EMPTY;
  };
  void Put(const VARIANT& v, bool reuse) {
    Slot slot;
    slot.vt = v.vt;
    if (v.vt == VT_BSTR) {
      const std::u16string_view text(v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
      if (reuse && lastList_ && std::u16string_view(text_).substr(lastList_->at, lastList_->size) == text) {
        slot = *lastList_;
      } else {
        slot.at = static_cast<uint32_t>(text_.size());
        slot.size = static_cast<uint32_t>(text.size());
        text_.append(text);
      }
      if (reuse) lastList_ = slot;
    } else {
      slot.at = static_cast<uint32_t>(others_.size());
      Var copy;
      VariantCopy(copy.get(), &v);
      others_.push_back(std::move(copy));
    }
    slots_.push_back(slot);
  }
  Var At(size_t i) const {
    const Slot& slot = slots_[i];
    if (slot.vt != VT_BSTR) return others_[slot.at];
    Var v;
    v.get()->bstrVal = SysAllocStringLen(text_.data() + slot.at, slot.size);
    v.get()->vt = VT_BSTR;
    return v;
  }

  std::u16string text_;
  std::vector<Slot> slots_;
  std::vector<Var> others_;
  std::optional<Slot> lastList_;
};

// A list's id as the filter compares it: without regard to case.
std::u16string ListKey(const std::string& id) { return zy::ToUpper(zy::ToU16(id)); }

}  // namespace

void ExportPublicDLs(frmMain& form) {
  StepGuard g(form, "ExportPublicDLs");
  RowCopy spec;
  spec.sql =
      "select VoiceName as StreamPath, ObjectId as SystemDListObjectID, DisplayName, alias, DtmfAccessId from "
      "vw_DistributionList";
  spec.table = "PublicDistributionLists";
  spec.emptyMessage = "No public distribution lists found referenced by call handlers in the system";
  spec.pause = true;
  spec.columns = {
      Copy("DisplayName", "DisplayName"),
      Copy("ObjectID", "SystemDListObjectID"),
      Copy("DTMFAccessID", "DtmfAccessId"),
      Copy("Alias", "alias"),
  };
  spec.beforeRow = [](StepGuard& g, SourceRecordset& rs) {
    LogBuilt(g, [&] { return "    " + rs.Value("DisplayName").ToText(); });
  };
  spec.beforeStore = ListVoiceName;
  CopyRows(g, spec);
}

namespace modPublicDLs {

void ExportPublicDLMembership_ZEM(frmMain& form) {
  StepGuard g(form, "ExportPublicDLMembership_ZEM", FailureMarker::Error, "Module modPublicDLs");
  auto table = [&](const char* name) {
    if (!form.dbBackup) throw RunFailure(91, "Object variable or With block variable not set");
    return form.dbBackup->OpenRecordset(name);
  };
  auto quiet = [](auto&& f) {
    try {
      f();
    } catch (const RunFailure&) {
    }
  };

  std::unique_ptr<TargetTable> lists;
  std::unique_ptr<TargetTable> members;
  SourceRecordset source;
  auto cleanUp = [&] {
    quiet([&] { source.Close(); });
    if (lists) quiet([&] { lists->Close(); });
    if (members) quiet([&] { members->Close(); });
  };

  g.Do([&] { lists = table("PublicDistributionLists"); });
  if (g.Test([&] { return !lists || lists->RecordCount() < 1; })) {
    Module1::ReportError(form, kNoPublicDLsBackedUp, false);
    cleanUp();
    return;
  }
  g.Do([&] { members = table("PublicDistributionListMembers"); });

  // The member view is read once. Each list's members are picked out of it here, comparing the ids
  // as values, rather than by a filter text built from a value read back from the backup.
  g.Do([&] { source.Open("SELECT * FROM vw_DistributionListMember", form.strDirectoryConnectionString); });
  std::map<std::u16string, ListMembers> byList;
  g.Do([&] {
    if (!source.IsOpen()) return;
    if (!source.IsEmpty()) source.MoveFirst();
    while (!source.IsEOF()) {
      // Each value read as before (a missing column fails here); the copies are made only when kept.
      const Var user = source.Value("MemberUserOBjectID");
      const Var alias = source.Value("Alias");
      const Var list = source.Value("DistributionListObjectID");
      if (!list.IsNull()) byList[ListKey(list.ToText())].Add(*user.get(), *alias.get(), *list.get());
      source.MoveNext();
    }
  });

  g.Do([&] { lists->MoveFirst(); });
  for (;;) {
    bool atEnd = true;
    if (!g.Do([&] { atEnd = lists->IsEOF(); })) break;
    if (atEnd) break;
    LogBuilt(g, [&] { return "   Getting membership information for " + lists->Value("DisplayName").ToText(); });

    const ListMembers* found = nullptr;
    g.Do([&] {
      const Var id = lists->Value("ObjectID");
      if (id.IsNull()) return;  // joins as an empty id, which no member has
      auto it = byList.find(ListKey(id.ToText()));
      if (it != byList.end()) found = &it->second;
    });
    const size_t count = found ? found->Count() : 0;
    if (count < 1) {
      LogLine(g, "    No members found");
    } else {
      // The count includes members that are not users.
      LogLine(g, "    " + Str(static_cast<int64_t>(count)) + " members found");
      for (size_t i = 0; i < count; ++i) {
        const Member m{found->UserObjectId(i), found->Alias(i), found->ListObjectId(i)};
        if (!m.userObjectId.IsNull()) {
          g.Do([&] {
            if (!members) throw RunFailure(91, "Object variable or With block variable not set");
            members->AddNew();
          });
          bool stored = false;
          if (members) {
            g.Do([&] { members->SetValue("DLObjectID", m.listObjectId); });
            g.Do([&] { members->SetValue("SubscriberObjectID", m.userObjectId); });
            g.Do([&] { members->SetValue("SubscriberAlias", m.alias); });
            stored = g.Do([&] { members->Update(); });
          }
          // The member's line says it was stored: a member that was not has its failure line only.
          if (stored) LogBuilt(g, [&] { return "        " + m.alias.ToText(); });
        } else {
          LogBuilt(g, [&] { return "        Skipping dl member=" + m.alias.ToText(); });
        }
      }
    }
    if (!g.Do([&] { lists->MoveNext(); })) break;
  }
  cleanUp();
}

}  // namespace modPublicDLs
}  // namespace zy::mainrun
