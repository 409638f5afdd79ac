// A server on 127.0.0.1 that plays a server's side of IMAP sessions from bytes given to it (the socket
// mode of jov_imap_session_fuzz): the shim's real TCP connect, TLS reader and writer, STARTTLS and
// deadlines meet it as they would a hostile server.
//
// The script is written as the in-memory fuzz's is: the server's bytes as they come, every connection
// after the last, "TAG " at a line's start standing for the tag of the client's last command. The
// server keeps step with the client: after a tagged line it sends nothing more until the client's next
// command or its close (a closed connection leaves the rest of the script to the next one). A tagged OK
// to STARTTLS starts TLS on the connection; with TLS at once, every connection starts with it. The
// bytes go out in writes of `chunk` bytes (of TLS records, over TLS: a record may arrive in pieces),
// `chunkDelayMs` apart; the byte 0xFF and the byte after it are no server bytes but a pause of 8 ms
// times the second. Pauses and the waits for the client together take at most kWaitBudgetMs an input,
// so that an input ends in seconds; a pause may still outlast the client's time limit.
//
// As a hostile server, it adds to each "* <n> FETCH (" line of the script that answers a FETCH items
// no client asked for (`unasked`, kUnaskedLiteral and the rest, or'd): a literal of another section,
// a quoted string and an empty literal of others, and the data of another message before it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace zy::jovtest {

class ImapOracle;

class ScriptedImapServer {
 public:
  static constexpr int kWaitBudgetMs = 2500;
  static constexpr uint8_t kPause = 0xFF;
  enum Unasked : int { kUnaskedLiteral = 1, kUnaskedStrings = 2, kOtherMessage = 4 };

  // Listens on a free port of 127.0.0.1 with a certificate of its own for 127.0.0.1, written to
  // certFile() for the client to trust. Throws std::runtime_error when it cannot.
  ScriptedImapServer();
  ScriptedImapServer(const ScriptedImapServer&) = delete;
  ScriptedImapServer& operator=(const ScriptedImapServer&) = delete;
  ~ScriptedImapServer();

  int port() const { return port_; }
  const std::filesystem::path& certFile() const { return certFile_; }

  // Serves the connections made from now on with `script` (which must outlive Stop), telling `oracle`
  // (when given) what the client sent and what it was sent.
  void Start(const uint8_t* script, size_t size, bool tlsAtOnce, size_t chunk, int chunkDelayMs, int unasked = 0,
             ImapOracle* oracle = nullptr);
  // Ends the connection being served and waits for the server's thread.
  void Stop();

 private:
  struct Connection;
  void Run();
  void Serve(int fd);
  bool Handshake(Connection& c);
  bool Write(Connection& c, const std::string& plain);
  bool Flush(Connection& c);
  bool SendRaw(Connection& c, const char* data, size_t size);
  void ReadSome(Connection& c, int ms);
  bool AwaitCommand(Connection& c);
  void Pause(int ms);

  int listener_ = -1;
  int port_ = 0;
  std::filesystem::path folder_, certFile_;
  struct Tls;
  std::unique_ptr<Tls> tls_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // The script being played (the server's thread's alone while it runs).
  const uint8_t* script_ = nullptr;
  size_t size_ = 0, at_ = 0;
  bool tlsAtOnce_ = false;
  size_t chunk_ = 1;
  int chunkDelayMs_ = 0;
  int unasked_ = 0;
  ImapOracle* oracle_ = nullptr;
  int budgetMs_ = 0;
  std::string lastTag_ = "*", lastWord_;
  bool fresh_ = false;  // a command came since its tag was last used
};

}  // namespace zy::jovtest
