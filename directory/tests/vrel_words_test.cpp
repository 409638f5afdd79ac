// The invalid-attribute lines of every record class: a getter or setter given an id it does not
// have writes the class's own words where the class has them, the model's otherwise. The list is
// written from the record types' descriptions, apart from the layer's tables.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "directory/tests/vrel_fixture.h"
#include "directory/vrel_records.h"
#include "platform/base/text.h"

namespace zy::vreltest {
namespace {

// Class, member, and its own words where they differ from the model's.
struct OwnWords {
  // Compared with the class name as the check macro turns it into text, so it has to be spelled
  // exactly like the type.
  const char* recordClass;
  const char* member;
  // Just the middle part of the line; Expected puts the class and member before it and the id
  // after it.
  const char* words;
};
// Holds the exceptions alone. The comparison is exact, so a difference in case is enough for an
// entry: CZyVrelCallHandler writes "boolean" in SetBoolAttribute where the model has "Boolean". A
// class and member may appear once only, because a second entry would not be found by Expected and
// would upset the count at the end of the test.
const OwnWords kOwn[] = {
    {"CZyVrelUser", "GetDateAttribute", "Invalid DATE Attribute"},
    {"CZyVrelMailboxMap", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelUserMailboxMap", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelUserMailboxMap", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelCredential", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelCredential", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelCredentialPolicy", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelCredentialPolicy", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelCos", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelCos", "GetBoolAttribute", "Invalid boolean attribute"},
    {"CZyVrelCos", "GetLongAttribute", "Invalid Long/Integer attribute"},
    {"CZyVrelSmtpAddress", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelDtmfAccessId", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelDtmfAccessId", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelPhoneNumber", "GetBoolAttribute", "Invalid Bool Attribute"},
    {"CZyVrelPhoneNumber", "SetBoolAttribute", "Cannot set invalid Bool attribute"},
    {"CZyVrelVmsCertificate", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelVmsCertificate", "GetDateAttribute", "Invalid Date attribute"},
    {"CZyVrelVmsCertificate", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelVmsCertificate", "SetDateAttribute", "Cannot set invalid date attribute"},
    {"CZyVrelAgency", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelAgency", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelAgencyExtensionRange", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelAgencyExtensionRange", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelLocationVms", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelLocationVms", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelMediaSwitch", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelMediaSwitch", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelMediaRemoteService", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelMediaRemoteService", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelSMPPProvider", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelSMPPProvider", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelSMPPProvider", "GetBoolAttribute", "Invalid boolean attribute"},
    {"CZyVrelRestrictionTable", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelRestrictionTable", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelRestrictionPattern", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelRestrictionPattern", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelCallAction", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelCallAction", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelCallAction", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelCallAction", "SetLongAttribute", "Cannot set invalid long attribute"},
    {"CZyVrelCallHandler", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelCallHandler", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelCallHandler", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelCallHandler", "SetBoolAttribute", "Cannot set invalid boolean attribute"},
    {"CZyVrelCallHandler", "SetLongAttribute", "Cannot set invalid long attribute"},
    {"CZyVrelInterviewHandler", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelInterviewHandler", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelInterviewHandler", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelInterviewHandler", "SetBoolAttribute", "Cannot set invalid boolean attribute"},
    {"CZyVrelInterviewHandler", "SetLongAttribute", "Cannot set invalid long attribute"},
    {"CZyVrelInterviewHandlerQuestion", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelInterviewHandlerQuestion", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelInterviewHandlerQuestion", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelInterviewHandlerQuestion", "SetBoolAttribute", "Cannot set invalid boolean attribute"},
    {"CZyVrelInterviewHandlerQuestion", "SetLongAttribute", "Cannot set invalid long attribute"},
    {"CZyVrelDirectoryHandler", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelDirectoryHandler", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelDirectoryHandler", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelDirectoryHandler", "SetBoolAttribute", "Cannot set invalid boolean attribute"},
    {"CZyVrelDirectoryHandler", "SetLongAttribute", "Cannot set invalid long attribute"},
    {"CZyVrelGreeting", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelGreeting", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelGreetingStreamFile", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelGreetingStreamFile", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelGreetingStreamFile", "SetIdAttribute", "Cannot set invalid ObjectId attribute"},
    {"CZyVrelGreetingStreamFile", "SetLongAttribute", "Cannot set invalid long attribute"},
    {"CZyVrelMenuEntry", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelDistributionList", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelDistributionListMember", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalGroup", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalVoiceMailList", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalGroupMember", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalVoiceMailListMember", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalContact", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalDestinationGroupItem", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelSchedule", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalContactPhone", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalContactPhone", "GetLongAttribute", "Invalid Long/Integer Attribute"},
    {"CZyVrelPersonalContactPhoneNumber", "GetIdAttribute", "Invalid ObjectId Attribute"},
    {"CZyVrelPersonalContactPhoneNumber", "GetLongAttribute", "Invalid Long/Integer Attribute"},
};

// Needs an entry for each of the ten members that Lines calls, under the same name: Expected reads
// it with at(), which throws for a missing key.
const std::map<std::string, std::string> kModel = {
    {"GetStringAttribute", "Invalid String Attribute"},
    {"GetIdAttribute", "Invalid Id Attribute"},
    {"GetBoolAttribute", "Invalid Boolean Attribute"},
    {"GetLongAttribute", "Invalid Long Attribute"},
    {"GetDateAttribute", "Invalid Date Attribute"},
    {"SetStringAttribute", "Cannot set invalid string attribute"},
    {"SetIdAttribute", "Cannot set invalid Id attribute"},
    {"SetBoolAttribute", "Cannot set invalid Boolean attribute"},
    {"SetLongAttribute", "Cannot set invalid Long attribute"},
    {"SetDateAttribute", "Cannot set invalid Date attribute"},
};

// Builds the full line and lets an entry in kOwn win over the model. For CZyVrelUser and
// GetDateAttribute it gives "CZyVrelUser::GetDateAttribute: Invalid DATE Attribute: 9999."; for
// the same class and GetIdAttribute, which has no entry, "CZyVrelUser::GetIdAttribute: Invalid Id
// Attribute: 9999."
std::string Expected(const std::string& recordClass, const std::string& member) {
  for (const auto& o : kOwn)
    if (recordClass == o.recordClass && member == o.member) return recordClass + "::" + member + ": " + o.words + ": 9999.";
  // Reached when no entry of kOwn fits both the class and the member; an entry for another member
  // of the same class does not count.
  return recordClass + "::" + member + ": " + kModel.at(member) + ": 9999.";
}

// Every member of the record given id 9999: the line each writes, by member.
template <class T>
std::map<std::string, std::string> Lines() {
  // Has a key for each of the ten members even when a call wrote nothing, so a missing line is
  // compared and reported and does not drop out of the test.
  std::map<std::string, std::string> out;
  T record;
  // The calls go through the record's common interface, so the same ten fit each class and the
  // template needs nothing from T but a default constructor and VrelRecord. The reference and the
  // lambdas that use it depend on record, which lives until the function returns.
  vrel::Record& r = record.VrelRecord();
  // The first part of each pair is the member name expected in the line, which differs from the
  // method called: GetString reports itself as GetStringAttribute. The values given to the setters
  // do not matter, because the id already is not one the record has.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"GetStringAttribute", [&] { r.GetString(9999, &record); }},
      {"GetIdAttribute", [&] { r.GetId(9999, &record); }},
      {"GetBoolAttribute", [&] { r.GetBool(9999, &record); }},
      {"GetLongAttribute", [&] { r.GetLong(9999, &record); }},
      {"GetDateAttribute", [&] { r.GetDate(9999, &record); }},
      {"SetStringAttribute", [&] { r.SetString(9999, u"x", &record); }},
      {"SetIdAttribute", [&] { r.SetId(9999, CZyVrelID(), &record); }},
      {"SetBoolAttribute", [&] { r.SetBool(9999, true, &record); }},
      {"SetLongAttribute", [&] { r.SetLong(9999, 1, &record); }},
      {"SetDateAttribute", [&] { r.SetDate(9999, 1.0, &record); }},
  };
  for (const auto& [member, call] : calls) {
    // A new sink for each call, so the first line in it belongs to that call and not to the one
    // before. It listens to both the get and the set flag, which lets one loop serve all ten
    // members.
    CaptureSink sink({vrel::kFlagInvalidGet, vrel::kFlagInvalidSet});
    call();
    const auto lines = sink.Lines();
    // Keeps the text before the first line break. A line without one stays whole, since find then
    // returns npos and substr takes everything. An empty text stands for no line at all; it can
    // match no expected line and so fails the comparison for that class and member.
    out[member] = lines.empty() ? "" : lines.front().substr(0, lines.front().find('\n'));
  }
  return out;
}

// The record classes, each handed to the macro given as X. A new class goes in here and raises the
// count checked in the test. The last entry also ends in a backslash, so the empty line after it
// is what closes the macro: without that line the definition would swallow the start of the test.
#define ZY_VREL_CLASSES(X) \
  X(CZyVrelSubscriber) \
  X(CZyVrelUser) \
  X(CZyVrelMailboxMap) \
  X(CZyVrelUserMailboxMap) \
  X(CZyVrelCredential) \
  X(CZyVrelCredentialPolicy) \
  X(CZyVrelCos) \
  X(CZyVrelSmtpAddress) \
  X(CZyVrelDtmfAccessId) \
  X(CZyVrelPhoneNumber) \
  X(CZyVrelVmsCertificate) \
  X(CZyVrelAgency) \
  X(CZyVrelAgencyExtensionRange) \
  X(CZyVrelLocationVms) \
  X(CZyVrelMediaSwitch) \
  X(CZyVrelMediaRemoteService) \
  X(CZyVrelSMPPProvider) \
  X(CZyVrelRestrictionTable) \
  X(CZyVrelRestrictionPattern) \
  X(CZyVrelCallAction) \
  X(CZyVrelCallHandler) \
  X(CZyVrelGreeting) \
  X(CZyVrelGreetingStreamFile) \
  X(CZyVrelMenuEntry) \
  X(CZyVrelTransferOption) \
  X(CZyVrelInterviewHandler) \
  X(CZyVrelInterviewHandlerQuestion) \
  X(CZyVrelDirectoryHandler) \
  X(CZyVrelDistributionList) \
  X(CZyVrelDistributionListMember) \
  X(CZyVrelContact) \
  X(CZyVrelPersonalGroup) \
  X(CZyVrelPersonalVoiceMailList) \
  X(CZyVrelPersonalGroupMember) \
  X(CZyVrelPersonalVoiceMailListMember) \
  X(CZyVrelPersonalContact) \
  X(CZyVrelPersonalContactPhone) \
  X(CZyVrelPersonalContactPhoneNumber) \
  X(CZyVrelNotificationDevice) \
  X(CZyVrelPersonalRuleSet) \
  X(CZyVrelPersonalRule) \
  X(CZyVrelPersonalRuleCaller) \
  X(CZyVrelPersonalDestination) \
  X(CZyVrelPersonalDestinationGroup) \
  X(CZyVrelPersonalDestinationGroupItem) \
  X(CZyVrelSchedule) \
  X(CZyVrelScheduleDetail) \
  X(CZyVrelScheduleSet) \
  X(CZyVrelScheduleSetMemberMap) \
  X(CZyVrelTimeZone) \

// Compares ten lines for each of the 50 classes, 500 in all. The checks are EXPECT, so one run
// reports all the lines that differ and not just the first.
TEST(InvalidAttributeLines, EveryClassEveryMember) {
  int classes = 0;
  // Used as a set: the key is class and member joined, and the value is not read. An entry of kOwn
  // is marked when its class and member really come up in the run.
  std::map<std::string, bool> ownSeen;
// A macro and not a function, because the class is needed both as a type, for Lines, and as text
// through #T, for the expected line and the message. The braces give each expansion a scope of its
// own.
#define ZY_CHECK(T)                                                                   \
  {                                                                                   \
    ++classes;                                                                        \
    for (const auto& [member, line] : Lines<T>()) {                                   \
      EXPECT_EQ(line, Expected(#T, member)) << #T;                                    \
      for (const auto& o : kOwn)                                                      \
        if (std::string(#T) == o.recordClass && member == o.member) ownSeen[#T + member] = true; \
    }                                                                                 \
  }
  // Expands to one block per class, one after another in this function, which is why they can all
  // add to the same classes and ownSeen.
  ZY_VREL_CLASSES(ZY_CHECK)
#undef ZY_CHECK
  EXPECT_EQ(classes, 50);
  // Catches what the comparison of the lines may miss: a misspelled class or member in kOwn fits
  // nothing, is not marked and leaves the set smaller than the table. Two entries for the same
  // class and member share one key and have the same effect.
  EXPECT_EQ(ownSeen.size(), std::size(kOwn)) << "an own text names a class or member that does not exist";
}

}  // namespace
}  // namespace zy::vreltest
