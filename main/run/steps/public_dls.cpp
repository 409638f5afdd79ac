#include "main/run/steps/subscriber_steps.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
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
  if (pack.outcome == StreamPack::Outcome::NotFound) LogLine(g, "    StreamPath property set to:" + ShownText(name));
  return pack.SuccessLine(kVoiceNameText);
}

// One member as the step writes it.
struct Member {
  Var userObjectId;
  Var alias;
  Var listObjectId;
};

// Every member row of the view as step 21 holds it while it reads the view once: three values a
// member (its user id, its alias, its list's id as the view gives it). Texts lie in blocks of their
// own, an id in the GUID text form as its 16 bytes, a list id equal to the member's before it once;
// values that are not texts (Null, anything else) keep their VARIANT. So the whole view held at once
// takes little more than its bytes, and no block is copied as it grows.
class MemberStore {
 public:
  // Adds a member row; gives its number.
  uint32_t Add(const VARIANT& user, const VARIANT& alias, const VARIANT& list) {
    const auto member = static_cast<uint32_t>(slots_.size() / kValues);
    Put(user, false);
    Put(alias, false);
    Put(list, true);
    return member;
  }
  Var UserObjectId(uint32_t member) const { return At(size_t(member) * kValues); }
  Var Alias(uint32_t member) const { return At(size_t(member) * kValues + 1); }
  Var ListObjectId(uint32_t member) const { return At(size_t(member) * kValues + 2); }

 private:
  static constexpr size_t kValues = 3;
  static constexpr size_t kBlock = 32768;  // characters
  enum class Kind : uint8_t { Text, Guid, Other };
  struct Slot {
    uint32_t at = 0;    // Text, Guid: where its characters start; Other: its place in others_
    uint16_t size = 0;  // characters
    Kind kind = Kind::Other;
  };

  static int Hex(char16_t c) { return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1; }
  static bool IsDash(size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }
  // The 16 bytes of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case digits only, so that the
  // text made from them is the same), as 8 characters.
  static bool PackGuid(std::u16string_view text, char16_t out[8]) {
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
    int nibbles = 0;
    for (size_t i = 1; i < 37; ++i) {
      if (IsDash(i)) {
        if (text[i] != u'-') return false;
        continue;
      }
      const int h = Hex(text[i]);
      if (h < 0) return false;
      if (nibbles % 4 == 0) out[nibbles / 4] = 0;
      out[nibbles / 4] = static_cast<char16_t>(out[nibbles / 4] | (h << (12 - 4 * (nibbles % 4))));
      ++nibbles;
    }
    return true;
  }
  static std::u16string UnpackGuid(const char16_t* packed) {
    static const char16_t* kDigits = u"0123456789ABCDEF";
    std::u16string text(38, u'-');
    text.front() = u'{';
    text.back() = u'}';
    int nibbles = 0;
    for (size_t i = 1; i < 37; ++i) {
      if (IsDash(i)) continue;
      text[i] = kDigits[(packed[nibbles / 4] >> (12 - 4 * (nibbles % 4))) & 0xF];
      ++nibbles;
    }
    return text;
  }

  // Room for n characters in one block.
  uint32_t Room(size_t n) {
    if (blocks_.empty() || used_ + n > kBlock) {
      blocks_.push_back(std::make_unique<char16_t[]>(kBlock));
      used_ = 0;
    }
    const auto at = static_cast<uint32_t>((blocks_.size() - 1) * kBlock + used_);
    used_ += n;
    return at;
  }
  const char16_t* Chars(uint32_t at) const { return blocks_[at / kBlock].get() + at % kBlock; }

  void Put(const VARIANT& v, bool list) {
    Slot slot;
    if (v.vt == VT_BSTR) {
      const std::u16string_view text(v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
      char16_t guid[8];
      if (list && lastList_ && Text(*lastList_) == text) {
        slot = *lastList_;
      } else if (PackGuid(text, guid)) {
        slot = {Room(8), 8, Kind::Guid};
        std::copy(guid, guid + 8, blocks_.back().get() + slot.at % kBlock);
      } else if (text.size() <= kBlock) {
        slot = {Room(text.size()), static_cast<uint16_t>(text.size()), Kind::Text};
        std::copy(text.begin(), text.end(), blocks_.back().get() + slot.at % kBlock);
      }
      if (list && slot.kind != Kind::Other) lastList_ = slot;
    }
    if (slot.kind == Kind::Other) {
      slot.at = static_cast<uint32_t>(others_.size());
      Var copy;
      VariantCopy(copy.get(), &v);
      others_.push_back(std::move(copy));
    }
    slots_.push_back(slot);
  }
  std::u16string Text(const Slot& slot) const {
    if (slot.kind == Kind::Guid) return UnpackGuid(Chars(slot.at));
    return std::u16string(Chars(slot.at), slot.size);
  }
  Var At(size_t i) const {
    const Slot& slot = slots_[i];
    if (slot.kind == Kind::Other) return others_[slot.at];
    const std::u16string text = Text(slot);
    Var v;
    v.get()->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    v.get()->vt = VT_BSTR;
    return v;
  }

  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  size_t used_ = 0;
  std::deque<Slot> slots_;
  std::deque<Var> others_;
  std::optional<Slot> lastList_;
};

// A list's id as the filter compares it: without regard to case.
std::u16string ListKey(const std::string& id) { return zy::ToUpper(zy::ToU16KeepingBytes(id)); }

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
    LogBuilt(g, [&] { return "    " + ShownText(rs.Value("DisplayName").ToText()); });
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
  MemberStore held;
  std::map<std::u16string, std::vector<uint32_t>> byList;  // members of each list, in the view's order
  g.Do([&] {
    if (!source.IsOpen()) return;
    if (!source.IsEmpty()) source.MoveFirst();
    while (!source.IsEOF()) {
      const Var user = source.Value("MemberUserOBjectID");
      const Var alias = source.Value("Alias");
      const Var list = source.Value("DistributionListObjectID");
      if (!list.IsNull()) byList[ListKey(list.ToText())].push_back(held.Add(*user.get(), *alias.get(), *list.get()));
      source.MoveNext();
    }
  });

  g.Do([&] { lists->MoveFirst(); });
  for (;;) {
    bool atEnd = true;
    if (!g.Do([&] { atEnd = lists->IsEOF(); })) break;
    if (atEnd) break;
    LogBuilt(g, [&] {
      return "   Getting membership information for " + ShownText(lists->Value("DisplayName").ToText());
    });

    const std::vector<uint32_t>* found = nullptr;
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
      for (const uint32_t number : *found) {
        const Member m{held.UserObjectId(number), held.Alias(number), held.ListObjectId(number)};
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
          if (stored) LogBuilt(g, [&] { return "        " + ShownText(m.alias.ToText()); });
        } else {
          LogBuilt(g, [&] { return "        Skipping dl member=" + ShownText(m.alias.ToText()); });
        }
      }
    }
    if (!g.Do([&] { lists->MoveNext(); })) break;
  }
  cleanUp();
}

}  // namespace modPublicDLs
}  // namespace zy::mainrun
