// Users whose mailbox rows show every kind a messaging session meets: none, a store that is not
// mounted, the unsupported type 2 (last, and followed by a good row), the skipped type 3, two primary
// rows, IMAP rows whose service passwords are encrypted with the root's data key (one of them the
// primary mailbox), an IMAP row whose encrypted password is too long for the session's buffer, and
// aliases that are no plain file name ("/", "..", "%"). They are made last, so every row before them
// stays as it was.
#include <filesystem>
#include <fstream>

#include "security/wyencrypt/wyencrypt.h"
#include "testbed/message_store.h"
#include "testbed/registry_facts.h"
#include "testbed/sample.h"

namespace zy::testbed {
namespace {

std::vector<uint8_t> RandomBytes(Rng& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng.Below(256));
  return b;
}

}  // namespace

void Sample::DataKey(Rng& rng) {
  std::vector<uint8_t> blob = {8, 2, 0, 0, 0x03, 0x66, 0, 0, 24, 0, 0, 0};
  for (int i = 0; i < 24; ++i) {
    const uint8_t b = static_cast<uint8_t>(rng.Below(256) & 0xFE);
    blob.push_back(static_cast<uint8_t>(b | ((__builtin_popcount(b) & 1) ? 0 : 1)));  // odd parity
  }
  const std::filesystem::path file = layout_.root / "testbed-datakey.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  MachineRootFor scope(layout_.root);
  SetSessionKey(file.u16string().c_str());
  std::filesystem::remove(file);
}

std::vector<uint8_t> Sample::ServicePassword(const std::string& password) {
  MachineRootFor scope(layout_.root);
  const std::u16string text(password.begin(), password.end());
  DWORD size = 0;
  std::vector<uint8_t> out;
  if (SUCCEEDED(EncryptDataBlobText(text.c_str(), nullptr, &size)) && size > 0) {
    out.resize(size);
    if (FAILED(EncryptDataBlobText(text.c_str(), out.data(), &size))) out.clear();
    else out.resize(size);
  }
  return out;
}

void Sample::MailboxKinds() {
  // The root's data key, made from the seed so that the same seed gives the same encrypted rows.
  DataKey(rng_);
  // Where the credential store refuses, the row gets bytes that decrypt to nothing.
  auto encrypted = [&](const std::string& password, size_t fallbackBytes) {
    std::vector<uint8_t> out = ServicePassword(password);
    return out.empty() ? RandomBytes(rng_, fallbackBytes) : out;
  };
  auto row = [&](const std::string& user, int type, const std::string& store, bool primary) -> TableWriter& {
    TableWriter& m = T("tbl_Mailbox");
    m.Text("ObjectId", rng_.Guid()).Text("UserObjectId", user).Text("MailboxId", UnbracedGuid(rng_.Guid()))
        .Bool("IsPrimary", primary).Text("MailboxStoreObjectId", store).Int("MailboxStoreType", type)
        .Int("RequiredSecurity", 0).Null("ServiceAlias").Null("ServicePassword");
    return m;
  };
  auto store = [&](const std::string& user, size_t which, bool primary) { row(user, 0, w_.mailboxStores[which], primary).Insert(); };
  auto imap = [&](const std::string& user, bool primary, const std::string& alias, const std::string& password) {
    row(user, 1, w_.imapStore, primary).Int("RequiredSecurity", 2).Text("ServiceAlias", alias)
        .Blob("ServicePassword", encrypted(password, 48)).Insert();
  };

  struct Kind {
    const char* alias;
    std::function<void(const std::string&)> rows;
    std::optional<bool> tts;
  };
  const std::vector<Kind> kinds = {
      {"mbx.none", [](const std::string&) {}, {}},
      {"mbx.unmounted", [&](const std::string& u) { row(u, 0, kUnmountedStoreObjectId, true).Insert(); }, {}},
      {"mbx.type2.last", [&](const std::string& u) { store(u, 0, true); row(u, 2, w_.mailboxStores[1], false).Insert(); }, {}},
      {"mbx.type2.first", [&](const std::string& u) { row(u, 2, w_.mailboxStores[1], false).Insert(); store(u, 0, true); }, {}},
      {"mbx.type3", [&](const std::string& u) { row(u, 3, w_.mailboxStores[1], true).Insert(); store(u, 0, true); }, {}},
      {"mbx.two.primaries", [&](const std::string& u) { store(u, 0, true); store(u, 1, true); }, {}},
      {"mbx.imap", [&](const std::string& u) { imap(u, false, "svc.imap", "Imap-Pw.1"); store(u, 1, true); }, true},
      {"mbx.imap.primary", [&](const std::string& u) { imap(u, true, "svc.imap.primary", "Imap-Pw.2"); }, true},
      // 127 characters encrypt to 256 bytes: more than a 128-character buffer holds.
      {"mbx.long.blob", [&](const std::string& u) { imap(u, false, "svc.long", std::string(127, 'p')); store(u, 0, true); }, true},
      {"mbx/slash", nullptr, {}},
      {"..", nullptr, {}},
      {"mbx.100%", nullptr, {}},
  };
  for (const Kind& k : kinds) {
    const size_t i = w_.users.size();
    w_.users.push_back(rng_.Guid());
    w_.userHandlers.push_back(rng_.Guid());
    w_.userExtensions.push_back(Extension(i));
    w_.userAliases.emplace_back();
    UserTraits who{std::string("Mailbox Kind ") + k.alias, k.alias, "Mailbox", k.alias};
    who.mailboxes = k.rows;
    who.enableTts = k.tts;
    Subscriber(i, who);
  }
}

}  // namespace zy::testbed
