// The message store's content server for tests and the demo: a real nginx, run from a configuration
// in the machine root as the invoking user, serving "<prefix><store>?<file name>" from
// <root>/content/<store>/ behind Basic authentication; and a scripted fault peer
// (content_fault_peer.py) for what nginx cannot be made to do. Both listen on 127.0.0.1 on free
// ports; each is this process's child, stopped by its pid when the object goes.
//
// nginx answers 400 to a query that is not a plain file name (letters, digits, "_", "-" and ".",
// not starting with "."), before it looks at any file, and 404 to a file that is a symbolic link.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zy::testbed {

// One logged request: the method, the raw target and the headers the tests read. Of the
// Authorization header only its presence and the Basic user name are logged: "Basic <user>", or
// "other" for another scheme, or empty without the header; never the password.
struct LoggedRequest {
  std::string method, target, login, host, userAgent, body;
  int status = 0;
};

class ContentServer {
 public:
  // Starts nginx with the login `account`/`password` (no ":" in either) and writes its URL into the
  // root's TUI and GUI stream-server prefixes. Throws std::exception when it cannot start.
  ContentServer(const std::filesystem::path& root, const std::string& account, const std::string& password);
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;
  ~ContentServer();

  // "http://127.0.0.1:<port>/TUIStreams/"
  std::string prefix() const;
  int port() const { return port_; }
  // The folder whose files the store `store` serves.
  std::filesystem::path contentFolder(const std::string& store) const;
  std::vector<LoggedRequest> log() const;
  // Whether a request for `target` is in the log; nginx writes a line after its answer, so this
  // waits for it a little (2 s at most).
  bool Logged(const std::string& target) const;

  // Points the root's prefixes at `url` (the TUI and GUI settings).
  static void SetPrefixes(const std::filesystem::path& root, const std::string& url);

 private:
  std::filesystem::path root_, dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class FaultPeer {
 public:
  // `redirect`: where "status302" points. With `content` (a machine root's content folder) the peer
  // serves its files as nginx would, and drips every `dripEvery`th of them, one byte every 4 s
  // (0: none).
  explicit FaultPeer(const std::filesystem::path& folder, const std::string& redirect = "http://127.0.0.1:9/",
                     const std::filesystem::path& content = {}, int dripEvery = 0);
  FaultPeer(const FaultPeer&) = delete;
  FaultPeer& operator=(const FaultPeer&) = delete;
  ~FaultPeer();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/TUIStreams/"
  std::string prefix() const;
  std::vector<LoggedRequest> log() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zy::testbed
