/*
 * Makes message-encryption test material on disk and in the directory database, and a decoy tone
 * as a WAV file. InstallMessageCertificates drives most of the helpers: Run calls openssl, which
 * leaves PEM and DER files, ReadAll and Base64Lines turn a DER file into the text for
 * tbl_VmsCertificate, and InstallInMachineStore copies certificate and key into the root's store.
 * The openssl files must exist first, because the rows and the store entries are both derived from
 * them. A failing program, an unreadable file or a missing row ends the work with an exception.
 */
#include "testbed/message_crypto.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testbed/sqlite_db.h"
#include "testbed/wav.h"

extern char** environ;

namespace zy::testbed {
namespace fs = std::filesystem;
namespace {

// Runs a program found on PATH with an argument array, its output discarded; throws on failure.
void Run(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of argv, which outlive the call; posix_spawnp needs the array
  // to end in a null pointer. argv must have at least two entries, since the error text names
  // argv[1], the openssl subcommand.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order matters: waitpid runs only after a successful spawn, since otherwise pid names no
  // child of this call. A child killed by a signal is caught by WIFEXITED, before an exit status
  // is read that it does not have.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl failed: " + argv[1]);
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Packs three bytes into 24 bits and emits four 6-bit indexes; missing bytes count as zero and
// their characters become '='. For the two bytes 4D 61, v is 4D6100, the indexes are 19, 22 and 4,
// and the result is "TWE=". The last line also ends in CRLF, and empty input gives an empty
// string.
std::string Base64Lines(const std::vector<uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    plain += alphabet[(v >> 18) & 63];
    plain += alphabet[(v >> 12) & 63];
    plain += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    plain += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  std::string lines;
  for (size_t i = 0; i < plain.size(); i += 64) lines += plain.substr(i, 64) + "\r\n";
  return lines;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would index before the start of digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns the first column of the first row and ignores further rows. NULL is refused beforehand
// because a std::string cannot be built from a null pointer; the text is copied before the
// statement goes away.
std::string One(const SqliteDb& db, const std::string& sql) {
  SqliteStmt st(db, sql);
  if (!st.Step() || sqlite3_column_type(st.get(), 0) == SQLITE_NULL) throw std::runtime_error("no row: " + sql);
  return reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
}

}  // namespace

MessageCertificates InstallMessageCertificates(const ServerLayout& layout) {
  const fs::path dir = layout.root / "testbed-certificates";
  fs::create_directories(dir);
  MessageCertificates out;
  out.caCert = dir / "ca.pem";
  const std::string caKey = (dir / "ca.key").string();
  Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", out.caCert.string(),
       "-days", "2", "-subj", "/CN=Testbed Message CA/O=Zy"});
  const char* names[] = {"vms-first", "vms-second", "vms-spare"};
  std::vector<MessageCertificate> made;
  for (const char* name : names) {
    MessageCertificate c;
    c.key = dir / (std::string(name) + ".key");
    const fs::path csr = dir / (std::string(name) + ".csr"), pem = dir / (std::string(name) + ".pem");
    c.der = dir / (std::string(name) + ".der");
    Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.key.string(), "-out", csr.string(), "-subj",
         std::string("/CN=") + name + "/O=Zy"});
    Run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", out.caCert.string(), "-CAkey", caKey,
         "-CAcreateserial", "-days", "2", "-out", pem.string()});
    Run({"openssl", "x509", "-in", pem.string(), "-outform", "DER", "-out", c.der.string()});
    c.base64 = Base64Lines(ReadAll(c.der));
    made.push_back(c);
  }
  out.spare = made[2];

  SqliteDb db = SqliteDb::OpenReadWrite(layout.directoryDb);
  const std::string user = One(db, "SELECT Value FROM tbl_Configuration WHERE FullName = 'System.Messaging.SystemMailbox'");
  const std::string location = One(db, "SELECT LocationObjectId FROM tbl_User WHERE ObjectId = '" + user + "'");
  // Clears the location's rows so that the two inserted below are its whole set. The openssl work
  // is already done here, so a failure there leaves the old rows in place.
  db.Exec("DELETE FROM tbl_VmsCertificate WHERE LocationVMSObjectId = '" + location + "'");
  const char* ids[] = {"{7E57CE27-0001-4000-8000-00000000C001}", "{7E57CE27-0002-4000-8000-00000000C002}"};
  const char* times[] = {"2026-01-02 00:00:00.000", "2026-01-01 00:00:00.000"};
  for (int i = 0; i < 2; ++i) {
    // Works on a copy, so the entries of made keep an empty objectId; made[0] gets the later of
    // the two times.
    MessageCertificate c = made[static_cast<size_t>(i)];
    c.objectId = ids[i];
    SqliteStmt insert(db, "INSERT INTO tbl_VmsCertificate (CreationTime, EncryptionPublicKey, LocationVMSObjectId, "
                          "ObjectId) VALUES (?, ?, ?, ?)");
    sqlite3_bind_text(insert.get(), 1, times[i], -1, SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 2, c.base64.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 3, location.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 4, ids[i], -1, SQLITE_STATIC);
    insert.Step();
    InstallInMachineStore(layout, c, names[i]);
    out.installed.push_back(c);
  }
  return out;
}

void InstallInMachineStore(const ServerLayout& layout, const MessageCertificate& certificate,
                           const std::string& container) {
  // The certificate in the machine's MY store, naming the machine key container of its private key.
  const fs::path store = layout.root / "crypto" / "certs" / "machine" / "MY";
  WriteAll(store / (container + ".cer"), ReadAll(certificate.der));
  WriteText(store / (container + ".cer.prov"), "container=" + container + "\nkeyspec=1\nmachine=1\n");
  // The directory name is the container name in hex, so characters that a path could not hold do
  // no harm; the plain name is kept in the "name" file. The container "vms" gives "766d73".
  const fs::path keyDir = layout.root / "crypto" / "keys" / "machine" / Hex(container);
  WriteText(keyDir / "name", container);
  WriteAll(keyDir / "keyx.pem", ReadAll(certificate.key));
  fs::permissions(keyDir / "keyx.pem", fs::perms::owner_read | fs::perms::owner_write);
}

fs::path DecoyPromptPath(const fs::path& home, const std::string& language) {
  return home / "TuiResources" / "Prompts" / language / "G711" / "QeCommon" / "Security" /
         ("QeDecoy" + language + "001.wav");
}

fs::path InstallDecoyPrompt(const fs::path& home, const std::string& language) {
  const fs::path path = DecoyPromptPath(home, language);
  WriteAll(path, MakeToneWavWithFact(300, 660));
  return path;
}

std::vector<uint8_t> MakeToneWavWithFact(uint32_t millis, uint32_t hz) {
  std::vector<uint8_t> wav = MakeToneWav(millis, hz);
  // Counts 16-bit samples behind a 44-byte header, so this must come before the insert. Offset 36
  // is the end of the 12-byte RIFF header and the 24-byte "fmt " chunk. The RIFF size is then
  // rewritten for the longer file: 100 samples make 244 bytes, 256 with the chunk, and a RIFF size
  // of 248.
  const uint32_t samples = (static_cast<uint32_t>(wav.size()) - 44) / 2;
  const uint8_t fact[12] = {'f', 'a', 'c', 't', 4, 0, 0, 0, static_cast<uint8_t>(samples),
                            static_cast<uint8_t>(samples >> 8), static_cast<uint8_t>(samples >> 16),
                            static_cast<uint8_t>(samples >> 24)};
  wav.insert(wav.begin() + 36, fact, fact + 12);
  const uint32_t riff = static_cast<uint32_t>(wav.size()) - 8;
  for (int i = 0; i < 4; ++i) wav[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
  return wav;
}

}  // namespace zy::testbed
