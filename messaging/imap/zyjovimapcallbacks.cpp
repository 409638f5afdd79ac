// What the IMAP toolkit's callbacks (mm_*, in zyjovimapshim.c) do: log the toolkit's events, hand the
// login the password the mailbox registered, collect a search's UIDs into the running search's list,
// and turn a fatal error into an exception for the driver. They run on the driver thread of the
// mailbox whose request caused them; nothing but the fatal error's exception leaves them.
#include <algorithm>
#include <cstring>
#include <string>

#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimapshim.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "platform/base/hresult.h"
#include "platform/base/secret.h"

using zy::jov::Log;

namespace {

constexpr const char16_t* kSource = u"IMAP_Callbacks";

const char16_t* NotifyLevel(long level) {
  switch (level) {
    case 1: return u"warning";
    case 2: return u"error";
    default: return u"normal";
  }
}

const char16_t* LogLevel(long level) {
  switch (level) {
    case 1: return u"warning";
    case 2: return u"error";
    case 3: return u"parse";
    default: return u"normal";
  }
}

// Copies `text` into a toolkit buffer of `size` bytes, cut to fit, with its NUL.
void CopyInto(char* buffer, size_t size, const char* text, size_t length) {
  if (size == 0) return;
  const size_t n = std::min(length, size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

extern "C" void zyjov_cb_searched(const char* mailbox, unsigned long number) {
  // Read before the frame's trace lines can change it.
  const DWORD lastError = GetLastError();
  zy::jov::Export({JOV_TRACE, nullptr, u"IMAP_Callbacks::mm_searched", kSource}, [&] {
    CZyJovImapSearchRequest* search = CZyJovImapSearchRequest::GetThreadSearch();
    if (search == nullptr) {
      // No search runs: a SEARCH answer the server sent to another command, which is dropped.
      Log(JOV_TRACE, HRESULT_FROM_WIN32(lastError), u"IMAP_Callbacks::mm_searched", kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"The IMAP search could not be performed because the TLS result list is not allocated.  Mailbox is "
          << mailbox;
      });
      return;
    }
    search->Found(static_cast<uint32_t>(number));
  });
}

extern "C" void zyjov_cb_flags(const char* mailbox, unsigned long number) {
  zy::jov::Export({JOV_TRACE_INNER, nullptr, u"imap::mm_flags callback", kSource}, [&] {
    Log(JOV_IMAP_INFO, S_OK, u"imap::mm_flags callback", kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"IMAP Event: flags updated on message ";
      e.AppendUnsigned(number);
      e << u" in mailbox " << mailbox;
    });
  });
}

extern "C" void zyjov_cb_expunged(const char* mailbox, unsigned long number) {
  zy::jov::Export({JOV_TRACE_INNER, nullptr, u"imap::mm_expunged callback", kSource}, [&] {
    Log(JOV_IMAP_INFO, S_OK, u"imap::mm_expunged callback", kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"IMAP Event: expunge of message ";
      e.AppendUnsigned(number);
      e << u" in mailbox " << mailbox;
    });
  });
}

extern "C" void zyjov_cb_notify(const char* mailbox, const char* text, long level) {
  zy::jov::Export({JOV_TRACE_INNER, nullptr, u"imap::mm_notify callback", kSource}, [&] {
    Log(JOV_IMAP_INFO, S_OK, u"imap::mm_notify callback", kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"IMAP Event: " << NotifyLevel(level) << u" event on mailbox " << mailbox << u": " << text;
    });
  });
}

extern "C" void zyjov_cb_log(const char* text, long level) {
  zy::jov::Export({JOV_TRACE_INNER, nullptr, u"imap::mm_log callback", kSource}, [&] {
    Log(JOV_IMAP_INFO, S_OK, u"imap::mm_log callback", kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"IMAP Event: " << LogLevel(level) << u": " << text; });
  });
}

// `host` is the host as written in the mailbox name (the toolkit's canonical name differs:
// 127.0.0.1 becomes localhost): the key the mailbox registered its password under.
extern "C" void zyjov_cb_login(const char* mailbox, const char* host, const char* user, char* userBuffer,
                               size_t userSize, char* passwordBuffer, size_t passwordSize) {
  constexpr const char16_t* kName = u"imap::mm_login callback";
  zy::jov::Export({JOV_TRACE_INNER, nullptr, kName, kSource}, [&] {
    Log(JOV_IMAP_INFO, S_OK, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"IMAP Event: login credential requested for mailbox " << mailbox << u" on behalf of user " << user;
    });
    CZyJovImapCredentialStore* store = CZyJovImapCredentialStore::GetInstance();
    if (store == nullptr) {
      Log(JOV_IMAP_ERROR, E_FAIL, kName, kSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"IMAP Event: login credential could not be obtained from cache"; });
      return;
    }
    const std::string name = user != nullptr ? user : "";
    std::string password = store->GetPassword(host != nullptr ? host : "", name);
    CopyInto(userBuffer, userSize, name.data(), name.size());
    CopyInto(passwordBuffer, passwordSize, password.data(), password.size());
    zy::SecureWipe(password.data(), password.size());
  });
}

// The one callback that throws, by design: its exception ends the toolkit call that met the fatal error
// and is caught by the driver's request loop (the shim is built with unwind tables for it).
extern "C" void zyjov_cb_fatal(const char* text) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, nullptr, u"imap::mm_fatal");
  Log(JOV_IMAP_ERROR, E_FAIL, u"imap::mm_fatal", kSource, __LINE__,
      [&](CZyJovLogEntry& e) { e << u"IMAP Fatal Event: " << text << u" (throwing exception)"; });
  throw CZyJovException(text != nullptr ? text : "");
}

// The shim's network driver refused what the server sent (zyjovimapguard.h) and ends the connection.
extern "C" void zyjov_cb_refused(const char* host, const char* why) {
  zy::jov::Export(zy::jov::Silent(), [&] {
    Log(JOV_IMAP_ERROR, E_FAIL, u"imap::guard", kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"IMAP answer of " << host << u" refused, connection ended: " << why;
    });
  });
}

// The shim's network driver ended the connection for a reason that is no fault of what the server
// sent (its LOGOUT unanswered within the wait).
extern "C" void zyjov_cb_note(const char* host, const char* why) {
  zy::jov::Export(zy::jov::Silent(), [&] {
    Log(JOV_IMAP_INFO, S_OK, u"imap::net", kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"IMAP server " << host << u": " << why; });
  });
}
