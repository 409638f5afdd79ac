// The testbed's change-event publisher as a child process of a test: started on a port (0 picks a
// free one), spoken to with its JSON commands, stopped or killed, its record of received frames read.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace chw::test {

struct RecordedFrame {
  int conn = 0;
  int control = -1;
  int eventType = -1;
  std::string hex;    // the whole frame, header included
  std::string data1;  // hex
  std::string data2;  // hex
  std::string client; // hex
  bool malformed = false;
};

class Publisher {
 public:
  explicit Publisher(std::vector<std::string> args = {}, int port = 0);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  int Port() const { return port_; }
  // One command line; the publisher's answer ("ok", "ok 1", "error: ...").
  std::string Command(const std::string& json);
  // Ends the process at once, as a crash would (its connections drop).
  void Kill();
  std::vector<RecordedFrame> Frames() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // its standard input
  FILE* out_ = nullptr;  // its standard output
  int port_ = 0;
  std::string record_;
};

}  // namespace chw::test
