// CZyJovImapServerMessage: a message of an IMAP mailbox's INBOX, known by its UID (the object id's
// number form). Its headers, recipients and part tree are fetched through the mailbox's driver the
// first time a caller asks; the three flag headers it writes go to the server as IMAP flags. It
// never deletes a message on the server and never changes a subject.
//
// Header values are the fields' raw text widened as UTF-8 (encoded words are decoded when read,
// CZyJovMessage); they are not put through a quoted-printable filter. One thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/zyjovservermessage.h"

struct mail_bodystruct;
struct mail_address;
struct string_list;
class CZyJovImapFolder;
class CZyJovImapDriver;
class CZyJovImapRequest;

class ZY_JOV_API CZyJovImapServerMessage : public CZyJovServerMessage {
 public:
  CZyJovImapServerMessage(const CZyVrelID& id, CZyJovFolder* folder);
  ~CZyJovImapServerMessage() override;

  // "imap" and the server message's text.
  void ToString(std::u16string& text) override;
  HRESULT HardDelete() override;
  HRESULT SetSubject(std::u16string& subject) override;
  HRESULT FetchAllHeaders() override;
  HRESULT FetchAllRecipients() override;
  HRESULT FetchSubParts() override;
  HRESULT PersistHeader(Header header) override;

  // The folder that listed the message, and through it the driver (NULL without one) and the mailbox name.
  CZyJovImapFolder& GetImapFolder();
  uint32_t GetUid() const;

  // Parts nested deeper than this many section numbers are not made: a structure that goes deeper
  // fails FetchSubParts with E_JOV_IMAP_FETCH_FAILED and no tree (as mail parsers bound theirs).
  static constexpr size_t kMaxPartDepth = 100;

  // Builds the parts of one body-structure node under `parent`; whether a text part was made. Makes
  // nothing below kMaxPartDepth section numbers.
  static bool CreatePart(CZyJovImapServerMessage* message, CZyJovMultiPart* parent, const std::vector<int>& position,
                         const mail_bodystruct* body, bool top);
  // The most section numbers a part of `body` gets from CreatePart (positions of `length` numbers at
  // the top), counted no further than kMaxPartDepth + 1.
  static size_t PartDepth(const mail_bodystruct* body, size_t length, bool top);
  static void Get822HeaderValue(const std::string& headerText, const std::string& name, std::u16string& value);
  static string_list* AddHeaderToList(string_list* next, const std::string& name);
  static int GetNumericValue(const std::u16string& text);
  void CacheRecipientList(const mail_address* list, RcptType type);

 private:
  // The driver, or NULL with the line "Unable to access the mailbox IMAP driver on behalf of ...".
  ZY_JOV_LOCAL CZyJovImapDriver* Driver(const char16_t* function);
  // Runs the request on the driver: its code (E_JOV_IMAP_SRCH_FAILED without a driver); a failure
  // is logged as `failure` and the message's text form.
  ZY_JOV_LOCAL HRESULT Execute(const char16_t* function, std::unique_ptr<CZyJovImapRequest>& request, const char16_t* failure,
                  int line);

  // The server, asked for the message's header fields, sent no header block: every later
  // FetchAllHeaders answers as that one did without asking again (each of a message's many header
  // getters would ask anew).
  bool m_bNoHeaderBlock = false;
};

namespace zy::jov::imap {

// An internal date with its zone (west of UTC when `west`) as an automation date in UTC.
double InternalDateToUtc(int year, int month, int day, int hours, int minutes, int seconds, bool west, int zoneHours,
                         int zoneMinutes);

}  // namespace zy::jov::imap
