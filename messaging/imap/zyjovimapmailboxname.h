// The IMAP toolkit's mailbox name of an IMAP mailbox row, and its login.
//
// The mailbox name: {<server>:993/imap/ssl/user="<login>"}INBOX with SSL required, else
// {<server>:143/imap/tls-sslv23/user="<login>"}INBOX. On port 143 "/tls-sslv23" requires STARTTLS
// and lets it reach TLS 1.2 and later: a server that refuses STARTTLS gets no password, unless it
// is this machine (LoopbackPlainFallback). Certificates and host names are always checked. The DWORD value "ImapPortForTests" under the server's key replaces 993 and 143
// (tests only: it lets a test server listen on a free port).
//
// The login: the mailbox id without its braces (the toolkit ends the mailbox name's server part at "}"),
// after "<account>/" when a service account logs in on its behalf. A server or login that could
// change what the mailbox name says ("{", "}", a double quote, a backslash, a control character), or a login
// longer than the toolkit's 64 bytes, gives no mailbox name.
#pragma once

#include <string>

namespace zy::jov::imap {

inline constexpr const char16_t* kPortValue = u"ImapPortForTests";

// "{1234-...}" -> "1234-...".
std::u16string MailboxIdForLogin(const std::u16string& mailboxId);
bool IsLoopbackServer(const std::u16string& server);
// False, and `mailboxName` empty, when no mailbox name can be made.
bool FormatMailboxName(const std::u16string& server, const std::u16string& login, bool ssl, std::string& mailboxName);
// For a port-143 mailbox name of a loopback server: the same name without TLS, to try when the server
// refused STARTTLS (zyimap_take_starttls_refused), never after a TLS, login or time-out failure. False
// for any other mailbox name.
bool LoopbackPlainFallback(const std::string& mailboxName, std::string& fallback);

}  // namespace zy::jov::imap
