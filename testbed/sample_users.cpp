// Subscribers and everything a subscriber owns: primary call handler, credentials, extensions, phone
// numbers, addresses, mailboxes, message-waiting indicators, notification devices and rules, personal
// lists, contacts, rules and destinations.
#include "testbed/message_store.h"
#include "testbed/sample.h"

namespace zy::testbed {
namespace {

// Names as a directory holds them: letters beyond ASCII in both cases, apostrophes. Each with the
// lower-case form an alias takes.
struct Name {
  // The name as shown to people. It also goes into one of the alias forms unchanged.
  const char* text;
  // Written out by hand because lower-casing byte by byte would not change letters such as "É".
  const char* lower;
};
// Users() picks from this table with rng_.Below(20), a number that must match the count of
// entries. With fewer entries it would read past the end; extra ones would never be chosen.
const Name kFirst[] = {{"Alice", "alice"},   {"Bruno", "bruno"}, {"Élodie", "élodie"}, {"Dmitri", "dmitri"},
                       {"Åsa", "åsa"},       {"Farid", "farid"}, {"Grace", "grace"},   {"Jürgen", "jürgen"},
                       {"Inès", "inès"},     {"Jonas", "jonas"}, {"Keiko", "keiko"},   {"Liam", "liam"},
                       {"Maya", "maya"},     {"Øystein", "øystein"}, {"Olga", "olga"}, {"Pedro", "pedro"},
                       {"Siobhán", "siobhán"}, {"Rosa", "rosa"}, {"Sven", "sven"},     {"Zoë", "zoë"}};
// The same rule holds here with 24 entries. The apostrophes are deliberate test data and also end
// up in the aliases.
const Name kLast[] = {{"Anders", "anders"},     {"O'Brien", "o'brien"},   {"Castillo", "castillo"}, {"Dubois", "dubois"},
                      {"Ångström", "ångström"}, {"Fischer", "fischer"},   {"García", "garcía"},     {"Hughes", "hughes"},
                      {"Ivanova", "ivanova"},   {"Jensen", "jensen"},     {"Kowalski", "kowalski"}, {"D'Angelo", "d'angelo"},
                      {"Moreau", "moreau"},     {"Nakamura", "nakamura"}, {"Øvergaard", "øvergaard"}, {"Petrov", "petrov"},
                      {"Núñez", "núñez"},       {"Russo", "russo"},       {"Müller", "müller"},     {"Turner", "turner"},
                      {"Usman", "usman"},       {"Vargas", "vargas"},     {"Weber", "weber"},       {"Young", "young"}};

// The first letter of a name (one character, however many bytes it takes).
std::string Initial(const char* name) {
  // Unsigned bytes keep the values above 127 positive for the bit test that follows.
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  // Starts at 1 so the first byte is always taken, then adds UTF-8 continuation bytes, which have
  // the form 10xxxxxx. "élodie" begins with C3 A9, so two bytes are returned; "alice" gives one.
  // The name must not be empty, or the loop would start beyond its terminator.
  size_t n = 1;
  while (p[n] != 0 && (p[n] & 0xC0) == 0x80) ++n;
  return std::string(name, n);
}

// The alias of regular user `i`: the forms real directories use, in turn. Each ends (or begins) with
// the user's number, so no two are alike in any case.
std::string AliasOf(size_t i, const Name& first, const Name& last) {
  // The number is counted from 1 while i counts from 0, so user 0 gets the suffix 1.
  const std::string n = std::to_string(i + 1);
  // The forms repeat every eight users. With Bruno Jensen, i = 1 gives "bjensen2", i = 4 gives
  // "5bruno" and i = 6 gives "Bruno.Jensen7".
  switch (i % 8) {
    case 0: return std::string(first.lower) + "." + last.lower + n;
    case 1: return Initial(first.lower) + last.lower + n;
    case 2: return std::string(first.lower) + "_" + last.lower + n;
    case 3: return std::string(first.lower) + "-" + last.lower + n;
    case 4: return n + first.lower;                                   // digits first
    case 5: return std::string(first.lower) + last.lower + n;
    case 6: return std::string(first.text) + "." + last.text + n;     // as written, capitals kept
    default: return std::string(last.lower) + "_" + Initial(first.lower) + n;
  }
}

// Takes one draw per byte, so changing the length asked for shifts everything drawn from the same
// generator afterwards.
std::vector<uint8_t> Bytes(Rng& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng.Below(256));
  return b;
}

}  // namespace

// Chooses the traits of the regular users, indexes 0 to regularUsers_ - 1, and leaves the writing
// to Subscriber(). The id, handler, extension and alias lists in w_ must already have an entry for
// each of them.
void Sample::Users() {
  for (size_t i = 0; i < regularUsers_; ++i) {
    UserTraits s;
    // Both names are drawn even for users 1 and 2, whose traits are replaced below. That way the
    // fixed pair does not shift the random sequence for the users after them.
    const Name& first = kFirst[rng_.Below(20)];
    const Name& last = kLast[rng_.Below(24)];
    s.firstName = first.text;
    s.lastName = last.text;
    s.alias = AliasOf(i, first, last);
    // Two neighbours: "_" sorts before the letters in one case-blind order and after them in the other.
    if (i == 1) s = UserTraits{"", "john_smith", "John", "Smith"};
    // The whole struct is replaced, so whatever was set on it above is lost.
    if (i == 2) s = UserTraits{"", "johnathan", "Johnathan", "Reyes"};
    // Has to follow the two replacements, which leave the display name empty. Users 1 and 2 become
    // "John Smith" and "Johnathan Reyes" here.
    s.displayName = s.firstName + " " + s.lastName;
    // One user in ten, with i = 3, 13, 23 and so on, has no recorded name.
    s.voiceName = i % 10 == 3 ? VoiceName::None : VoiceName::Recorded;
    Subscriber(i, s);
  }
}

// Writes the mailbox for undeliverable messages as an ordinary subscriber. It takes the slot just
// after the regular users, so w_.users and its companion lists need at least regularUsers_ + 1
// entries.
void Sample::SystemUser() {
  UserTraits s{"Undeliverable Messages Mailbox", "undeliverablemessagesmailbox", "Undeliverable", "Messages"};
  // Configuration() stores this id as the system mailbox, so it must be set before that method
  // runs.
  w_.systemUser = w_.users[regularUsers_];
  Subscriber(regularUsers_, s);
}

// Writes one user and all that belongs to the user. The ids, handler and extension come from w_ at
// index i, and most variety comes from i modulo small numbers, so a given index keeps the same
// features from run to run. The order of the steps matters: the alias is stored before
// Credentials() reads it, and w_.dtmf, w_.phone and w_.device are left behind for PersonalData(),
// which comes last.
void Sample::Subscriber(size_t i, const UserTraits& who) {
  const std::string& id = w_.users[i];
  const std::string& handler = w_.userHandlers[i];
  const std::string& ext = w_.userExtensions[i];
  w_.userAliases[i] = who.alias;
  const std::string voice = VoiceFile(who.voiceName, "vname_");
  // Built from the index and not the alias, so it is unique and plain ASCII even when the name is
  // not.
  const std::string mail = "u" + std::to_string(i) + "@orvane.example.test";

  // The user's own schedules: the "Sync Schedule" that the schedule export leaves out, and sometimes another.
  std::string sync = rng_.Guid();
  // Users whose index divides by 7 get a second schedule, "Vacation". The first one reuses the id
  // drawn above because the user row names it in SynchScheduleObjectId.
  for (int k = 0; k < (i % 7 == 0 ? 2 : 1); ++k) {
    std::string sch = k == 0 ? sync : rng_.Guid();
    T("tbl_Schedule").Text("ObjectId", sch).Text("DisplayName", k == 0 ? "Sync Schedule" : "Vacation").Bool("IsHoliday", false)
        .Null("Owner_LocationObjectId").Text("Owner_SubscriberObjectId", id).Null("Owner_PersonalRuleSetObjectId")
        .Text("StartDate", dates_.At(static_cast<int>(i % 300))).Null("EndDate").Insert();
    T("tbl_ScheduleDetail").Text("ObjectId", rng_.Guid()).Text("ScheduleObjectId", sch).Int("StartTime", 480).Int("EndTime", 1020)
        .Text("StartDate", dates_.At(0)).Null("EndDate").Insert();
  }

  // The writer is shared by table name, so this row must be inserted before anything else writes
  // to tbl_User.
  TableWriter& u = T("tbl_User");
  // The class and time zone go round their lists by index: with 3 classes and 5 zones, user 7 gets
  // class 1 and zone 2. Users 5, 15, 25 and so on are not listed in the directory. The creation
  // offsets run from -100 to -11, so they lie before the base date.
  u.Text("ObjectId", id).Text("Alias", who.alias).Text("DisplayName", who.displayName).Text("FirstName", who.firstName)
      .Text("LastName", who.lastName).Text("DtmfAccessId", ext).Text("DtmfNameFirstLast", DtmfName(who.firstName + who.lastName))
      .Text("DtmfNameLastFirst", DtmfName(who.lastName + who.firstName)).Text("CallHandlerObjectId", handler)
      .Text("CosObjectId", w_.cos[i % w_.cos.size()]).Text("LocationObjectId", w_.localLocation)
      .Text("MediaSwitchObjectId", w_.switches[0]).Int("Language", 1033).Int("TimeZone", w_.timeZones[i % w_.timeZones.size()])
      .Bool("IsTemplate", who.isTemplate).Bool("HasMailbox", true).Bool("ListInDirectory", i % 10 != 5)
      .Text("SmtpAddress", mail).Text("EmailAddress", mail).Text("SynchScheduleObjectId", sync)
      .Text("ConversationName", "SubSignIn").Text("ConversationTui", "SubMenu").Text("ConversationVui", "SubVui")
      .Int("FirstDigitTimeout", 5000).Int("InterdigitDelay", 250).Int("RepeatMenu", 1).Int("Speed", 100).Int("Volume", 50)
      .Text("NewMessageStackOrder", "1,2,3").Text("SavedMessageStackOrder", "3,2,1").Text("CreationTime", dates_.At(-100 + static_cast<int>(i % 90)));
  // An empty file name means there is no recording, and that is stored as null.
  if (voice.empty()) u.Null("VoiceName"); else u.Text("VoiceName", voice);
  // enableTts is optional. When it holds nothing, the column is not set at all.
  if (who.enableTts) u.Bool("EnableTts", *who.enableTts);
  // Covers the exit actions by i % 4: to the operator, to the directory, and two without a target.
  // Those two differ in form, since one has a null conversation and the other an empty one.
  switch (i % 4) {
    case 0: u.Int("Exit_Action", 2).Text("Exit_TargetConversation", "PHGreeting").Text("Exit_TargetHandlerObjectId", w_.operatorHandler); break;
    case 1: u.Int("Exit_Action", 2).Text("Exit_TargetConversation", "AD").Text("Exit_TargetHandlerObjectId", w_.directoryHandlers[0]); break;
    case 2: u.Int("Exit_Action", 1).Null("Exit_TargetConversation").Null("Exit_TargetHandlerObjectId"); break;
    default: u.Int("Exit_Action", 0).Text("Exit_TargetConversation", "").Null("Exit_TargetHandlerObjectId"); break;
  }
  // The user row is written before the handler, extension, phone and address rows that point to
  // it.
  u.Insert();

  // The user's own handler speaks the user's recorded name; now and then it names a list as well.
  CallHandler(handler, who.displayName, true, ext, id, i % 50 == 1 ? w_.distributionLists[0] : "", who.isTemplate, &voice);

  // Leaves the id of the last extension written in w_.dtmf.
  auto dtmf = [&](const std::string& number, int index) {
    w_.dtmf = rng_.Guid();
    T("tbl_DtmfAccessId").Text("ObjectId", w_.dtmf).Text("DtmfAccessId", number).Int("IdIndex", index)
        .Text("DisplayName", index ? "Alternate extension" : "Primary extension").Text("LocationObjectId", w_.localLocation)
        .Text("Parent_SubscriberObjectId", id).Null("Parent_HandlerObjectId").Null("Parent_ContactObjectId")
        .Null("Parent_DistributionListObjectId").Null("Parent_LocationObjectId").Insert();
  };
  dtmf(ext, 0);
  // For users divisible by 5 this second call replaces w_.dtmf. PersonalData() uses that field for
  // the same users, so their rules point at the alternate extension and not the primary one.
  if (i % 5 == 0) dtmf("8" + ext, 1);

  // One number is stored in three forms. For extension 1234 they are "+1 (425) 5551234" for
  // reading, "95551234" with the leading 9 for dialling, and "5551234" for searching.
  std::string phone = "555" + ext;
  TableWriter& p = T("tbl_PhoneNumber");
  // Kept in w_ because personal rules and destination groups refer to it.
  w_.phone = rng_.Guid();
  p.Text("ObjectId", w_.phone).Text("PhoneNumber", "+1 (425) " + phone).Text("DialablePhoneNumber", "9" + phone)
      .Text("SearchablePhoneNumber", phone).Text("DisplayName", "Mobile").Int("PhoneType", 2).Bool("AutoLogon", i % 3 == 0)
      .Text("Owner_UserObjectId", id).Null("Owner_ContactObjectId").Insert();

  // Alias and address repeat the user row's values. One of the four owner columns is set, here the
  // user.
  T("tbl_SmtpAddress").Text("Alias", who.alias).Text("SmtpAddress", mail).Bool("IsPrimary", true).Text("LocationObjectId", w_.localLocation)
      .Text("Object_UserObjectId", id).Null("Object_ContactObjectId").Null("Object_DistributionListObjectId")
      .Null("Object_PersonalGroupObjectId").Insert();
  if (i % 7 == 0) {
    // A schedule set of the user's own.
    T("tbl_ScheduleSet").Text("ObjectId", rng_.Guid()).Text("DisplayName", "My hours").Null("Owner_LocationObjectId")
        .Text("Owner_SubscriberObjectId", id).Null("Owner_PersonalRuleSetObjectId").Insert();
  }

  // Must follow the assignment to w_.userAliases[i], which Credentials() copies into its rows.
  Credentials(i, who.credentialCase);

  // Writes one mailbox row. An ordinary mailbox is the primary one and lies in store 0 or 1 by i %
  // 2; an IMAP mailbox is secondary and lies in the IMAP store. RequiredSecurity is 2 only for
  // IMAP mailboxes of users divisible by 100.
  auto mailbox = [&](bool imap) {
    TableWriter& m = T("tbl_Mailbox");
    m.Text("ObjectId", rng_.Guid()).Text("UserObjectId", id).Text("MailboxId", UnbracedGuid(rng_.Guid())).Bool("IsPrimary", !imap)
        .Text("MailboxStoreObjectId", imap ? w_.imapStore : w_.mailboxStores[i % 2]).Int("MailboxStoreType", imap ? 1 : 0)
        .Int("RequiredSecurity", imap && i % 100 == 0 ? 2 : 0);
    if (imap) {
      // A clean server's passwords decrypt with its data key; an awkward one's are bytes that do not
      // (its key is made after them).
      std::vector<uint8_t> password = Bytes(rng_, 48);
      // The random bytes are drawn in either mode, so this draw does not make the two modes
      // diverge. They also remain as the value when ServicePassword() returns nothing.
      if (!options_.awkward) {
        if (std::vector<uint8_t> encrypted = ServicePassword("Svc-Pw." + std::to_string(i)); !encrypted.empty())
          password = std::move(encrypted);
      }
      m.Text("ServiceAlias", "svc_" + std::to_string(i)).Blob("ServicePassword", std::move(password));
    } else {
      m.Null("ServiceAlias").Null("ServicePassword");
    }
    m.Insert();
  };
  // A caller can supply its own function to write the mailboxes, and then none of the default rows
  // below are made.
  if (who.mailboxes) {
    who.mailboxes(id);
  } else {
    mailbox(false);
    // Users 0, 50, 100 and so on have an IMAP mailbox besides the ordinary one. Together with the
    // test above, 0 and 100 require security 2, while 50 has 0.
    if (i % 50 == 0) mailbox(true);
  }

  T("tbl_NotificationMWI").Text("ObjectId", rng_.Guid()).Text("DisplayName", "Message Waiting Indicator").Text("MWIExtension", ext)
      .Bool("MWIOn", i % 2 == 0).Text("MediaSwitchObjectId", w_.switches[0]).Text("SubscriberObjectId", id)
      .Bool("UsePrimaryExtension", true).Insert();

  // Must come before PersonalData(), because it leaves the device id in w_.device that the rules
  // there point to.
  NotificationDevices(i);
  PersonalData(i);
}

// Writes a type 3 row for the user, then the type 4 (PIN) rows that credentialCase asks for. Any
// case without its own label gets one normal PIN row.
void Sample::Credentials(size_t i, int credentialCase) {
  const std::string& id = w_.users[i];
  // hashBytes is the length of the random hash, and 0 means a null hash. 20 is the normal length.
  auto row = [&](int type, int hashBytes) {
    TableWriter& c = T("tbl_Credential");
    c.Text("UserObjectId", id).Text("Alias", w_.userAliases[i]).Int("CredentialType", type)
        .Text("CredentialPolicyObjectId", w_.credentialPolicies[type == 4 ? 0 : 1]).Bool("IsPrimary", true)
        .Bool("Locked", i % 40 == 7).Int("HackCount", i % 40 == 7 ? 5 : 0);
    // Users 7, 47, 87 and so on are locked. Their last failed try is at 3590 and the lockout at
    // 3600 of the same day, so the times keep their natural order.
    if (i % 40 == 7) c.Text("TimeLockout", dates_.At(-2, 3600)).Text("TimeLastHack", dates_.At(-2, 3590));
    else c.Null("TimeLockout").Null("TimeLastHack");
    if (hashBytes == 0) c.Null("Credentials"); else c.Blob("Credentials", Bytes(rng_, static_cast<size_t>(hashBytes)));
    c.Insert();
  };
  row(3, 20);
  switch (credentialCase) {
    case 1: break;                       // no PIN row
    case 2: row(4, 20); row(4, 20); break;  // two PIN rows
    case 3: row(4, 0); break;            // a PIN row without its hash
    case 4: row(4, 16); break;           // a hash of the wrong length
    default: row(4, 20); break;
  }
}

// Writes four devices for the user, and for each active one a rule with its criteria and events.
// Active, phone number and SMTP address depend on different remainders of i, which gives many
// combinations. User 7, for example, has an active pager without a phone number.
void Sample::NotificationDevices(size_t i) {
  const std::string& id = w_.users[i];
  const std::string& ext = w_.userExtensions[i];
  struct Device { int type; const char* name; bool active; bool phone; bool smtp; };
  const Device devices[] = {{1, "Home Phone", i % 3 == 0, true, false},
                            {2, "Pager", i % 7 == 0, i % 4 == 0, false},
                            {4, "SMTP", i % 2 == 0, i % 5 == 2, i % 2 == 0 || i % 5 == 1},
                            {5, "SMS", i % 6 == 0, i % 6 == 0, false}};
  // Stays empty until the first active device has its rule. It is per user, so no rule falls back
  // to another user's.
  std::string firstRule;
  for (const Device& d : devices) {
    std::string dev = rng_.Guid();
    // Overwritten on each pass, including those for inactive devices, so after the loop it holds
    // the SMS device, the last in the list.
    w_.device = dev;
    TableWriter& t = T("tbl_NotificationDevice");
    t.Text("ObjectId", dev).Text("SubscriberObjectId", id).Int("Type", d.type).Text("DeviceName", d.name).Text("DisplayName", d.name)
        .Bool("Active", d.active).Text("MediaSwitchObjectId", w_.switches[0]).Text("Conversation", "DeviceNotifier")
        .Int("MaxBody", 512).Int("MaxSubject", 64).Int("RingsToWait", 4).Int("RetriesOnBusy", 3);
    if (d.phone) t.Text("PhoneNumber", "555" + ext); else t.Null("PhoneNumber");
    if (d.smtp) t.Text("SmtpAddress", "u" + std::to_string(i) + "@pager.example.test"); else t.Null("SmtpAddress");
    // Only type 5, the SMS device, has a provider and the two SMS addresses. Provider 0 is the
    // enabled one.
    if (d.type == 5) t.Text("SMPPProviderObjectId", w_.smppProviders[0]).Text("RecipientAddress", "+1555" + ext).Text("SenderAddress", "+15550000");
    else t.Null("SMPPProviderObjectId").Null("RecipientAddress").Null("SenderAddress");
    t.Insert();
    // The device row is already written at this point. An inactive device just has no rule.
    if (!d.active) continue;
    std::string rule = rng_.Guid();
    // The row is left open here, and the T() calls below go on with the same one until Insert().
    T("tbl_NotificationRule").Text("ObjectId", rule).Text("DisplayName", std::string(d.name) + " rule").Text("NotificationDeviceObjectId", dev)
        .Text("SubscriberObjectId", id).Text("ScheduleSetObjectId", w_.allHoursSet).Int("InitialDelay", 0).Int("RepeatInterval", 15)
        .Bool("RepeatNotify", i % 2 == 1);
    // A later rule falls back to the first one when it fails.
    if (firstRule.empty()) { firstRule = rule; T("tbl_NotificationRule").Null("FailRuleObjectId"); }
    else T("tbl_NotificationRule").Text("FailRuleObjectId", firstRule);
    // Writes the rule before the criteria and event rows that carry its id.
    T("tbl_NotificationRule").Insert();
    // The count, 1 or 2, is drawn once in the loop's first part. Drawn in the condition, it would
    // change on each pass. Criteria are numbered from 0, the events below from 1.
    for (uint32_t k = 0, n = 1 + rng_.Below(2); k < n; ++k)
      T("tbl_NotificationRuleCriteria").Text("ObjectId", rng_.Guid()).Text("NotificationRuleObjectId", rule).Int("NotificationCriteria", static_cast<int>(k)).Insert();
    for (uint32_t k = 0, n = 1 + rng_.Below(2); k < n; ++k)
      T("tbl_NotificationRuleEvent").Text("ObjectId", rng_.Guid()).Text("NotificationRuleObjectId", rule).Int("NotificationEvent", static_cast<int>(1 + k)).Insert();
  }
}

// Writes the user's private contact, lists, rule set and destinations, each for a share of the
// users: contacts for i divisible by 4, the plain group for 10, the voice mail list for 2, and the
// rule set for 5. An id left empty tells the later parts that its row was not made. User 60 has
// them all.
void Sample::PersonalData(size_t i) {
  const std::string& id = w_.users[i];
  std::string personalContact;
  if (i % 4 == 0) {
    personalContact = rng_.Guid();
    T("tbl_PersonalContact").Text("ObjectId", personalContact).Text("UserObjectId", id).Text("FirstName", "Pat")
        .Text("LastName", "Contact" + std::to_string(i)).Text("DisplayName", "Pat Contact" + std::to_string(i))
        .Text("EmailAddress", "pat" + std::to_string(i) + "@elsewhere.example.test").Insert();
    for (int k = 0; k < 2; ++k) {
      // 1000 + (i + k) % 9000 keeps the last part at four digits. User 4 gets 2065551004 and
      // 2065551005, and the next user with a contact, 8, starts at 1008.
      std::string num = "206555" + std::to_string(1000 + (i + k) % 9000);
      T("tbl_PersonalContactPhone").Text("ObjectId", rng_.Guid()).Text("PersonalContactObjectId", personalContact)
          .Text("PhoneNumber", num).Text("DialablePhoneNumber", "9" + num).Text("SearchablePhoneNumber", num).Int("PhoneType", k).Insert();
    }
  }
  // Sets the one member column that is named and makes the other four null. A column name not in
  // the list would go unnoticed and leave all five null.
  auto member = [&](const std::string& group, const char* column, const std::string& target) {
    TableWriter& m = T("tbl_PersonalGroupMember");
    m.Text("ObjectId", rng_.Guid()).Text("PersonalGroupObjectId", group);
    for (const char* c : {"MemberUserObjectId", "MemberContactObjectId", "MemberDistributionListObjectId",
                          "MemberPersonalContactObjectId", "MemberPersonalGroupObjectId"}) {
      // One side is turned into a std::string so that the text is compared and not the two
      // pointers.
      if (std::string(c) == column) m.Text(c, target); else m.Null(c);
    }
    m.Insert();
  };
  std::string plainGroup;
  if (i % 10 == 0) {
    plainGroup = rng_.Guid();
    T("tbl_PersonalGroup").Text("ObjectId", plainGroup).Text("UserObjectId", id).Bool("IsVoiceMailList", false)
        .Text("NumericId", "2").Text("Alias", "friends" + std::to_string(i)).Text("DisplayName", "Friends").Text("DtmfName", DtmfName("Friends"))
        .Null("VoiceName").Insert();
    // AnyUser() picks the member, so the group has one entry of the user kind.
    member(plainGroup, "MemberUserObjectId", AnyUser());
  }
  if (i % 2 == 0) {
    std::string group = rng_.Guid();
    // The recording is made only for users divisible by 4. The others have an empty name here,
    // which is stored as null.
    std::string voice = i % 4 == 0 ? files_.Record(rng_, "plist_") : "";
    TableWriter& g = T("tbl_PersonalGroup");
    g.Text("ObjectId", group).Text("UserObjectId", id).Bool("IsVoiceMailList", true).Text("NumericId", "1")
        .Text("Alias", "team" + std::to_string(i)).Text("DisplayName", "Team " + std::to_string(i)).Text("DtmfName", DtmfName("Team"));
    if (voice.empty()) g.Null("VoiceName"); else g.Text("VoiceName", voice);
    g.Insert();
    // The same users' lists also have an address of their own, under the same alias as the list.
    if (i % 4 == 0) {
      T("tbl_SmtpAddress").Text("Alias", "team" + std::to_string(i)).Text("SmtpAddress", "team" + std::to_string(i) + "@orvane.example.test")
          .Bool("IsPrimary", true).Text("LocationObjectId", w_.localLocation).Text("Object_PersonalGroupObjectId", group)
          .Null("Object_UserObjectId").Null("Object_ContactObjectId").Null("Object_DistributionListObjectId").Insert();
    }
    // The two picks are separate, and nothing here keeps them from being the same user.
    member(group, "MemberUserObjectId", AnyUser());
    member(group, "MemberUserObjectId", AnyUser());
    // The remainder needs at least one distribution list, and the same goes for the contacts on
    // the next line.
    if (i % 4 == 0) member(group, "MemberDistributionListObjectId", w_.distributionLists[i % w_.distributionLists.size()]);
    if (i % 6 == 0) member(group, "MemberContactObjectId", w_.contacts[i % w_.contacts.size()]);
    if (!personalContact.empty()) member(group, "MemberPersonalContactObjectId", personalContact);
    // A user with a plain group has an index divisible by 10 and so also has this list. Every
    // plain group therefore ends up nested in one.
    if (!plainGroup.empty()) member(group, "MemberPersonalGroupObjectId", plainGroup);
  }
  if (i % 5 == 0) {
    // All three ids are drawn first because the rule set names the schedule set, and the schedule
    // set and schedule name the rule set as their owner.
    std::string ruleSet = rng_.Guid(), set = rng_.Guid(), sch = rng_.Guid();
    T("tbl_PersonalRuleSet").Text("ObjectId", ruleSet).Text("SubscriberObjectId", id).Text("Name", "In a meeting")
        .Bool("IsEnabled", i % 10 == 0).Text("ScheduleSetObjectId", set);
    // Continues the row begun above. Enabled rule sets, those of users divisible by 10, are also
    // the ones with a recorded name.
    if (i % 10 == 0) T("tbl_PersonalRuleSet").Text("VoiceName", files_.Record(rng_, "rsname_")); else T("tbl_PersonalRuleSet").Null("VoiceName");
    T("tbl_PersonalRuleSet").Insert();
    T("tbl_ScheduleSet").Text("ObjectId", set).Text("DisplayName", "Meeting hours").Null("Owner_LocationObjectId")
        .Null("Owner_SubscriberObjectId").Text("Owner_PersonalRuleSetObjectId", ruleSet).Insert();
    T("tbl_Schedule").Text("ObjectId", sch).Text("DisplayName", "Meeting hours").Bool("IsHoliday", false).Null("Owner_LocationObjectId")
        .Null("Owner_SubscriberObjectId").Text("Owner_PersonalRuleSetObjectId", ruleSet).Text("StartDate", dates_.At(10)).Null("EndDate").Insert();
    // 600 to 660 is 10:00 to 11:00, starting on the same day as the schedule.
    T("tbl_ScheduleDetail").Text("ObjectId", rng_.Guid()).Text("ScheduleObjectId", sch).Int("StartTime", 600).Int("EndTime", 660)
        .Text("StartDate", dates_.At(10)).Null("EndDate").Insert();
    T("tbl_ScheduleSetMemberMap").Text("ScheduleSetObjectId", set).Text("ScheduleObjectId", sch).Bool("Exclude", false).Insert();
    std::string dest = rng_.Guid(), destGroup = rng_.Guid();
    T("tbl_PersonalDestination").Text("ObjectId", dest).Text("SubscriberObjectId", id).Text("Name", "Desk")
        .Text("PhoneNumber", "555" + w_.userExtensions[i]).Insert();
    T("tbl_PersonalDestinationGroup").Text("ObjectId", destGroup).Text("SubscriberObjectId", id).Text("Name", "Everywhere").Insert();
    // Each item and each rule points at one kind of destination; each caller names one kind of caller.
    const std::pair<const char*, std::string> items[] = {{"DestPersonalDestinationObjectId", dest}, {"DestPhoneNumberObjectId", w_.phone},
                                                         {"DestNotificationDeviceObjectId", w_.device}, {"DestDtmfAccessIdObjectId", w_.dtmf}};
    // Item k fills column k, so the four items together cover each kind of destination once.
    for (int k = 0; k < 4; ++k) {
      TableWriter& it = T("tbl_PersonalDestinationGroupItem");
      it.Text("ObjectId", rng_.Guid()).Text("PersonalDestinationGroupObjectId", destGroup).Int("ItemIndex", k);
      for (int c = 0; c < 4; ++c) { if (c == k) it.Text(items[c].first, items[c].second); else it.Null(items[c].first); }
      it.Insert();
    }
    // Without call actions the last entry is empty, and the loop below then stores null. The order
    // gives rule k its destination.
    const std::pair<const char*, std::string> dests[] = {
        {"DestPersonalDestinationGroupObjectId", destGroup}, {"DestPersonalDestinationObjectId", dest}, {"DestPhoneNumberObjectId", w_.phone},
        {"DestNotificationDeviceObjectId", w_.device}, {"DestDtmfAccessIdObjectId", w_.dtmf}, {"DestCallActionObjectId", w_.callActions.empty() ? std::string() : w_.callActions[0]}};
    // The personal contact exists only when i divides by 4 and the plain group only when it
    // divides by 10, so either of the last two entries may be empty.
    const std::pair<const char*, std::string> callers[] = {
        {"CallerUserObjectId", AnyUser()}, {"CallerContactObjectId", w_.contacts[i % w_.contacts.size()]},
        {"CallerPersonalContactObjectId", personalContact}, {"CallerPersonalGroupObjectId", plainGroup}};
    // Six rules reach all six kinds of destination. The users with two rules cover the group and
    // the single destination.
    const int rules = i % 10 == 0 ? 6 : 2;
    for (int k = 0; k < rules; ++k) {
      std::string rule = rng_.Guid();
      TableWriter& r = T("tbl_PersonalRule");
      r.Text("ObjectId", rule).Text("PersonalRuleSetObjectId", ruleSet).Text("SubscriberObjectId", id).Int("RuleIndex", k);
      for (int c = 0; c < 6; ++c) {
        // The column is set when its number matches the rule and there is an id to store.
        // Otherwise it is null, so a rule has at most one destination.
        if (c == k && !dests[c].second.empty()) r.Text(dests[c].first, dests[c].second); else r.Null(dests[c].first);
      }
      r.Insert();
      TableWriter& c = T("tbl_PersonalRuleCaller");
      // The first rule has an empty caller number and the others a fixed one.
      c.Text("ObjectId", rng_.Guid()).Text("PersonalRuleObjectId", rule).Text("SubscriberObjectId", id).Text("CallerANI", k ? "2065550100" : "");
      for (int n = 0; n < 4; ++n) {
        // There are four kinds of caller for up to six rules, so rules 4 and 5 return to kinds 0
        // and 1. For user 10, who has no personal contact, the caller row of rule 2 has all four
        // ids null and only the number remains.
        if (n == k % 4 && !callers[n].second.empty()) c.Text(callers[n].first, callers[n].second); else c.Null(callers[n].first);
      }
      c.Insert();
    }
  }
}

}  // namespace zy::testbed
