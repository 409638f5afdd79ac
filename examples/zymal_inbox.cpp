// libZyMalKelp.so: logs in to a user's mailbox in the message store and lists its INBOX, with what the
// messaging library uses for it: the account is the database login of the credential store
// (libWyEncrypt.so), given as the credential text "acct:<name>;pw:<password>"; the mailbox id, the
// store database and its server come from the directory's mailbox map of the user (libVrel.so).
// Usage: zymal_inbox ALIAS   (one line per message: id, arrival time, new or seen, sender, subject)
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/qevariant.h"
#include "diagnostics/logger/diag_file_tidy.h"
#include "directory/vrel_records.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"

namespace {

int Failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

// A value of a row as text: texts as they are, dates and numbers converted.
std::string Text(const VARIANT& value) {
  if (zy::mal::IsString(value)) return zy::ToU8(value.bstrVal);
  CQeVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)) || !zy::mal::IsString(text)) return "";
  return zy::ToU8(text.bstrVal);
}

}  // namespace

constexpr const char* kUsage =
    "usage: zymal_inbox ALIAS\n"
    "Lists the INBOX of the user's primary store mailbox: id, arrival time, new or seen, sender, subject.\n";

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The libraries open a diagnostic file whether they trace or not: one that tells nothing goes at the end.
  const qelog::EmptyDiagnosticFileRemover tidy;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The user's primary mailbox in the store (type 0), from the directory's mailbox map.
  std::vector<CZyVrelSubscriber> users;
  HRESULT hr = CZyVrelDataAccess::FindSubscriberByAlias(zy::ToU16(argv[1]), users);
  if (FAILED(hr)) return Failed("FindSubscriberByAlias", hr);
  if (users.size() != 1) {
    std::fprintf(stderr, "no user with the alias %s\n", argv[1]);
    return 1;
  }
  std::vector<CZyVrelUserMailboxMap> mailboxes;
  hr = CZyVrelDataAccess::FindUserMailboxMapByUserObjectId(
      users.front().GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID), mailboxes);
  if (FAILED(hr)) return Failed("FindUserMailboxMapByUserObjectId", hr);
  const CZyVrelUserMailboxMap* primary = nullptr;
  for (const CZyVrelUserMailboxMap& m : mailboxes)
    if (m.GetBoolAttribute(CZyVrelUserMailboxMap::UMMP_BOOL_IS_PRIMARY) &&
        m.GetLongAttribute(CZyVrelUserMailboxMap::UMMP_LONG_MAILBOX_STORE_TYPE) == 0)
      primary = &m;
  if (primary == nullptr) {
    std::fprintf(stderr, "%s has no primary mailbox in the message store\n", argv[1]);
    return 1;
  }
  const CQeVariant mailboxId(primary->GetStringAttribute(CZyVrelUserMailboxMap::UMMP_STR_MAILBOX_ID).c_str());
  const std::u16string& server = primary->GetStringAttribute(CZyVrelUserMailboxMap::UMMP_STR_MAIL_SERVER);
  const std::u16string& store = primary->GetStringAttribute(CZyVrelUserMailboxMap::UMMP_STR_MAIL_DATABASE);

  // The credential text, in buffers that are wiped when they go.
  WCHAR name[128] = {}, password[128] = {};
  DWORD nameLength = 127, passwordLength = 127;
  hr = GetDbCredentials(name, &nameLength, password, &passwordLength);
  zy::SecretBuffer<char16_t> credentials(std::u16string_view(u"acct:"));
  credentials.append(name, std::char_traits<char16_t>::length(name));
  credentials.append(u";pw:", 4);
  credentials.append(password, std::char_traits<char16_t>::length(password));
  zy::SecureWipe(password, sizeof password);
  if (FAILED(hr)) return Failed("GetDbCredentials", hr);

  CZyMalMailboxHelper helper;
  hr = helper.Login(credentials.c_str(), mailboxId, server.c_str(), store.c_str());
  if (FAILED(hr)) return Failed("Login", hr);
  // Every message of the INBOX that is not deleted, oldest first: one row per message, each an array
  // of the columns asked for, in their order.
  const WCHAR* columns[] = {u"MessageObjectId", u"ArrivalTime", u"Seen", u"Sender", u"Subject"};
  CQeVariant criteria, start, rows;
  hr = helper.GetMessageInfo(u"INBOX", ZYMAL_QUERY_ALL, criteria, ZYMAL_SORT_ARRIVAL_ASC, start, 0x7FFFFFFF, 5,
                             columns, rows);
  int code = 0;
  if (FAILED(hr)) {
    code = Failed("GetMessageInfo", hr);
  } else {
    for (LONG r = 0; r < zy::mal::Count(rows); ++r) {
      const VARIANT& row = zy::mal::At(rows, r);
      std::printf("%s\t%s\t%s\t%s\t%s\n", Text(zy::mal::At(row, 0)).c_str(), Text(zy::mal::At(row, 1)).c_str(),
                  zy::mal::At(row, 2).vt == VT_BOOL && zy::mal::At(row, 2).boolVal ? "seen" : "new",
                  Text(zy::mal::At(row, 3)).c_str(), Text(zy::mal::At(row, 4)).c_str());
    }
    std::printf("%d messages in INBOX\n", static_cast<int>(zy::mal::Count(rows)));
  }
  helper.Logout();
  return code;
}
