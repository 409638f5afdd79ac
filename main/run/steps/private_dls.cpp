/*
 * Exports the private lists marked as voice mail lists, and with each list its members. The outer
 * loop stores a list, opens that list's members and hands them to ExportMembers, which stores
 * users and public lists and logs the other kinds. FetchMemberInfo turns a member row into alias,
 * id and type code, guided by kPrivateMemberKinds. The member and lookup recordsets are reused
 * from list to list, so they are closed after each use.
 */
#include "main/run/steps/subscriber_steps.h"

#include "main/run/field_readers.h"
#include "main/run/frame.h"
#include "main/run/steps/step_text.h"
#include "main/run/steps/stream_file.h"
#include "platform/base/text.h"

namespace zy::mainrun {

using namespace steps;

// Each lookup binds the member's id; none pastes it into the query's text.
const PrivateMemberKind kPrivateMemberKinds[5] = {
    {"MemberUserObjectID", 102, "SELECT Alias FROM vw_USER WHERE ObjectID=?",
     "(error) no system contact found for user member entry - MemberUserObjectID=",
     "(error) more than one entry found for user member entry - MemberUserObjectID="},
    {"MemberContactObjectID", 104, "SELECT Alias FROM vw_Contact WHERE ObjectID=?",
     "(error) no system contact found for system contact member entry - MemberContactObjectId=",
     "(error) more than one entry found for system contact member entry - MemberContactObjectId="},
    {"MemberDistributionListObjectID", 2, "SELECT Alias FROM vw_DistributionList WHERE ObjectID=?",
     "(error) no system contact found for public list member entry - MemberDistributionListObjectID=",
     "(error) more than one entry found for public list member entry - MemberDistributionListObjectID="},
    {"MemberPersonalContactObjectID", 103, nullptr, nullptr, nullptr},
    {"MemberPersonalGroupObjectID", 64, "SELECT Alias FROM vw_PersonalGroup WHERE ObjectID=?",
     "(error) no system contact found for private list member entry - MemberPersonalGroupObjectID=",
     "(error) more than one entry found for private list member entry - MemberPersonalGroupObjectID="},
};

namespace {

// Declared ahead because ExportMembers calls it before its definition.
void FetchMemberInfo(frmMain& form, SourceRecordset* rsMember, SourceRecordset& lookup, std::string& strAlias,
                     std::string& strObjectID, int16_t& iObjectIDType);

// The inner join leaves out a list whose owner is not in vw_User. The owner's alias is renamed to
// UserAlias because the list has an Alias of its own, and both are read later.
constexpr const char* kListSql =
    "SELECT vw_PersonalGroup.*, vw_User.Alias as 'UserAlias' FROM vw_PersonalGroup INNER JOIN vw_User on "
    "vw_User.ObjectID=vw_PersonalGroup.UserObjectID WHERE vw_PersonalGroup.IsVoiceMailList=1";

// Runs a closing action and drops a RunFailure without logging it; other exceptions still pass
// through.
template <class F>
void Quiet(F&& f) {
  try {
    f();
  } catch (const RunFailure&) {
  }
}

constexpr StreamFileText kVoiceNameText = {"voice name for private list",
                                           "(error) voice name for private list not found at path=",
                                           "          voice name exported to blob:"};

// Gives the success line to write once the row is stored.
std::optional<std::string> ListVoiceName(StepGuard& g, SourceRecordset& rs, TargetTable* t) {
  // A failing test counts as no recording, and the list is still stored.
  if (g.Test([&] { return rs.IsNull("VoiceName"); })) {
    LogLine(g, "          No voice name recorded for this private list");
    return std::nullopt;
  }
  std::string name;
  g.Do([&] { name = rs.Value("VoiceName").ToText(); });
  return PackStreamFile(g, name, t, "VoiceName", kVoiceNameText).SuccessLine(kVoiceNameText);
}

// A member the step does not store (a contact, personal contact or personal group) is named in the
// log rather than dropped without a word.
void LogSkippedMember(StepGuard& g, SourceRecordset& members) {
  LogBuilt(g, [&] {
    std::string kind = "of no known kind", id;
    // The first column that is not Null names the member, in table order. A row with only
    // MemberContactObjectID set is logged as "with MemberContactObjectID=" and its id; a row with
    // none set stays "of no known kind".
    for (const PrivateMemberKind& k : kPrivateMemberKinds) {
      if (!members.Value(k.column).IsNull()) {
        kind = std::string("with ") + k.column;
        id = members.Value(k.column).ToText();
        break;
      }
    }
    return "          Skipping private list member " + kind + (id.empty() ? "" : "=" + ShownText(id)) +
           ": only users and public lists are backed up as members";
  });
}

// Stores the members of the list just written. The table pointer may be null if the table could
// not be opened; storing then fails under the guard, member by member, while the walk goes on.
void ExportMembers(StepGuard& g, SourceRecordset& members, SourceRecordset& lookup, TargetTable* t) {
  frmMain& form = g.form();
  // A count that cannot be read is treated like an empty list.
  if (g.Test([&] { return members.RecordCount() < 1; })) {
    LogLine(g, "          No members found in this private list");
    return;
  }
  LogBuilt(g, [&] {
    return "         " + Str(members.RecordCount()) + " members found in this private list.  Exporting.";
  });
  auto table = [&]() -> TargetTable& {
    if (!t) throw RunFailure(91, "Object variable or With block variable not set");
    return *t;
  };
  g.Do([&] { members.MoveFirst(); });
  for (;;) {
    bool atEnd = true;
    if (!g.Do([&] { atEnd = members.IsEOF(); })) break;
    if (atEnd) break;
    // Only a member with both ids Null is meant to be skipped, but a failing test counts as true
    // and takes this branch too.
    if (g.Test([&] {
          return members.Value("MemberUserObjectID").IsNull() && members.Value("MemberDistributionListObjectID").IsNull();
        })) {
      LogSkippedMember(g, members);
    } else {
      g.Do([&] { table().AddNew(); });
      // Holds the id of the owning list, the same value stored as ObjectID in PrivateLists,
      // because the members were selected by it.
      g.Do([&] { table().SetValue("ParentObjectID", members.Value("PersonalGroupObjectID")); });
      // Declared inside the loop so that nothing carries over from the previous member when the
      // fetch returns early.
      std::string alias, objectId;
      int16_t type = 0;
      // A lookup without a single match does not stop the row: a user whose alias is not found is
      // stored with type 102, its id and an empty alias.
      FetchMemberInfo(form, &members, lookup, alias, objectId, type);
      g.Do([&] { table().SetValue("Alias", Var::Text(alias)); });
      g.Do([&] { table().SetValue("ObjectID", Var::Text(objectId)); });
      g.Do([&] { table().SetValue("ObjectIDType", Var::I2(type)); });
      g.Do([&] { table().Update(); });
    }
    // Staying on the same row after a failed move would repeat it without end, so the loop stops.
    if (!g.Do([&] { members.MoveNext(); })) break;
  }
}

}  // namespace

// Serves a caller with a single member row by supplying a lookup recordset for this one call; the
// export loop passes a shared one instead.
void FetchPrivateListMemberInfo(frmMain& form, SourceRecordset* rsMember, std::string& strAlias,
                                std::string& strObjectID, int16_t& iObjectIDType) {
  SourceRecordset lookup;
  FetchMemberInfo(form, rsMember, lookup, strAlias, strObjectID, iObjectIDType);
}

namespace {

// Finds the member's kind first, then its alias by a lookup on the id. The three results are reset
// once the row proves usable, so a later failure leaves them empty or 0, or partly filled.
void FetchMemberInfo(frmMain& form, SourceRecordset* rsMember, SourceRecordset& lookup, std::string& strAlias,
                     std::string& strObjectID, int16_t& iObjectIDType) {
  StepGuard g(form, "FetchPrivateListMemberInfo", FailureMarker::Plain);
  // No member row to read (none given, closed, or past its end): nothing is touched.
  bool usable = false;
  try {
    usable = rsMember != nullptr && !rsMember->IsEOF();
  } catch (const RunFailure&) {
  }
  if (!usable) return;

  strAlias.clear();
  strObjectID.clear();
  iObjectIDType = 0;

  const PrivateMemberKind* kind = nullptr;
  g.Do([&] {
    // Table order decides when several id columns are filled: a user id wins over a public list
    // id.
    for (const PrivateMemberKind& k : kPrivateMemberKinds) {
      if (!rsMember->Value(k.column).IsNull()) {
        kind = &k;
        break;
      }
    }
  });
  if (kind == nullptr) {
    LogLine(g, "(error) no member object type found for personal group member in FetchPrivateListMemberInfo routine");
  } else {
    // Set before the lookup, so the type code survives a lookup that fails. A row with only
    // MemberDistributionListObjectID filled gives 2.
    iObjectIDType = kind->code;
    Var id;
    // A personal contact has no lookup query: it gets code 103, while alias and id stay empty.
    if (kind->lookupSql != nullptr) {
      g.Do([&] {
        id = rsMember->Value(kind->column);
        strObjectID = id.ToText();
      });
      g.Do([&] { lookup.Open(kind->lookupSql, form.strDirectoryConnectionString, {id}); });
      // A count that cannot be read, for instance after a failed open, is logged as no entry
      // found.
      if (g.Test([&] { return lookup.RecordCount() == 0; })) {
        LogLine(g, kind->noRow + ShownText(strObjectID));
      } else if (g.Test([&] { return lookup.RecordCount() > 1; })) {
        // With several matches none is picked; the alias stays empty and the id is kept.
        LogLine(g, kind->severalRows + ShownText(strObjectID));
      } else {
        g.Do([&] {
          lookup.MoveFirst();
          strAlias = lookup.Value("Alias").ToText();
        });
      }
    }
  }
  // Reached on each path past the usable check, including those that never opened the lookup, so a
  // failing close must stay silent.
  Quiet([&] { lookup.Close(); });
}

}  // namespace

// Walks the lists in one pass, writing a list's row before its members. With the Plain marker its
// failure lines are not counted by the run.
void ExportPrivateDLs(frmMain& form) {
  StepGuard g(form, "ExportPrivateDLs", FailureMarker::Plain);

  SourceRecordset lists;
  g.Do([&] { lists.Open(kListSql, form.strDirectoryConnectionString); });
  // A failing test counts as empty, so an unreadable result also ends the step here.
  if (g.Test([&] { return lists.IsEmpty(); })) {
    LogLine(g, "      No private lists found in the local database");
    Quiet([&] { lists.Close(); });
    return;
  }
  LogBuilt(g, [&] { return "      " + Str(lists.RecordCount()) + " private lists found in local database.  Exporting"; });

  std::unique_ptr<TargetTable> listTable, memberTable;
  auto open = [&](const char* name) {
    if (!form.dbBackup) throw RunFailure(91, "Object variable or With block variable not set");
    return form.dbBackup->OpenRecordset(name);
  };
  // Opened under separate guards, so a failure with one table does not keep the other from being
  // filled.
  g.Do([&] { listTable = open("PrivateLists"); });
  g.Do([&] { memberTable = open("PrivateListMembers"); });
  SourceRecordset members;
  SourceRecordset lookup;  // one alias lookup query for all members, on one connection
  auto table = [&]() -> TargetTable& {
    if (!listTable) throw RunFailure(91, "Object variable or With block variable not set");
    return *listTable;
  };

  g.Do([&] { lists.MoveFirst(); });
  for (;;) {
    bool atEnd = true;
    if (!g.Do([&] { atEnd = lists.IsEOF(); })) break;
    if (atEnd) break;

    // A missing name only changes the log line; the list is stored either way.
    if (g.Test([&] { return lists.IsNull("DisplayName"); })) {
      LogLine(g, "(warning) private list has NULL display name");
    } else {
      LogBuilt(g, [&] {
        return "        Privatelist name=" + ShownText(lists.Value("DisplayName").ToText()) +
               ", owner alias=" + ShownText(lists.Value("UserAlias").ToText());
      });
    }
    g.Do([&] { table().AddNew(); });
    g.Do([&] { table().SetValue("ParentObjectID", lists.Value("UserObjectID")); });
    g.Do([&] { table().SetValue("Alias", lists.Value("Alias")); });
    g.Do([&] { table().SetValue("DisplayName", lists.Value("DisplayName")); });
    g.Do([&] { table().SetValue("DTMFAccessID", lists.Value("NumericID")); });
    g.Do([&] { table().SetValue("ObjectID", lists.Value("ObjectID")); });
    // The audio goes into the row still being built, so this must stand between AddNew and Update.
    // The success line is held back until Update has worked.
    const std::optional<std::string> voiceName = ListVoiceName(g, lists, listTable.get());
    if (g.Do([&] { table().Update(); }) && voiceName) LogLine(g, *voiceName);

    // The list's id is bound, never pasted into the query's text.
    g.Do([&] {
      members.Open("SELECT * FROM vw_PersonalGroupMember WHERE PersonalGroupObjectID=?",
                   form.strDirectoryConnectionString, {lists.Value("ObjectID")});
    });
    ExportMembers(g, members, lookup, memberTable.get());
    // Closed before the next list opens the same recordset with its own id.
    Quiet([&] { members.Close(); });

    if (!g.Do([&] { lists.MoveNext(); })) break;
    RowPause(form);
  }

  Quiet([&] { lists.Close(); });
  if (listTable) Quiet([&] { listTable->Close(); });
  if (memberTable) Quiet([&] { memberTable->Close(); });
}

}  // namespace zy::mainrun
