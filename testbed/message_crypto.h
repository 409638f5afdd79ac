// Fixtures of the messaging library's encrypted voice messages and recordings: the system mailbox
// user's message-encryption certificates (made by `openssl` from a test CA, their keys in the root's
// machine certificate store), the decoy prompt that an encrypted recording plays to a player that
// cannot decrypt it, and a WAV writer whose files the audio encryption library takes as decoys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testbed/make_server.h"

namespace zy::testbed {

struct MessageCertificate {
  std::string objectId;         // the braced id of its vw_VmsCertificate row (empty for the spare)
  std::filesystem::path der;    // the certificate, DER
  std::filesystem::path key;    // its private key, PEM
  std::string base64;           // the DER as Base64, a line break every 64 characters
};

struct MessageCertificates {
  std::filesystem::path caCert;
  std::vector<MessageCertificate> installed;  // in the directory query's order: [0] is the encryption recipient
  MessageCertificate spare;                   // from the same CA, in no row and no store
};

// Makes a test CA and three certificates with `openssl` in `<root>/testbed-certificates/`. The first
// two replace the certificate rows of the system mailbox user's location (the first the newer), and
// their private keys go into the machine's "MY" store of the root, each with its key container.
// Throws std::exception on failure.
MessageCertificates InstallMessageCertificates(const ServerLayout& layout);

// Puts a certificate into the machine's "MY" store of the root, its private key in a machine key
// container of that name.
void InstallInMachineStore(const ServerLayout& layout, const MessageCertificate& certificate,
                           const std::string& container);

// `<home>/TuiResources/Prompts/<language>/G711/QeCommon/Security/QeDecoy<language>001.wav`.
std::filesystem::path DecoyPromptPath(const std::filesystem::path& home, const std::string& language);
// Writes the decoy prompt of a language (a tone with a "fact" chunk); returns its path.
std::filesystem::path InstallDecoyPrompt(const std::filesystem::path& home, const std::string& language);

// A tone as MakeToneWav gives it, with a "fact" chunk (the sample count) after "fmt ".
std::vector<uint8_t> MakeToneWavWithFact(uint32_t millis, uint32_t hz);

}  // namespace zy::testbed
