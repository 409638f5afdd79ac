// The sample directory: what each part of the server holds and how it scales with the user count.
// Internal to the testbed library.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "testbed/make_server.h"
#include "testbed/rng.h"
#include "testbed/sqlite_db.h"
#include "testbed/stream_files.h"
#include "testbed/table_writer.h"

namespace zy::testbed {

// Ids made so far, for the rows that refer to them.
struct World {
  std::string localLocation, remoteLocation;
  std::vector<std::string> switches, cos, restrictionTables, smppProviders, credentialPolicies, agencies;
  std::vector<int> timeZones;
  std::string allHoursSet, weekdaysSet;
  std::string greetingAdminRole;
  std::vector<std::string> mailboxStores;
  std::string imapStore;
  // Subscribers: ids are made up front so any row may refer to any subscriber.
  std::vector<std::string> users, userAliases, userHandlers, userExtensions;
  std::string systemUser;
  std::string openingGreeting, operatorHandler, goodbyeHandler;
  std::vector<std::string> systemHandlers, interviewHandlers, directoryHandlers;
  std::vector<std::string> distributionLists, distributionListAliases, contacts, contactAliases;
  std::vector<std::string> callActions;
  // Rows of the subscriber being made, for the personal rows that point at them.
  std::string phone, dtmf, device;
};

enum class VoiceName { Recorded, None, Missing, Tiny, Blanks };

struct UserTraits {
  std::string displayName, alias, firstName, lastName;
  VoiceName voiceName = VoiceName::Recorded;
  int credentialCase = 0;  // 0 normal, 1 no PIN row, 2 two PIN rows, 3 NULL hash, 4 16-byte hash
  bool isTemplate = false;
  std::optional<bool> enableTts = std::nullopt;  // unset: any value
  // The user's mailbox rows, in place of the usual store row (and IMAP row of every 50th user).
  std::function<void(const std::string& userId)> mailboxes = nullptr;
};


class Sample {
 public:
  Sample(const SqliteDb& db, StreamFiles& files, const ServerLayout& layout, const ServerOptions& options);
  void Build();
  int64_t rows() const;

 private:
  TableWriter& T(const std::string& table);

  // sample_system.cpp
  void System();
  void Schedules();
  void Configuration();
  void RoutingRules();
  // sample_users.cpp
  void Users();
  void Subscriber(size_t i, const UserTraits& who);
  // The system mailbox user of a clean server, with nothing awkward about it.
  void SystemUser();
  void Credentials(size_t i, int credentialCase);
  void NotificationDevices(size_t i);
  void PersonalData(size_t i);
  // sample_handlers.cpp
  std::string CallHandler(const std::string& id, const std::string& name, bool primary, const std::string& extension,
                          const std::string& recipientUser, const std::string& recipientList, bool isTemplate,
                          const std::string* voiceName = nullptr);
  void Handlers();
  void InterviewHandlers();
  void DirectoryHandlers();
  void DistributionLists();
  void Contacts();
  // sample_awkward.cpp
  void AwkwardUsers();
  void AwkwardHandlers();
  void NullRows();
  // sample_mailboxes.cpp
  void MailboxKinds();
  // The root's data key, made from `rng`: the published 36-byte key blob, imported through the
  // credential store.
  void DataKey(Rng& rng);
  // A service password as the directory keeps it: encrypted with the root's data key; empty where
  // the credential store refuses (an account it does not list, no key).
  std::vector<uint8_t> ServicePassword(const std::string& password);
  // sample_config_awkward.cpp
  void AwkwardConfiguration();
  // sample_awkward_lists.cpp
  void AwkwardListsAndDevices();

  std::string Extension(size_t i) const { return std::to_string(10000 + i); }
  std::string AnyUser() { return w_.users[rng_.Below(static_cast<uint32_t>(w_.users.size()))]; }
  std::string DtmfName(const std::string& text) const;
  std::string VoiceFile(VoiceName mode, const std::string& kind);

  const SqliteDb& db_;
  StreamFiles& files_;
  const ServerLayout& layout_;
  ServerOptions options_;
  Rng rng_;
  Dates dates_;
  World w_;
  std::map<std::string, std::unique_ptr<TableWriter>> writers_;
  size_t regularUsers_ = 0;
};

}  // namespace zy::testbed
