/*
 * Loads, saves, changes and deletes a single message of the store. Each operation logs in through
 * the mailbox of the message's folder and addresses the message by its id in the inbox. The two
 * fetch methods refill the header and recipient maps from scratch. SetSubject goes through the
 * header map, from which PersistHeader takes the value it sends. SaveToFile builds the message
 * file under a temporary name and renames it once it is complete.
 */
#include "messaging/store/zyjovkelpservermessage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "mailstore/zymal_mailbox.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "messaging/zyjovconfig.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpparts.h"
#include "messaging/store/zyjovkelpvariant.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "platform/base/com_ptr.h"
#include "platform/base/text.h"
#include "platform/os/os_errors.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovKelpServerMessage";
constexpr const char16_t* kSaveName = u"CZyJovServerMessage::SaveToFile";

// The store attributes FetchAllHeaders reads, and the header each fills (position 2 is built, 16
// serves the sender only).
struct HeaderColumn {
  const char16_t* name;
  CZyJovMessage::Header header;
};
// The order matters. Values come back by position, the two constants below point into this table,
// and SenderDisplayName has to stay last because an older schema is asked for the first 16 entries
// only. Both sender columns name HDR_SENDER, but the copy loop skips them.
constexpr HeaderColumn kHeaderColumns[] = {
    {u"ByteSize", CZyJovMessage::HDR_BYTE_SIZE},
    {u"Subject", CZyJovMessage::HDR_SUBJECT},
    {u"Sender", CZyJovMessage::HDR_SENDER},
    {u"Priority", CZyJovMessage::HDR_PRIORITY},
    {u"Sensitivity", CZyJovMessage::HDR_SENSITIVITY},
    {u"CallerAni", CZyJovMessage::HDR_CALLER_ANI},
    {u"Type", CZyJovMessage::HDR_TYPE},
    {u"Recent", CZyJovMessage::HDR_RECENT},
    {u"Seen", CZyJovMessage::HDR_SEEN},
    {u"Deleted", CZyJovMessage::HDR_DELETED},
    {u"Answered", CZyJovMessage::HDR_ANSWERED},
    {u"ArrivalTime", CZyJovMessage::HDR_ARRIVAL_TIME},
    {u"CreationTime", CZyJovMessage::HDR_CREATION_TIME},
    {u"ReadReceiptRequested", CZyJovMessage::HDR_READ_RECEIPT_REQUESTED},
    {u"HandlerId", CZyJovMessage::HDR_HANDLER_ID},
    {u"Secure", CZyJovMessage::HDR_SECURE},
    {u"SenderDisplayName", CZyJovMessage::HDR_SENDER},
};
constexpr LONG kSenderPosition = 2;
constexpr LONG kDisplayNamePosition = 16;

// Where a message file is written until it is complete: ".<name>.part" beside it.
struct SavePaths {
  std::string target, temp, folder;
};
// For "/a/b.eml" the folder is "/a" and the temporary name "/a/.b.eml.part"; for a bare "b.eml"
// they are "." and ".b.eml.part". Both names lie in one directory, so the final rename stays
// within one file system.
SavePaths PathsFor(const std::u16string& path) {
  SavePaths p;
  p.target = zy::ToU8(path);
  const size_t slash = p.target.rfind('/');
  // With the slash at position 0, as in "/b.eml", one character is kept so that the folder is "/"
  // and not an empty string.
  p.folder = slash == std::string::npos ? std::string(".") : p.target.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? p.target : p.target.substr(slash + 1);
  p.temp = (slash == std::string::npos ? std::string() : p.target.substr(0, slash + 1)) + "." + name + ".part";
  return p;
}

}  // namespace

CZyJovKelpServerMessage::CZyJovKelpServerMessage(const CZyVrelID& id, CZyJovKelpFolder* folder)
    : CZyJovServerMessage(id, folder) {}

CZyJovKelpServerMessage::~CZyJovKelpServerMessage() = default;

void CZyJovKelpServerMessage::ToString(std::u16string& text) {
  text += u"kelp";
  CZyJovServerMessage::ToString(text);
}

// The cast is not checked, so a message of this class may only be made for a folder whose mailbox
// is a CZyJovKelpMailbox.
HRESULT CZyJovKelpServerMessage::Login(CZyMalMailboxHelper& helper) {
  return static_cast<CZyJovKelpMailbox&>(GetFolder().GetMailbox()).DoLogin(helper);
}

// Writes the status line, then the message from the store, into the temporary file, and renames
// that to the asked name as the last step. Until then an existing file at the target is untouched.
// After the file is opened, a failure sets hr, which skips the remaining steps and leads to the
// removal of the temporary file.
HRESULT CZyJovKelpServerMessage::SaveToFile(const std::u16string& path) {
  CZyJovEntryExit trace(JOV_TRACE, this, kSaveName);
  // Declared outside the body because the second function given to Export needs them too, when the
  // body's own variables are gone.
  SavePaths paths;
  bool tempMade = false;
  // The line number is an argument so that the log names the place of the failure and not this
  // lambda.
  auto fail = [&](HRESULT hr, int line, auto&& build) {
    Log(JOV_MESSAGE_ERROR, hr, kSaveName, kSource, line, build);
    return hr;
  };
  auto self = [this] {
    std::u16string text;
    ToString(text);
    return text;
  };
  HRESULT hr = S_OK;
  return zy::jov::Export(zy::jov::Untraced(kSource), [&]() -> HRESULT {
    paths = PathsFor(path);
    {
      // Lives in an inner block, so the stream helper is destroyed before the file is renamed or
      // removed below.
      CZyMalStreamHelper stream;
      // A name with a NUL in it would be cut there: the file would get another name than the one
      // asked. A file or link left at the temporary name (a killed run, or planted) is removed, never
      // written through.
      const bool named = !path.empty() && path.find(u'\0') == std::u16string::npos;
      // The result is ignored on purpose: usually there is no such file, and unlink then just
      // fails. On a symbolic link it removes the link and not the file it points to.
      if (named) ::unlink(paths.temp.c_str());
      hr = named ? stream.InitializeOnFile(zy::ToU16(paths.temp).c_str(), 1, 1, 0) : E_INVALIDARG;
      if (FAILED(hr)) {
        // The failed call may already have created the file. Without a usable name nothing was
        // tried, so there is nothing to remove.
        if (named) ::unlink(paths.temp.c_str());
        return fail(hr, __LINE__, [&](CZyJovLogEntry& e) {
          e << u"Unable to initialize stream helper on file " << path << u" for load of message " << self();
        });
      }
      tempMade = true;
      bool seen = false;
      // If the status cannot be told, the save is given up; hr keeps the error and the login and
      // load are skipped.
      hr = IsSeen(seen);
      if (FAILED(hr)) {
        zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kSaveName, kSource, __LINE__,
                          u"Unable to determine seen/unseen status on message ", *this);
      } else {
        // Goes out before the message so that it stands as the first header line of the file. It
        // ends in a single CR LF, as a blank line here would close the header block before the
        // message's own headers.
        const char* status = seen ? "X-QuorvelOrvane-Status: Read\r\n" : "X-QuorvelOrvane-Status: NEW\r\n";
        const ULONG length = static_cast<ULONG>(std::char_traits<char>::length(status));
        ULONG written = 0;
        hr = stream.Write(status, length, &written);
        // A write may report success and still be short. If 12 of the 30 bytes of the "Read" line
        // went out, the save fails here and does not go on with a broken header.
        if (SUCCEEDED(hr) && written != length) hr = STG_E_WRITEFAULT;
        if (FAILED(hr)) {
          fail(hr, __LINE__, [&](CZyJovLogEntry& e) {
            e << u"Unable to write X-QuorvelOrvane-Status header to file, wrote only ";
            e.AppendUnsigned(written);
            e << u" bytes" << self();
          });
        }
      }
      // Declared outside the login step because the load below needs the same logged-in helper.
      CZyMalMailboxHelper helper;
      if (SUCCEEDED(hr)) {
        hr = Login(helper);
        if (FAILED(hr))
          zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kSaveName, kSource, __LINE__,
                            u"Unable to log in to KELP mailstore to fetch message ", *this);
      }
      if (SUCCEEDED(hr)) {
        CQeVariant id;
        m_id.AsVariantBstr(id);
        // The load takes a credential text of its own, from KELP_SAVE_CREDENTIALS; the login above
        // used the text held by the mailbox.
        hr = helper.LoadMessage(CZyJovMailbox::INBOX.c_str(), id,
                                CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::KELP_SAVE_CREDENTIALS).c_str(),
                                stream, false);
        if (FAILED(hr))
          zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kSaveName, kSource, __LINE__, u"Unable to load message from store ",
                            *this);
      }
      if (SUCCEEDED(hr)) {
        // Written through to the system's cache: a sync per message would cost more than the rest
        // of the save, and the export program syncs its folder once at the end.
        zy::ComPtr<IStream> file;
        // Detach hands the stream over so that Commit can be called and checked. A failure here
        // counts like a failed load, so a file that could not be flushed is not renamed. The
        // pointer ends with this block and drops its reference before the rename.
        HRESULT closed = stream.Detach(file.put());
        if (SUCCEEDED(closed)) closed = file->Commit(STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE);
        if (FAILED(closed)) {
          hr = closed;
          fail(hr, __LINE__,
               [&](CZyJovLogEntry& e) { e << u"Unable to commit file " << path << u" for message " << self(); });
        }
      }
    }
    if (SUCCEEDED(hr)) {
      // On POSIX systems rename replaces an existing target in one step, so a reader finds either
      // the old file or the complete new one.
      if (::rename(paths.temp.c_str(), paths.target.c_str()) != 0) {
        // errno is turned into a result first, because the logging and the unlink that follow may
        // overwrite it.
        const HRESULT renamed = zy::HResultFromErrno(errno, zy::FileCall::kCreate, E_FAIL);
        fail(renamed, __LINE__,
             [&](CZyJovLogEntry& e) { e << u"Unable to put file " << path << u" in place for message " << self(); });
        ::unlink(paths.temp.c_str());
        return renamed;
      }
    } else {
      ::unlink(paths.temp.c_str());
    }
    return hr;
  }, [&]() -> HRESULT {
    // The flag is true only once this call has opened the temporary file; before that, the path
    // may not even have been built.
    if (tempMade) ::unlink(paths.temp.c_str());
    return E_FAIL;
  });
}

// Removes the message from the store itself. Only the store is changed here: this object and its
// cached headers and recipients stay as they were.
HRESULT CZyJovKelpServerMessage::HardDelete() {
  constexpr const char16_t* kName = u"CZyJovKelpServerMessage::HardDelete";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    CZyMalMailboxHelper helper;
    HRESULT hr = Login(helper);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
                               u"Unable to log in to KELP mailstore to delete ", *this);
    }
    CQeVariant id;
    m_id.AsVariantBstr(id);
    // The store deletes by list, so the single id is wrapped in an array of one.
    CQeVariant ids = zy::jov::MakeVariantArray({&id});
    hr = helper.DeleteMessages(CZyJovMailbox::INBOX.c_str(), ids);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, u"Unable to delete ", *this);
    }
    helper.Logout();
    return hr;
  });
}

HRESULT CZyJovKelpServerMessage::SetSubject(std::u16string& subject) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovKelpServerMessage::SetSubject", kSource}, [&]() -> HRESULT {
    const CQeVariant value = zy::jov::TextVariant(subject);
    // The cache has to be set first: PersistHeader takes no value and sends the one it finds
    // through GetHeader.
    SetHeader(HDR_SUBJECT, &value);
    return PersistHeader(HDR_SUBJECT);
  });
}

// Sends one cached header to the store under the attribute name that GetHeaderName gives. A header
// without such a name is refused with E_INVALIDARG before any login.
HRESULT CZyJovKelpServerMessage::PersistHeader(Header header) {
  constexpr const char16_t* kName = u"CZyJovKelpServerMessage::PersistHeader";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  const char16_t* attribute = GetHeaderName(header);
  if (attribute == nullptr) return E_INVALIDARG;
  // Logs the two pieces of text around the attribute name, followed by the message's text, and
  // returns the code so that error exits stay one line.
  auto line = [&](HRESULT hr, const char16_t* before, const char16_t* after) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << before << attribute << after << self;
    });
    return hr;
  };
  CZyMalMailboxHelper helper;
  HRESULT hr = Login(helper);
  if (FAILED(hr)) return line(hr, u"Unable to log in to KELP mailstore to persist header ", u" on message ");
  VARIANT* value = nullptr;
  hr = GetHeader(header, &value);
  // A success without a value is treated as missing too and becomes E_JOV_NOT_FOUND; returning hr
  // unchanged would report success though nothing was stored.
  if (FAILED(hr) || value == nullptr) {
    return line(FAILED(hr) ? hr : E_JOV_NOT_FOUND, u"Unable to persist header value because header ",
                u" is not in cache of message ");
  }
  CQeVariant id;
  m_id.AsVariantBstr(id);
  const WCHAR* names[] = {attribute};
  CQeVariant values = zy::jov::MakeVariantArray({value});
  hr = helper.SetMessageAttributes(CZyJovMailbox::INBOX.c_str(), id, 1, names, values);
  if (FAILED(hr)) return line(hr, u"Unable to persist header ", u" on message ");
  helper.Logout();
  return hr;
}

// Reads all headers in one query, copies them by position and builds the sender header separately
// from address and display name. The map is emptied first, so a failed login or query leaves it
// empty.
HRESULT CZyJovKelpServerMessage::FetchAllHeaders() {
  constexpr const char16_t* kName = u"CZyJovKelpServerMessage::FetchAllHeaders";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  m_mapHeaders.clear();
  zy::jov::LogAbout(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, u"Fetching headers for message ", *this);
  CZyMalMailboxHelper helper;
  HRESULT hr = Login(helper);
  if (FAILED(hr)) {
    return zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
                             u"Unable to log in to KELP mailstore to fetch headers for message ", *this);
  }
  // From schema 1.2.88 on, the store gives the sender's display name as a 17th attribute. With
  // 1.2.87 the first 16 are asked for, and the name is looked up in the directory below.
  const LONG count = CZyJovConfig::GetInstance().SchemaVersionIsAtLeast(1, 2, 88) ? 17 : 16;
  const WCHAR* names[17];
  for (LONG i = 0; i < count; ++i) names[i] = kHeaderColumns[i].name;
  CQeVariant id, values;
  m_id.AsVariantBstr(id);
  hr = helper.GetMessageAttributes(CZyJovMailbox::INBOX.c_str(), id, count, names, values);
  if (FAILED(hr)) {
    return zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__, u"Unable to fetch headers for message ",
                             *this);
  }
  for (LONG i = 0; i < count; ++i) {
    // Copying these two would put a bare address, and then a bare name, into HDR_SENDER, which is
    // built after the loop.
    if (i == kSenderPosition || i == kDisplayNamePosition) continue;
    SetHeader(kHeaderColumns[i].header, &zy::jov::ArrayAt(values, i));
  }
  const VARIANT& sender = zy::jov::ArrayAt(values, kSenderPosition);
  std::u16string address, display;
  // A sender that is not text, or is null, counts as an empty address; the directory is then not
  // asked.
  if (sender.vt == VT_BSTR && sender.bstrVal != nullptr) address = sender.bstrVal;
  if (count == 17) {
    const VARIANT& name = zy::jov::ArrayAt(values, kDisplayNamePosition);
    if (name.vt == VT_BSTR && name.bstrVal != nullptr) display = name.bstrVal;
  } else if (!address.empty()) {
    std::vector<CZyVrelSmtpAddress> rows;
    // Takes two steps: the address leads to a row holding the user's object id, and that id leads
    // to the user with the display name. The first match is taken at each step.
    const HRESULT found = CZyVrelDataAccess::FindSmtpAddressBySmtpAddress(address, rows);
    if (SUCCEEDED(found) && !rows.empty()) {
      std::vector<CZyVrelUser> users;
      CZyVrelDataAccess::FindUserByObjectId(
          rows.front().GetIdAttribute(CZyVrelSmtpAddress::SMTP_ID_OBJECT_USER_OBJECT_ID), users);
      // The result of the user lookup is not tested; an empty list stands for both a failure and
      // no match. The display name then stays empty.
      if (!users.empty()) {
        display = users.front().GetStringAttribute(CZyVrelUser::USR_STR_DISPLAY_NAME);
      } else {
        Log(JOV_MESSAGE_ERROR, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
          e << u"Message sender is not found as a user in directory database, sender address is: " << address;
        });
      }
    } else {
      Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
        e << u"Message sender address is not found in directory database, sender address is: " << address;
      });
    }
    // The directory lookup does not decide the outcome: a sender unknown there still has headers
    // that were read correctly.
    hr = S_OK;
  }
  // With a display name the header is the quoted name, a space and the address in angle brackets;
  // without one it is the address alone. It is set even when both are empty, so HDR_SENDER is then
  // present with empty text.
  const CQeVariant built = zy::jov::TextVariant(display.empty() ? address : ZyJovQuotedName(display) + u" <" + address + u">");
  SetHeader(HDR_SENDER, &built);
  helper.Logout();
  return hr;
}

// Clears the map before the listing, since AppendRecipientRows only adds. After a failed login or
// query the map is therefore empty and the error is returned.
HRESULT CZyJovKelpServerMessage::FetchAllRecipients() {
  constexpr const char16_t* kName = u"CZyJovKelpServerMessage::FetchAllRecipients";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  auto self = [this] {
    std::u16string text;
    ToString(text);
    return text;
  };
  m_mapRecipients.clear();
  zy::jov::LogAbout(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, u"Fetching recipients for message ", *this);
  CZyMalMailboxHelper helper;
  HRESULT hr = Login(helper);
  if (FAILED(hr)) {
    return zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
                             u"Unable to log in to KELP mailstore to fetch recipients for message ", *this);
  }
  const WCHAR* names[] = {u"RecipType", u"Email", u"Display"};
  CQeVariant id, rows;
  m_id.AsVariantBstr(id);
  hr = helper.GetRecipientsInfo(CZyJovMailbox::INBOX.c_str(), id, 0, 3, names, rows);
  if (FAILED(hr)) {
    return zy::jov::LogAbout(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
                             u"Unable to fetch recipients for message ", *this);
  }
  // A row that does not fit is logged with this message's text and left out, without changing the
  // result.
  zy::jov::AppendRecipientRows(rows, false, m_mapRecipients, kName, self);
  helper.Logout();
  return hr;
}

