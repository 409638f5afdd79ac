/*
 * Builds the toolkit's mailbox name from a server, a login and the SSL choice, and rewrites such a
 * name for a retry without TLS. FormatMailboxName checks both strings before it joins them, so
 * neither can add a switch of its own, and takes the port from PortFor. LoopbackPlainFallback
 * works on the finished name: it cuts the server out again and goes on only if IsLoopbackServer
 * accepts it.
 */
#include "messaging/imap/zyjovimapmailboxname.h"

#include "common/zyregistry.h"
#include "support/utf.h"

namespace zy::jov::imap {
namespace {

constexpr size_t kMaxLogin = 64;  // the toolkit's user name buffer, less its NUL

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// A login may hold "/" and ":", because it ends up inside double quotes; what is refused could end
// the quotes or the braces.
bool Plain(const std::u16string& text) {
  for (char16_t c : text) {
    if (c == u'{' || c == u'}' || c == u'"' || c == u'\\' || IsControl(c)) return false;
  }
  return true;
}

// Letters, digits, ".", "-", "_" or an address literal in brackets: nothing that adds a flag ("/") or
// a port (":") to the mailbox name.
bool PlainServer(const std::u16string& server) {
  if (server.empty()) return false;
  if (server.front() == u'[') {
    if (server.size() < 3 || server.back() != u']') return false;
    for (size_t i = 1; i + 1 < server.size(); ++i) {
      const char16_t c = server[i];
      if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' ||
            c == u'.'))
        return false;
    }
    return true;
  }
  for (char16_t c : server) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' ||
          c == u'-' || c == u'_' || c >= 0x80))
      return false;
  }
  return true;
}

int PortFor(bool ssl) {
  DWORD value = 0, type = 0, size = sizeof value;
  CZyRegistry key(HKEY_LOCAL_MACHINE, kZyProductKey, true);
  // A value of another type, or out of range such as 0 or 70000, falls back to the default port.
  if (key.IsOpen() && key.QueryValue(kPortValue, &type, &value, &size) == ERROR_SUCCESS && type == REG_DWORD &&
      size == sizeof value && value > 0 && value < 65536)
    return static_cast<int>(value);
  return ssl ? 993 : 143;
}

}  // namespace

std::u16string MailboxIdForLogin(const std::u16string& mailboxId) {
  // The size test keeps front() and back() off an empty string. "{}" gives an empty login, which
  // FormatMailboxName refuses.
  if (mailboxId.size() >= 2 && mailboxId.front() == u'{' && mailboxId.back() == u'}')
    return mailboxId.substr(1, mailboxId.size() - 2);
  return mailboxId;
}

bool IsLoopbackServer(const std::u16string& server) {
  std::u16string s;
  for (char16_t c : server) s += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  if (s == u"localhost" || s == u"[::1]") return true;
  // 127.x.y.z written as numbers only: a name such as 127.example.com is no loopback.
  if (s.rfind(u"127.", 0) != 0) return false;
  int dots = 0;
  for (char16_t c : s) {
    if (c == u'.') ++dots;
    else if (c < u'0' || c > u'9') return false;
  }
  return dots == 3;
}

bool FormatMailboxName(const std::u16string& server, const std::u16string& login, bool ssl, std::string& mailboxName) {
  mailboxName.clear();
  if (!PlainServer(server) || login.empty() || !Plain(login)) return false;
  const std::string server8 = zy::utf::ToU8(server), login8 = zy::utf::ToU8(login);
  // Counted in UTF-8 bytes, not characters: 33 two-byte letters make 66 and are refused.
  if (login8.size() > kMaxLogin) return false;
  mailboxName = "{" + server8 + ":" + std::to_string(PortFor(ssl));
  if (ssl) mailboxName += "/imap/ssl";
  else mailboxName += "/imap/tls-sslv23";
  mailboxName += "/user=\"" + login8 + "\"}INBOX";
  return true;
}

bool LoopbackPlainFallback(const std::string& mailboxName, std::string& fallback) {
  static const std::string kTls = "/imap/tls-sslv23/";
  fallback.clear();
  const size_t tls = mailboxName.find(kTls);
  const std::string& name = mailboxName;
  // In "{[::1]:143/..." the "]" is at 5, so end is 6 and the server "[::1]". With no "]", npos + 1
  // wraps to 0, hence the test for 0 below.
  const size_t end = name.size() > 1 && name[1] == '[' ? name.find(']') + 1 : name.find_first_of(":/}", 1);
  if (name.empty() || name[0] != '{' || tls == std::string::npos || end == std::string::npos || end == 0) return false;
  if (!IsLoopbackServer(zy::utf::ToU16(mailboxName.substr(1, end - 1)))) return false;
  fallback = mailboxName.substr(0, tls) + "/imap/notls/" + mailboxName.substr(tls + kTls.size());
  return true;
}

}  // namespace zy::jov::imap
