/*
 * Runs two Python SMTP servers as child processes and talks to them through files in a folder. A
 * ready or port file tells that the child is up; knobs and scripts are published into the folder,
 * and messages, timings, logs and data are read back from it on each call. SmtpPeer settles its
 * port in the constructor and keeps it over Stop and Start, while ScriptedSmtpPeer learns its port
 * from the child.
 */
#include "testbed/smtp_peer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/os/publish_file.h"
#include "testbed/peer_process.h"

namespace zy::testbed {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text, so a log not yet written gives an empty list,
// not an error.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Published whole: the peer reads the file while the test may be writing the next one.
void WriteLines(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  PublishOptions options;
  options.syncFile = false;
  options.mode = 0644;
  const PublishResult r = PublishFile(file.string(), text, options);
  if (!r.ok()) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(r.sysError));
}

}  // namespace

SmtpPeer::SmtpPeer(const fs::path& root, const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_ / "messages");
  // Another process may take the port before the child binds it, so each of up to five tries asks
  // for a new one, and the last failure is passed on. Launch sets pid_ only on success, which ends
  // the loop.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = FreePort();
    try {
      Launch();
    } catch (const std::exception&) {
      if (attempt == 4) throw;
    }
  }
  if (!root.empty()) {
    SetConfigurationValue(root, "System.Messaging.Jov.KelpSmtpServer", server());
    // The mail root the queue folders go in, for the service alone.
    fs::create_directories(root / "mailroot");
    fs::permissions(root / "mailroot", fs::perms::owner_all, fs::perm_options::replace);
  }
}

SmtpPeer::~SmtpPeer() { Stop(); }

std::string SmtpPeer::server() const { return "127.0.0.1:" + std::to_string(port_); }

void SmtpPeer::Launch() {
  // A ready file left by an earlier run would end the wait below before the new child listens.
  fs::remove(folder_ / "ready");
  const pid_t pid = SpawnPeer({"/usr/bin/python3", ZY_TESTBED_SOURCE_DIR "/smtp_peer.py", "--port", std::to_string(port_),
                               "--folder", folder_.string()},
                              folder_ / "peer.out");
  // Polls every 10 ms for about 20 seconds, and gives up early when the child has ended. On
  // failure pid_ keeps its old value.
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(folder_ / "ready")) {
      pid_ = pid;
      return;
    }
    if (PeerExited(pid)) break;  // the port was taken meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  StopPeer(pid);
  throw std::runtime_error("the SMTP peer did not start (see " + (folder_ / "peer.out").string() + ")");
}

void SmtpPeer::Stop() {
  StopPeer(pid_);
  pid_ = -1;
}

void SmtpPeer::Start() {
  if (pid_ > 0) return;
  // The port may still be held for a moment by the last process's sockets.
  for (int attempt = 0;; ++attempt) {
    try {
      Launch();
      return;
    } catch (const std::exception&) {
      // Up to 21 tries, all on the same port: its address may already stand in the root's
      // configuration.
      if (attempt == 20) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

std::vector<SmtpPeer::Message> SmtpPeer::Messages() const {
  std::vector<fs::path> envelopes;
  for (const auto& e : fs::directory_iterator(folder_ / "messages"))
    if (e.path().extension() == ".env") envelopes.push_back(e.path());
  // Directory order is unspecified; oldest first holds as long as the peer's file names sort by
  // arrival.
  std::sort(envelopes.begin(), envelopes.end());
  std::vector<Message> out;
  for (const auto& env : envelopes) {
    Message m;
    std::istringstream lines(ReadAll(env));
    std::getline(lines, m.sender);
    std::string r;
    while (std::getline(lines, r)) m.recipients.push_back(r);
    fs::path eml = env;
    m.data = ReadAll(eml.replace_extension(".eml"));
    out.push_back(std::move(m));
  }
  return out;
}

void SmtpPeer::Clear() {
  fs::remove(folder_ / "timing");
  for (const auto& e : fs::directory_iterator(folder_ / "messages")) {
    if (e.path().extension() == ".env") {
      fs::path p = e.path();
      fs::remove(p);
      fs::remove(p.replace_extension(".eml"));
    }
  }
}

void SmtpPeer::SetKnobs(const std::vector<std::string>& lines) { WriteLines(folder_ / "knobs", lines); }

std::vector<double> SmtpPeer::Timings() const {
  std::vector<double> out;
  std::istringstream in(ReadAll(folder_ / "timing"));
  double t = 0;
  while (in >> t) out.push_back(t);
  return out;
}

ScriptedSmtpPeer::ScriptedSmtpPeer(const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_);
  fs::remove(folder_ / "port");
  // The script is in place before the child starts, so even a first, early connection has steps to
  // play.
  SetScript({"say 220 ready", "read", "close"});
  pid_ = SpawnPeer({"/usr/bin/python3", ZY_TESTBED_SOURCE_DIR "/smtp_script_peer.py", "--folder", folder_.string()},
                   folder_ / "peer.out");
  port_ = AwaitPortFile(pid_, folder_ / "port");
  if (port_ == 0) {
    // A constructor that throws runs no destructor, so the child is stopped here.
    StopPeer(pid_);
    throw std::runtime_error("the scripted SMTP peer did not start");
  }
}

ScriptedSmtpPeer::~ScriptedSmtpPeer() { StopPeer(pid_); }

std::string ScriptedSmtpPeer::server() const { return "127.0.0.1:" + std::to_string(port_); }

void ScriptedSmtpPeer::SetScript(const std::vector<std::string>& steps) {
  // The old results go before the new script is published; the other way round, output of the new
  // steps could be deleted.
  fs::remove(folder_ / "log");
  fs::remove(folder_ / "data");
  WriteLines(folder_ / "script", steps);
}

std::vector<std::string> ScriptedSmtpPeer::Log() const {
  std::vector<std::string> out;
  std::istringstream in(ReadAll(folder_ / "log"));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string ScriptedSmtpPeer::Data() const { return ReadAll(folder_ / "data"); }

}  // namespace zy::testbed
