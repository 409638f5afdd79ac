// libJov.so: lists a user's inbox as the message export walks it: the session factory makes a session
// for the directory's user (it loads the user's mailboxes, logging in with the database login of the
// credential store), the session gives its primary mailbox, the mailbox its INBOX folder, and the
// folder's message set hands out the messages one at a time. The library owns the session, mailbox,
// folder and messages; the caller only releases the session.
// Usage: jov_inbox ALIAS   (one line per message: id, new or seen, sender, subject; then a count)
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/logger/diag_file_tidy.h"
#include "directory/vrel_records.h"
#include "messaging/zyjovfolder.h"
#include "messaging/zyjovmailbox.h"
#include "messaging/zyjovservermessage.h"
#include "messaging/zyjovsession.h"
#include "messaging/zyjovsessionfactory.h"
#include "platform/base/text.h"

namespace {

int Failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

constexpr const char* kUsage =
    "usage: jov_inbox ALIAS\n"
    "Lists the user's INBOX: id, new or seen, sender, subject; then a count.\n";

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
  std::vector<CZyVrelSubscriber> users;
  HRESULT hr = CZyVrelDataAccess::FindSubscriberByAlias(zy::ToU16(argv[1]), users);
  if (FAILED(hr)) return Failed("FindSubscriberByAlias", hr);
  if (users.size() != 1) {
    std::fprintf(stderr, "no user with the alias %s\n", argv[1]);
    return 1;
  }

  CZyJovSessionFactory& factory = CZyJovSessionFactory::GetInstance();
  CZyJovSession* session = nullptr;
  hr = factory.CreateSession(users.front(), &session);
  if (FAILED(hr) || session == nullptr) return Failed("CreateSession", hr);
  int code = 0;
  CZyJovMailbox* mailbox = nullptr;
  CZyJovFolder* inbox = nullptr;
  // Success without a mailbox: the user has no primary mailbox.
  if (FAILED(hr = session->GetPrimaryMailbox(&mailbox)) || mailbox == nullptr) {
    code = Failed("GetPrimaryMailbox", hr);
  } else if (FAILED(hr = mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox)) || inbox == nullptr) {
    code = Failed("GetFolder(INBOX)", hr);
  } else {
    CZyJovMessageSet messages;
    if (FAILED(hr = inbox->GetMessages(messages))) {
      code = Failed("GetMessages", hr);
    } else {
      int count = 0;
      while (CZyJovServerMessage* message = messages.Next()) {
        std::u16string id, sender, subject;
        message->GetID().AsWstring(id);
        bool seen = false;
        message->IsSeen(seen);
        message->GetSender(sender);
        message->GetSubject(subject);
        std::printf("%s\t%s\t%s\t%s\n", zy::ToU8(id).c_str(), seen ? "seen" : "new", zy::ToU8(sender).c_str(),
                    zy::ToU8(subject).c_str());
        ++count;
      }
      std::printf("%d messages in INBOX\n", count);
    }
  }
  factory.ReleaseSession(&session);
  return code;
}
