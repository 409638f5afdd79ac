/*
 * Settles on one database login and starts the content server with it. The constructor first asks
 * the credential store; a login found there is used as it is and account is ignored. Otherwise it
 * makes a password, adds the login to the instance, stores it and then starts the server, so that
 * all three work with the same pair.
 */
#include "testbed/message_service.h"

#include <fstream>
#include <stdexcept>

#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/make_server.h"

namespace zy::testbed {
namespace {

// A fresh password for each root: it is nowhere but in the instance, the store and the htpasswd.
std::string NewPassword() {
  static const char* kChars = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string out;
  for (int i = 0; i < 20; ++i) {
    unsigned char c = 0;
    if (!random.read(reinterpret_cast<char*>(&c), 1)) throw std::runtime_error("cannot read /dev/urandom");
    // The alphabet has 56 characters, so the remainder is a valid index: byte 200 gives 32, the
    // letter 'i'.
    out += kChars[c % 56];
  }
  return out;
}

}  // namespace

MessageService::MessageService(const std::filesystem::path& root, const std::string& account) {
  // The login the server was made with, when the credential store holds one.
  DWORD userChars = 0, passwordChars = 0;
  // The first call passes no buffers and fetches the lengths, the second fills the strings. The
  // extra character leaves room for a terminator, which the resize calls cut off again.
  if (SUCCEEDED(GetDbCredentials(nullptr, &userChars, nullptr, &passwordChars))) {
    std::u16string user(userChars + 1, u'\0'), password(passwordChars + 1, u'\0');
    if (SUCCEEDED(GetDbCredentials(user.data(), &userChars, password.data(), &passwordChars))) {
      user.resize(std::char_traits<char16_t>::length(user.c_str()));
      password.resize(std::char_traits<char16_t>::length(password.c_str()));
      content_ = std::make_unique<ContentServer>(root, ToU8(user), ToU8(password));
      return;
    }
  }
  const std::string password = NewPassword();
  const std::u16string user16 = ToU16(account), password16 = ToU16(password);
  zy::ado::AddSqlLogin(LayoutFor(root).instanceFolder, user16, password16);
  if (FAILED(SetDbCredentials(user16.c_str(), password16.c_str())))
    throw std::runtime_error("the credential store did not take the database login");
  content_ = std::make_unique<ContentServer>(root, account, password);
}

MessageService::~MessageService() = default;

}  // namespace zy::testbed
