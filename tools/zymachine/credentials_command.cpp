// The credential store's administration: the database login and the machine's data key, through the
// store's own code. The password is read from standard input, never from the command line, where
// every user of the machine could see it.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/ado/comerror.h"
#include "platform/ado/logins.h"
#include "platform/ado/machine.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wy_frame.h"
#include "security/wyencrypt/wy_login.h"
#include "security/wyencrypt/wyencrypt.h"
#include "tools/zymachine/commands.h"

namespace zymachine {
namespace {

int Report(const char* what, HRESULT hr) {
  if (SUCCEEDED(hr)) return 0;
  std::fprintf(stderr, "zymachine: %s failed: %s\n", what, zy::ToU8(wy::HrText(hr)).c_str());
  return 1;
}

// One line of standard input without its line end; false at the end of the input. Typed at a
// terminal, it is not echoed.
bool ReadSecretLine(std::string& line) {
  termios old {};
  const bool terminal = isatty(0) && tcgetattr(0, &old) == 0;
  if (terminal) {
    std::fputs("password: ", stderr);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(0, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
  }
  if (ok && !line.empty() && line.back() == '\r') line.pop_back();
  return ok;
}

int SetLogin(const std::string& user) {
  std::string password;
  if (!ReadSecretLine(password)) password.clear();
  std::u16string name = zy::ToU16(user), pwd = zy::ToU16(password);
  HRESULT hr = SetDbCredentials(name.c_str(), pwd.c_str());
  zy::SecureWipe(password.data(), password.size());
  zy::SecureWipe(pwd.data(), pwd.size() * sizeof(char16_t));
  return Report("storing the login", hr);
}

int AddInstanceLogin(const std::string& user, const std::u16string& instance) {
  std::string password;
  if (!ReadSecretLine(password)) password.clear();
  std::u16string pwd = zy::ToU16(password);
  zy::SecureWipe(password.data(), password.size());
  int rc = 0;
  try {
    zy::ado::AddSqlLogin(zy::ado::ResolveInstanceFolder(u".\\" + instance), zy::ToU16(user), pwd);
  } catch (const zy::ado::ComError& e) {
    std::fprintf(stderr, "zymachine: adding the login failed: %s\n", zy::ToU8(e.Description()).c_str());
    rc = 1;
  }
  zy::SecureWipe(pwd.data(), pwd.size() * sizeof(char16_t));
  return rc;
}

}  // namespace

// The password is read (from standard input) only once the command line and the machine root are
// known to be right: the caller runs the work after both.
Work LoginCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "clear") return [] { return Report("clearing the login", wy::ClearDbCredentials()); };
  if (args.size() == 2 && args[0] == "set") return [user = args[1]] { return SetLogin(user); };
  return {};
}

// A login of an instance of the machine's embedded database server (a testbed's; the default instance
// is the one the simulated server makes).
Work DbLoginCommand(const std::vector<std::string>& args) {
  if ((args.size() != 2 && args.size() != 3) || args[0] != "add") return {};
  const std::u16string instance = zy::ToU16(args.size() == 3 ? args[2] : std::string("QUORVELORVANE"));
  return [user = args[1], instance] { return AddInstanceLogin(user, instance); };
}

Work DataKeyCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "generate") return [] { return Report("making the data key", GenerateSessionKey(FALSE)); };
  if (args.size() == 2 && args[0] == "generate" && args[1] == "--overwrite")
    return [] { return Report("making the data key", GenerateSessionKey(TRUE)); };
  if (args.size() == 2 && (args[0] == "export" || args[0] == "import")) {
    const std::u16string file = zy::ToU16(args[1]);
    if (args[0] == "export") return [file] { return Report("writing the key file", GetSessionKey(file.c_str())); };
    return [file] { return Report("reading the key file", SetSessionKey(file.c_str())); };
  }
  return {};
}

}  // namespace zymachine
