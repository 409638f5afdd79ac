#include "main/run/steps/subscriber_steps.h"

#include <map>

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

// One row of the member view, as step 21 keeps it.
struct Member {
  Var userObjectId;
  Var alias;
  Var listObjectId;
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
  std::map<std::u16string, std::vector<Member>> byList;
  g.Do([&] {
    if (!source.IsOpen()) return;
    if (!source.IsEmpty()) source.MoveFirst();
    while (!source.IsEOF()) {
      Member m{source.Value("MemberUserOBjectID"), source.Value("Alias"), source.Value("DistributionListObjectID")};
      if (!m.listObjectId.IsNull()) byList[ListKey(m.listObjectId.ToText())].push_back(std::move(m));
      source.MoveNext();
    }
  });

  g.Do([&] { lists->MoveFirst(); });
  for (;;) {
    bool atEnd = true;
    if (!g.Do([&] { atEnd = lists->IsEOF(); })) break;
    if (atEnd) break;
    LogBuilt(g, [&] { return "   Getting membership information for " + lists->Value("DisplayName").ToText(); });

    const std::vector<Member>* found = nullptr;
    g.Do([&] {
      const Var id = lists->Value("ObjectID");
      if (id.IsNull()) return;  // joins as an empty id, which no member has
      auto it = byList.find(ListKey(id.ToText()));
      if (it != byList.end()) found = &it->second;
    });
    const size_t count = found ? found->size() : 0;
    if (count < 1) {
      LogLine(g, "    No members found");
    } else {
      // The count includes members that are not users.
      LogLine(g, "    " + Str(static_cast<int64_t>(count)) + " members found");
      for (const Member& m : *found) {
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
