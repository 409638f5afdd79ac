// The SMTP servers of the delivery tests, each this process's child on 127.0.0.1:
//   SmtpPeer: Debian's aiosmtpd (run by /usr/bin/python3) with our handler (smtp_peer.py), which
//     keeps each message with its envelope and takes knobs (a full mailbox, a reply of our choice to
//     a command, a late answer);
//   ScriptedSmtpPeer: smtp_script_peer.py, which plays a script of raw lines for the dialogue faults
//     aiosmtpd cannot show (a greeting of several lines, silence, a reply cut mid-line).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zy::testbed {

class SmtpPeer {
 public:
  // Starts in `folder` on a free port and, when `root` is not empty, writes "127.0.0.1:<port>" into
  // the root's "System.Messaging.Jov.KelpSmtpServer" and makes the root's mail root (0700), where
  // the queue folders go. Throws std::exception when it cannot start.
  SmtpPeer(const std::filesystem::path& root, const std::filesystem::path& folder);
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;
  ~SmtpPeer();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // "127.0.0.1:<port>"
  std::string server() const;

  // Stop: the port refuses connections. Start: the peer again, on the same port.
  void Stop();
  void Start();

  struct Message {
    std::string sender;
    std::vector<std::string> recipients;
    std::string data;  // as received, transparency undone
  };
  // The messages accepted so far, oldest first.
  std::vector<Message> Messages() const;
  // Forgets the messages kept so far and their timings.
  void Clear();
  // Replaces the knobs (smtp_peer.py): "full <address>", "reply <VERB> <text>", "late <VERB> <ms>".
  void SetKnobs(const std::vector<std::string>& lines);
  // The seconds the peer spent on each message, from HELO to the end of its data.
  std::vector<double> Timings() const;

 private:
  void Launch();
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class ScriptedSmtpPeer {
 public:
  explicit ScriptedSmtpPeer(const std::filesystem::path& folder);
  ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
  ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;
  ~ScriptedSmtpPeer();

  int port() const { return port_; }
  std::string server() const;
  // The steps every later connection plays (smtp_script_peer.py); clears the log and the data.
  void SetScript(const std::vector<std::string>& steps);
  // The client's lines read so far, without their line ends.
  std::vector<std::string> Log() const;
  // The data of the last "data" step.
  std::string Data() const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zy::testbed
