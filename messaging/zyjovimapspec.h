// The IMAP toolkit's mailbox name (the spec) of an IMAP mailbox row, and its login.
//
// The spec: {<server>:993/imap/ssl/user="<login>"}INBOX with SSL required, else
// {<server>:143/imap/tls-sslv23/user="<login>"}INBOX. On port 143 "/tls-sslv23" requires STARTTLS
// and lets it reach TLS 1.2 and later: a server that offers no STARTTLS gets no password, unless it
// is this machine (LoopbackPlainFallback). Certificates and host names are always checked. The DWORD value "ImapPortForTests" under the server's key replaces 993 and 143
// (tests only: it lets a test server listen on a free port).
//
// The login: the mailbox id without its braces (the toolkit ends the spec's server part at "}"),
// after "<account>/" when a service account logs in on its behalf. A server or login that could
// change what the spec says ("{", "}", a double quote, a backslash, a control character), or a login
// longer than the toolkit's 64 bytes, gives no spec.
#pragma once

#include <string>

namespace zy::jov::imap {

inline constexpr const char16_t* kPortValue = u"ImapPortForTests";

// "{1234-...}" -> "1234-...".
std::u16string MailboxIdForLogin(const std::u16string& mailboxId);
bool IsLoopbackServer(const std::u16string& server);
// False, and `spec` empty, when no spec can be made.
bool FormatMailboxSpec(const std::u16string& server, const std::u16string& login, bool ssl, std::string& spec);
// For a port-143 spec of a loopback server: the same spec without TLS, to try when the spec's own
// open failed. False for any other spec.
bool LoopbackPlainFallback(const std::string& spec, std::string& fallback);

}  // namespace zy::jov::imap
