/*
 * Runs one of eight fixed walks over an IMAP mailbox and returns the HRESULT of its calls in the
 * order they were made. WalkImapMailbox makes the mailbox, finds its INBOX and trash, and passes
 * its calls through the Calls functor, which tells the observer first and records the code after;
 * TextsOf goes down a message's part tree through the same functor. Once the mailbox exists, a
 * failed call does not end the walk: the next ones still run and add their codes. The folder
 * pointers are raw, so the local mailbox holder must outlive their use.
 */
#include "messaging/tests/jov_imap_walk.h"

#include <cctype>
#include <set>
#include <sstream>

#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "messaging/zyjovcodes.h"

namespace zy::jovtest {
namespace {

// Each call of a walk: its code, told to the observer as it begins.
struct Calls {
  std::vector<HRESULT>& codes;
  ImapWalkObserver* observer;
  template <class Call>
  HRESULT operator()(Call&& call) {
    if (observer != nullptr) observer->Call();
    codes.push_back(call());
    return codes.back();
  }
};

// Depth first. `left` is shared by the whole recursion: with 2 and three text parts, the third is
// passed over without a call. Reading the sub-part counts and pointers adds no code to the walk.
void TextsOf(CZyJovPart* part, Calls& calls, int& left) {
  if (auto* text = dynamic_cast<CZyJovImapTextPart*>(part)) {
    if (left-- > 0) {
      ImapWalkRead read;
      read.part = text;
      read.code = calls([&] { return text->GetText(read.text); });
      if (calls.observer != nullptr) calls.observer->Read(read);
    }
    return;
  }
  auto* multi = dynamic_cast<CZyJovMultiPart*>(part);
  unsigned int count = 0;
  if (multi == nullptr || multi->GetSubPartCount(count) != S_OK) return;
  for (unsigned int i = 0; i < count; ++i) {
    CZyJovPart* child = nullptr;
    if (multi->GetSubPart(i, &child) == S_OK && child != nullptr) TextsOf(child, calls, left);
  }
}

// kAll matches whatever part is asked about, another walk just its own.
bool Reads(ImapWalk walk, ImapWalk part) { return walk == ImapWalk::kAll || walk == part; }

}  // namespace

const char* ImapWalkName(ImapWalk walk) {
  // In the order of ImapWalk, whose value is the index.
  static const char* const kNames[kImapWalks] = {"all",       "count",  "list",  "headers",
                                                 "structure", "bodies", "flags", "expunge"};
  return kNames[static_cast<int>(walk)];
}

std::vector<HRESULT> WalkImapMailbox(ImapWalk walk, const char16_t* mailboxId, const char16_t* password,
                                     bool tlsAtOnce, ImapWalkObserver* observer) {
  std::vector<HRESULT> codes;
  Calls call{codes, observer};
  TZyJovCountedPtr<CZyJovMailbox> mailbox;
  call([&] {
    return ZyJovCreateImapMailbox(nullptr, mailboxId, true, true, u"127.0.0.1", nullptr, u"unused", password,
                                  tlsAtOnce, mailbox);
  });
  CZyJovFolder* inbox = nullptr;
  CZyJovFolder* trash = nullptr;
  // codes.back() is the creation's code here; without a mailbox there is nothing to walk.
  if (FAILED(codes.back()) || mailbox->GetFolder(CZyJovMailbox::INBOX, &inbox) != S_OK ||
      mailbox->GetFolder(CZyJovMailbox::TRASH, &trash) != S_OK)
    return codes;
  const CZyJovSearchTerm all(CZyJovFolder::SRCH_ALL);
  int count = 0;
  if (Reads(walk, ImapWalk::kCount)) call([&] { return inbox->GetMessageCount(all, count); });
  // Made in the count walk but not in kAll, whose budget in kMaxImapWalkCalls holds one INBOX
  // count.
  if (walk == ImapWalk::kCount) call([&] { return inbox->GetMessageCount(CZyJovFolder::SRCH_NEW, count); });
  std::vector<CZyJovServerMessage*> messages;
  CZyJovMessageSet set;
  if (walk != ImapWalk::kCount && walk != ImapWalk::kExpunge) {
    call([&] { return inbox->GetMessages(all, set); });
    messages = set.AsVector();
    if (messages.size() > kImapWalkedMessages) messages.resize(kImapWalkedMessages);
  }
  for (CZyJovServerMessage* message : messages) {
    auto* m = dynamic_cast<CZyJovImapServerMessage*>(message);
    if (m == nullptr) continue;
    if (Reads(walk, ImapWalk::kHeaders)) {
      ImapWalkRead read;
      read.code = call([&] { return m->FetchAllHeaders(); });
      // From what the fetch put into the header cache (after a failed one a getter would fetch again).
      if (observer != nullptr && read.code == S_OK) {
        m->GetSubject(read.subject);
        m->GetSender(read.sender);
        observer->Read(read);
      }
    }
    if (Reads(walk, ImapWalk::kStructure)) call([&] { return m->FetchAllRecipients(); });
    // The bodies walk needs the part tree too, but not the recipients.
    if (Reads(walk, ImapWalk::kStructure) || walk == ImapWalk::kBodies) call([&] { return m->FetchSubParts(); });
    if (Reads(walk, ImapWalk::kBodies)) {
      int texts = kImapWalkTexts;
      TextsOf(m, call, texts);
    }
    if (Reads(walk, ImapWalk::kFlags)) {
      call([&] { return m->SetSeen(false); });
      call([&] { return m->SetAnswered(true); });
    }
  }
  // The last of the messages kept above, so at most the fourth of the INBOX.
  if (Reads(walk, ImapWalk::kFlags) && !messages.empty()) call([&] { return messages.back()->SoftDelete(); });
  if (Reads(walk, ImapWalk::kExpunge)) {
    call([&] { return trash->GetMessageCount(all, count); });
    call([&] { return trash->DeleteAll(); });
  }
  return codes;
}

bool IsImapBackEndCode(HRESULT hr) {
  static const std::set<HRESULT> kCodes = {S_OK,
                                           S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED,
                                           E_FAIL,
                                           E_JOV_IMAP_CONNECT_FAILED,
                                           E_JOV_IMAP_FETCH_FAILED,
                                           E_JOV_IMAP_SRCH_FAILED,
                                           E_JOV_IMAP_TIMEOUT_EXCEEDED};
  return kCodes.count(hr) != 0;
}

std::string_view CommandTag(std::string_view sent) {
  constexpr size_t kMaxTag = 16;
  size_t n = 0;
  while (n < sent.size() && n <= kMaxTag && std::isalnum(static_cast<unsigned char>(sent[n])) != 0) ++n;
  // The scan may reach 17 characters, which tells a run that is too long from a full tag of 16.
  // "A0001 FETCH" stops at 5, on the blank.
  if (n == 0 || n > kMaxTag || n >= sent.size() || sent[n] != ' ') return {};
  return sent.substr(0, n);
}

std::string ImapCodesText(const std::vector<HRESULT>& codes) {
  std::ostringstream out;
  // S_OK gives " 0" and E_FAIL " 80004005".
  for (HRESULT hr : codes) out << ' ' << std::hex << static_cast<uint32_t>(hr);
  return out.str();
}

}  // namespace zy::jovtest
