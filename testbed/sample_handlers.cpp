// Call handlers with their greetings, menu entries and transfer options; interview and directory
// handlers; distribution lists and contacts.
#include "testbed/sample.h"

namespace zy::testbed {
namespace {
// CallHandler() writes one greeting row for each entry and compares these exact texts to choose
// actions, expiry and recordings. The order also decides in which order the random generator is
// asked, so moving an entry changes the sample that follows.
const char* const kGreetingTypes[] = {"Standard", "Off Hours", "Alternate", "Busy", "Internal", "Error", "Holiday"};
}

// Writes a whole handler: the main row, seven greetings, twelve menu entries, three transfer
// options and, unless it is primary, its extension row. The ids of the goodbye, operator, first
// directory and first interview handler must be set before the first call, since the rows point to
// them; their own rows may follow later. The given id is returned unchanged, so callers can create
// an id in the call and keep the result.
std::string Sample::CallHandler(const std::string& id, const std::string& name, bool primary, const std::string& extension,
                                const std::string& recipientUser, const std::string& recipientList, bool isTemplate,
                                const std::string* voiceName) {
  // A null pointer leaves the choice to chance: about 70 of 100 handlers get a recording. A
  // pointer to an empty text forces a NULL voice name, and any other text is stored as it is,
  // without a recording being made here.
  std::string voice = voiceName ? *voiceName : rng_.Percent(70) ? files_.Record(rng_, "chname_") : "";
  TableWriter& h = T("tbl_CallHandler");
  // The goodbye handler is the target after a message for every handler, so its own row names
  // itself. Code that follows these targets has to expect such a loop.
  h.Text("ObjectId", id).Text("DisplayName", name).Text("DtmfAccessId", extension).Bool("IsPrimary", primary)
      .Bool("IsTemplate", isTemplate).Int("ObjectType", 3).Int("Language", 1033).Text("LocationObjectId", w_.localLocation)
      .Text("MediaSwitchObjectId", w_.switches[0]).Text("ScheduleSetObjectId", primary ? w_.allHoursSet : w_.weekdaysSet)
      .Int("TimeZone", w_.timeZones[0]).Int("MaxMsgLen", 300).Int("OneKeyDelay", 1500).Int("SendUrgentMsg", 0)
      .Int("AfterMessage_Action", 2).Text("AfterMessage_TargetConversation", "PHGreeting")
      .Text("AfterMessage_TargetHandlerObjectId", w_.goodbyeHandler).Text("CreationTime", dates_.At(-200));
  // An empty argument means no recipient and becomes NULL rather than an empty text. The two
  // columns are independent, so a handler can have both recipients or neither.
  if (recipientUser.empty()) h.Null("Recipient_SubscriberObjectId"); else h.Text("Recipient_SubscriberObjectId", recipientUser);
  if (recipientList.empty()) h.Null("Recipient_DistributionListObjectId"); else h.Text("Recipient_DistributionListObjectId", recipientList);
  if (voice.empty()) h.Null("VoiceName"); else h.Text("VoiceName", voice);
  h.Insert();

  for (const char* type : kGreetingTypes) {
    // The copy into a std::string makes the comparisons below compare the text; on the plain
    // pointers they would compare addresses.
    const std::string t = type;
    TableWriter& g = T("tbl_Greeting");
    g.Text("CallHandlerObjectId", id).Text("GreetingType", t).Int("PlayWhat", t == "Standard" ? 1 : 0).Int("Reprompts", 0)
        .Int("RepromptDelay", 2).Bool("IgnoreDigits", false);
    // Action 2 comes with a conversation and a target: Standard leads to the goodbye handler, Off
    // Hours to the directory and Busy to an interview. The other four types get action 1 and NULL
    // in both columns.
    if (t == "Standard") g.Int("AfterGreeting_Action", 2).Text("AfterGreeting_TargetConversation", "PHGreeting").Text("AfterGreeting_TargetHandlerObjectId", w_.goodbyeHandler);
    else if (t == "Off Hours") g.Int("AfterGreeting_Action", 2).Text("AfterGreeting_TargetConversation", "AD").Text("AfterGreeting_TargetHandlerObjectId", w_.directoryHandlers[0]);
    else if (t == "Busy") g.Int("AfterGreeting_Action", 2).Text("AfterGreeting_TargetConversation", "PHInterview").Text("AfterGreeting_TargetHandlerObjectId", w_.interviewHandlers[0]);
    else g.Int("AfterGreeting_Action", 1).Null("AfterGreeting_TargetConversation").Null("AfterGreeting_TargetHandlerObjectId");
    // Expired (past) and still valid (far future) greetings; the rest never expire.
    if (t == "Alternate" || t == "Holiday") g.Text("TimeExpires", dates_.At(-30));
    else if (t == "Busy") g.Text("TimeExpires", dates_.At(40000));
    else g.Null("TimeExpires");
    g.Insert();
    // The type is tested before the chance, so the generator is asked only for types that can be
    // recorded: Standard and Alternate, and Off Hours when the handler is not primary. Swapping
    // the operands would shift the random values of all later rows.
    bool recorded = (t == "Standard" && rng_.Percent(80)) || (t == "Alternate" && rng_.Percent(15)) ||
                    (t == "Off Hours" && !primary && rng_.Percent(50));
    if (recorded) {
      // A greeting without a recording has no row here at all, rather than a row with a NULL file
      // name.
      T("tbl_GreetingStreamFile").Text("CallHandlerObjectId", id).Text("GreetingType", t).Int("LanguageCode", 1033)
          .Text("StreamFile", files_.Record(rng_, "greet_")).Insert();
    }
  }

  const char keys[] = "0123456789*#";
  // The loop ends at the terminating zero of the literal, so it writes twelve rows, one for each
  // key.
  for (const char* k = keys; *k; ++k) {
    TableWriter& m = T("tbl_MenuEntry");
    m.Text("CallHandlerObjectId", id).Text("TouchtoneKey", std::string(1, *k)).Bool("Locked", *k == '9');
    switch (*k) {
      // Key 0 reaches the operator from primary handlers too, unlike keys 1 to 3, whose action is
      // 0 there.
      case '0': m.Int("Action", 2).Text("TargetConversation", "PHTransfer").Text("TargetHandlerObjectId", w_.operatorHandler); break;
      // For a primary handler keys 1 to 3 keep their conversation and target although the action
      // is 0, so a filled target does not prove that the key does something. The conversation is
      // in capitals here but PHGreeting in the greetings, so a case-sensitive comparison does not
      // match both.
      case '1': m.Int("Action", primary ? 0 : 2).Text("TargetConversation", "PHGREETING").Text("TargetHandlerObjectId", w_.goodbyeHandler); break;
      case '2': m.Int("Action", primary ? 0 : 2).Text("TargetConversation", "AD").Text("TargetHandlerObjectId", w_.directoryHandlers[0]); break;
      case '3': m.Int("Action", primary ? 0 : 2).Text("TargetConversation", "PHInterview").Text("TargetHandlerObjectId", w_.interviewHandlers[0]); break;
      case '#': m.Int("Action", 1).Null("TargetConversation").Null("TargetHandlerObjectId"); break;
      // Covers keys 4 to 9 and the star. Key 9 is therefore locked and without an action.
      default: m.Int("Action", 0).Null("TargetConversation").Null("TargetHandlerObjectId"); break;
    }
    m.Insert();
  }

  for (const char* type : {"Standard", "Off Hours", "Alternate"}) {
    const std::string t = type;
    TableWriter& x = T("tbl_TransferOption");
    x.Text("CallHandlerObjectId", id).Text("TransferOptionType", t).Int("Action", t == "Standard" ? 1 : 0).Text("Extension", extension)
        .Text("MediaSwitchObjectId", w_.switches[0]).Int("TransferRings", 4).Int("TransferType", 0).Bool("UsePrimaryExtension", t == "Standard");
    // Only the alternate option has an expiry, and it lies in the past; NULL stands for an option
    // that does not expire.
    if (t == "Alternate") x.Text("TimeExpires", dates_.At(-5)); else x.Null("TimeExpires");
    x.Insert();
  }

  // A primary handler gets no extension row here, although its main row and transfer options carry
  // the extension. The template is not primary, so it gets a row with an empty extension. Exactly
  // one of the parent columns is filled, which tells whose extension it is.
  if (!primary) {
    T("tbl_DtmfAccessId").Text("ObjectId", rng_.Guid()).Text("DtmfAccessId", extension).Int("IdIndex", 0).Text("DisplayName", name)
        .Text("LocationObjectId", w_.localLocation).Text("Parent_HandlerObjectId", id).Null("Parent_SubscriberObjectId")
        .Null("Parent_ContactObjectId").Null("Parent_DistributionListObjectId").Null("Parent_LocationObjectId").Insert();
  }
  return id;
}

// Needs the users, distribution lists, agencies and the ids in w_ to be there already. It fills
// w_.systemHandlers first, because the administrators and privileges at the end pick their targets
// from it.
void Sample::Handlers() {
  // Holds a pointer to the id kept in w_, so each fixed handler is created under the very id that
  // other rows already name as their target.
  struct Sys { const std::string* id; const char* name; const char* ext; };
  const Sys fixed[] = {{&w_.openingGreeting, "Opening Greeting", "100"}, {&w_.operatorHandler, "Operator", "101"},
                       {&w_.goodbyeHandler, "Goodbye", "102"}};
  for (const Sys& s : fixed) {
    CallHandler(*s.id, s.name, false, s.ext, w_.systemUser, "", false);
    w_.systemHandlers.push_back(*s.id);
  }
  w_.systemHandlers.push_back(CallHandler(rng_.Guid(), "SystemCallHandlerTemplate", false, "", w_.systemUser, "", true));
  // Grows with the sample: 100 users give 5 + 5 = 10 handlers, and fewer than 20 users still give
  // 5.
  const int more = 5 + options_.users / 20;
  for (int k = 0; k < more; ++k) {
    // Recipients: a user, a list, or both (the user wins when a handler names both).
    std::string user = k % 3 != 1 ? AnyUser() : "";
    // Together with the line above this cycles through three cases: k = 0 has only a user, k = 1
    // only a list, k = 2 both. No handler of this loop is without a recipient; AwkwardHandlers()
    // adds that case.
    std::string list = k % 3 != 0 ? w_.distributionLists[k % w_.distributionLists.size()] : "";
    w_.systemHandlers.push_back(CallHandler(rng_.Guid(), "Call Handler " + std::to_string(k + 1), false,
                                            std::to_string(2000 + k), user, list, false));
  }
  // Greeting administrators: none, one, two or three per handler.
  for (size_t k = 0; k < w_.systemHandlers.size(); ++k) {
    // The count follows the position in w_.systemHandlers: the opening greeting at 0 gets none,
    // the operator one, the goodbye handler two and the template at 3 three, then it starts again.
    for (size_t a = 0; a < k % 4; ++a) {
      T("tbl_Policy").Text("ObjectId", rng_.Guid()).Text("UserObjectId", AnyUser()).Text("RoleObjectId", w_.greetingAdminRole)
          .Text("TargetHandlerObjectId", w_.systemHandlers[k]).Insert();
    }
  }
  // Privileges of a few users on handlers, locations and agencies.
  for (int k = 0; k < 6; ++k) {
    TableWriter& p = T("tbl_Privilege");
    // The resource type repeats every three rows and the kind of target every two, so the six rows
    // show each type once with a handler and once with a location: 19 has a handler at k = 0 and a
    // location at k = 3. The remainder keeps the user index valid when there are fewer than six
    // users.
    p.Text("ObjectId", rng_.Guid()).Text("UserObjectId", w_.users[static_cast<size_t>(k) % w_.users.size()])
        .Int("ResourceType", k % 3 == 0 ? 19 : k % 3 == 1 ? 33 : 34);
    if (k % 2 == 0) p.Text("TargetHandlerObjectId", w_.systemHandlers[static_cast<size_t>(k) % w_.systemHandlers.size()]).Null("TargetVmsObjectId");
    else p.Null("TargetHandlerObjectId").Text("TargetVmsObjectId", w_.localLocation);
    // Both agencies are used in turn, so w_.agencies must hold at least two.
    p.Text("TargetAgencyObjectId", w_.agencies[static_cast<size_t>(k) % 2]).Insert();
  }
}

// The ids are made before this runs, and this only adds their rows. AwkwardConfiguration() later
// adds question 99 to the first of them.
void Sample::InterviewHandlers() {
  for (size_t k = 0; k < w_.interviewHandlers.size(); ++k) {
    const std::string& id = w_.interviewHandlers[k];
    const std::string name = "Interviewer " + std::to_string(k + 1);
    TableWriter& h = T("tbl_InterviewHandler");
    h.Text("ObjectId", id).Text("DisplayName", name).Text("DtmfAccessId", std::to_string(300 + k)).Int("ObjectType", 5)
        .Int("Language", 1033).Text("LocationObjectId", w_.localLocation).Int("AfterMessage_Action", 2)
        .Text("AfterMessage_TargetConversation", "PHGreeting").Text("AfterMessage_TargetHandlerObjectId", w_.goodbyeHandler)
        .Int("SendUrgentMsg", 0);
    if (k % 2 == 0) h.Text("VoiceName", files_.Record(rng_, "ihname_")); else h.Null("VoiceName");
    // The same three recipient cases as for call handlers, in the order user, list, both.
    switch (k % 3) {
      case 0: h.Text("Recipient_SubscriberObjectId", AnyUser()).Null("Recipient_DistributionListObjectId"); break;
      case 1: h.Null("Recipient_SubscriberObjectId").Text("Recipient_DistributionListObjectId", w_.distributionLists[0]); break;
      default: h.Text("Recipient_SubscriberObjectId", AnyUser()).Text("Recipient_DistributionListObjectId", w_.distributionLists[0]); break;
    }
    h.Insert();
    // Gives 3, 4 or 5 questions, so the count differs between neighbouring handlers.
    const int questions = 3 + static_cast<int>(k % 3);
    for (int q = 1; q <= questions; ++q) {
      std::string file = files_.Record(rng_, "intq_");
      // Question 2 is inactive but still has its text and recording, so a reader must go by
      // IsActive and not by whether a file is there.
      T("tbl_InterviewHandlerQuestion").Text("InterviewHandlerObjectId", id).Int("QuestionNumber", q).Bool("IsActive", q != 2)
          .Int("MaxMsgLength", 60).Text("StreamText", "Question " + std::to_string(q) + ": please state your name and number.")
          .Text("VoiceFile", file).Text("StreamPath", file).Insert();
    }
  }
}

void Sample::DirectoryHandlers() {
  for (size_t k = 0; k < w_.directoryHandlers.size(); ++k) {
    const std::string& id = w_.directoryHandlers[k];
    TableWriter& d = T("tbl_DirectoryHandler");
    // Odd directories send a caller without a selection to the goodbye handler with action 2. Even
    // ones get action 1, an empty conversation text and a NULL target, so both empty and NULL
    // occur for a value that is not used.
    d.Text("ObjectId", id).Text("DisplayName", k == 0 ? "System Directory Handler" : "Directory " + std::to_string(k + 1))
        .Text("DtmfAccessId", std::to_string(400 + k)).Int("ObjectType", 6).Int("Language", 1033).Text("LocationObjectId", w_.localLocation)
        .Int("Exit_Action", 2).Text("Exit_TargetConversation", "PHTransfer").Text("Exit_TargetHandlerObjectId", w_.operatorHandler)
        .Int("NoInput_Action", 2).Text("NoInput_TargetConversation", "PHGreeting").Text("NoInput_TargetHandlerObjectId", w_.goodbyeHandler)
        .Int("NoSelection_Action", k % 2 ? 2 : 1).Text("NoSelection_TargetConversation", k % 2 ? "PHGreeting" : "")
        .Int("Zero_Action", 2).Text("Zero_TargetConversation", "PHTransfer")
        .Int("MaxMatches", 8).Int("Tries", 3);
    if (k % 2) d.Text("NoSelection_TargetHandlerObjectId", w_.goodbyeHandler); else d.Null("NoSelection_TargetHandlerObjectId");
    // The action for zero is 2 with PHTransfer in every row, so odd directories show a transfer
    // whose target is NULL.
    if (k % 2) d.Null("Zero_TargetHandlerObjectId"); else d.Text("Zero_TargetHandlerObjectId", w_.operatorHandler);
    if (k % 2 == 0) d.Text("VoiceName", files_.Record(rng_, "dhname_")); else d.Null("VoiceName");
    // Scope 1 has no object, while 4 points to a distribution list and 5 to a class in w_.cos. The
    // object id can therefore be read only together with the scope.
    switch (k % 3) {
      case 0: d.Int("SearchScope", 1).Null("SearchScopeObjectId"); break;
      case 1: d.Int("SearchScope", 4).Text("SearchScopeObjectId", w_.distributionLists[0]); break;
      default: d.Int("SearchScope", 5).Text("SearchScopeObjectId", w_.cos[0]); break;
    }
    d.Insert();
  }
}

// Must run before DistributionLists(), which takes aliases from w_.contactAliases for its contact
// members and divides by the size of that list.
void Sample::Contacts() {
  const int count = 2 + options_.users / 20;
  for (int k = 0; k < count; ++k) {
    std::string id = rng_.Guid();
    std::string alias = "contact" + std::to_string(k + 1);
    w_.contacts.push_back(id);
    w_.contactAliases.push_back(alias);
    T("tbl_Contact").Text("ObjectId", id).Text("Alias", alias).Text("DisplayName", "Outside Contact " + std::to_string(k + 1))
        .Text("FirstName", "Outside").Text("LastName", "Contact " + std::to_string(k + 1)).Text("LocationObjectId", w_.localLocation)
        .Text("RemoteMailAddress", alias + "@partner.example.test");
    // T() is asked for the same table again and the row is still open, so this adds to the columns
    // set above until Insert() on the next line ends it. Another contact must not be started in
    // between.
    if (k % 2) T("tbl_Contact").Text("VoiceName", files_.Record(rng_, "ctname_")); else T("tbl_Contact").Null("VoiceName");
    T("tbl_Contact").Insert();
    T("tbl_SmtpAddress").Text("Alias", alias).Text("SmtpAddress", alias + "@partner.example.test").Bool("IsPrimary", true)
        .Text("LocationObjectId", w_.localLocation).Text("Object_ContactObjectId", id).Null("Object_UserObjectId")
        .Null("Object_DistributionListObjectId").Null("Object_PersonalGroupObjectId").Insert();
    // Odd contacts have neither an extension nor a phone number, so both kinds occur.
    if (k % 2 == 0) {
      T("tbl_DtmfAccessId").Text("ObjectId", rng_.Guid()).Text("DtmfAccessId", std::to_string(700 + k)).Int("IdIndex", 0)
          .Text("LocationObjectId", w_.localLocation).Text("Parent_ContactObjectId", id).Null("Parent_SubscriberObjectId")
          .Null("Parent_HandlerObjectId").Null("Parent_DistributionListObjectId").Null("Parent_LocationObjectId").Insert();
      T("tbl_PhoneNumber").Text("ObjectId", rng_.Guid()).Text("PhoneNumber", "+44 20 7946 " + std::to_string(1000 + k))
          .Text("SearchablePhoneNumber", "2079461" + std::to_string(k)).Int("PhoneType", 1).Bool("AutoLogon", false)
          .Null("Owner_UserObjectId").Text("Owner_ContactObjectId", id).Insert();
    }
  }
}

// Writes each list with its extension, mail address and members. Nested lists point only to lists
// of a lower index, so the nesting has no cycles and the alias of a nested list is already known.
void Sample::DistributionLists() {
  for (size_t k = 0; k < w_.distributionLists.size(); ++k) {
    const std::string& id = w_.distributionLists[k];
    std::string alias = k == 0 ? "allvoicemailusers" : k == 1 ? "undeliverablemessages" : "list" + std::to_string(k);
    std::string name = k == 0 ? "All Voice Mail Users" : k == 1 ? "Undeliverable Messages" : "Distribution List " + std::to_string(k);
    // Has to grow in step with k, because the member rows below look up the aliases of earlier
    // lists by the same index as their ids.
    w_.distributionListAliases.push_back(alias);
    TableWriter& d = T("tbl_DistributionList");
    d.Text("ObjectId", id).Text("Alias", alias).Text("DisplayName", name).Text("DtmfAccessId", std::to_string(500 + k))
        .Text("DtmfName", DtmfName(name)).Bool("IsPublic", true).Text("LocationObjectId", w_.localLocation).Bool("Undeletable", k < 2);
    if (k % 3 == 2) d.Null("VoiceName"); else d.Text("VoiceName", files_.Record(rng_, "dlname_"));
    d.Insert();
    T("tbl_DtmfAccessId").Text("ObjectId", rng_.Guid()).Text("DtmfAccessId", std::to_string(500 + k)).Int("IdIndex", 0)
        .Text("DisplayName", name).Text("LocationObjectId", w_.localLocation).Text("Parent_DistributionListObjectId", id)
        .Null("Parent_SubscriberObjectId").Null("Parent_HandlerObjectId").Null("Parent_ContactObjectId").Null("Parent_LocationObjectId").Insert();
    T("tbl_SmtpAddress").Text("Alias", alias).Text("SmtpAddress", alias + "@orvane.example.test").Bool("IsPrimary", true)
        .Text("LocationObjectId", w_.localLocation).Text("Object_DistributionListObjectId", id).Null("Object_UserObjectId")
        .Null("Object_ContactObjectId").Null("Object_PersonalGroupObjectId").Insert();

    // An empty user or list becomes NULL, while the alias is written every time. With both empty
    // the alias alone tells who the member is.
    auto member = [&](const std::string& user, const std::string& list, const std::string& memberAlias) {
      TableWriter& m = T("tbl_DistributionListMember");
      m.Text("ObjectId", rng_.Guid()).Text("DistributionListObjectId", id).Text("Alias", memberAlias);
      if (user.empty()) m.Null("MemberUserObjectId"); else m.Text("MemberUserObjectId", user);
      if (list.empty()) m.Null("MemberDistributionListObjectId"); else m.Text("MemberDistributionListObjectId", list);
      m.Insert();
    };
    if (k == 0) {
      // Takes the users known at this moment; those that MailboxKinds() appends to w_.users after
      // this call are not in the list. The aliases must already be there for every user.
      for (size_t u = 0; u < w_.users.size(); ++u) member(w_.users[u], "", w_.userAliases[u]);
    } else if (k % 4 == 3) {
      // Only members that are not users.
      member("", w_.distributionLists[0], w_.distributionListAliases[0]);
      // A contact is a member by alias only, as the row has no column set for its id.
      member("", "", w_.contactAliases[k % w_.contactAliases.size()]);
    } else if (k % 5 != 4) {  // every fifth list stays empty
      // The eight draws are independent, so the same user can be a member of one list twice, each
      // time with its own row id.
      for (int n = 0; n < 8; ++n) {
        size_t u = rng_.Below(static_cast<uint32_t>(w_.users.size()));
        member(w_.users[u], "", w_.userAliases[u]);
      }
      // Chains the lists: list 2 holds list 1, which holds list 0 with all users. List 5 holds
      // list 4, which is empty, so a nested list need not bring in any user.
      if (k > 0) member("", w_.distributionLists[k - 1], w_.distributionListAliases[k - 1]);
    }
  }
}

}  // namespace zy::testbed
