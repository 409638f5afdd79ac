/*
 * Runs the Python change publisher as a child process and talks to it over two pipes: one line of
 * JSON goes in, one line of answer comes back. The constructor returns only once the child has
 * announced its port, so a client can connect straight away. What the child records goes to a
 * temporary file, which Frames parses afresh on each call. A pid_ of -1 means that the child is
 * gone, and Command, Kill and the destructor check it first.
 */
#include "settings/tests/publisher.h"

#include "testsupport/spawn.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace chw::test {
namespace {

// Expects exactly one space after the colon, as Python's json module writes it by default. A
// missing field gives -1.
int IntField(const std::string& line, const char* name) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex(std::string("\"") + name + "\": (-?[0-9]+)"))) return std::stoi(m[1]);
  return -1;
}

std::string TextField(const std::string& line, const char* name) {
  std::smatch m;
  if (std::regex_search(line, m, std::regex(std::string("\"") + name + "\": \"([^\"]*)\""))) return m[1];
  return {};
}

}  // namespace

Publisher::Publisher(std::vector<std::string> args, int port) {
  char templ[] = "/tmp/chwrecord.XXXXXX";
  int fd = mkstemp(templ);
  // Only the unique name is needed; the child opens the file itself.
  if (fd < 0) throw std::runtime_error("no record file");
  ::close(fd);
  record_ = templ;
  std::vector<std::string> argv = {"/usr/bin/python3", ZY_CHANGE_PUBLISHER, "--port", std::to_string(port),
                                   "--record", record_};
  argv.insert(argv.end(), args.begin(), args.end());
  int fromChild = -1;
  zy::testsupport::SpawnOptions options;
  options.inputPipe = &in_;
  options.outputPipe = &fromChild;
  pid_ = zy::testsupport::Spawn(argv, options);
  if (pid_ < 0) throw std::runtime_error("cannot start the publisher");
  out_ = fdopen(fromChild, "r");
  char line[256] = {};
  // fgets blocks until the child writes its first line, or returns null if it exits before that.
  if (fgets(line, sizeof line, out_) == nullptr || std::sscanf(line, "listening %d", &port_) != 1) {
    Kill();  // no destructor follows a constructor that throws
    fclose(out_);
    std::remove(record_.c_str());
    throw std::runtime_error("the publisher did not start");
  }
}

Publisher::~Publisher() {
  if (pid_ > 0) {
    // Waits for the answer too, so the child has read the request before its input closes; Wait
    // then reaps it.
    Command(R"({"quit": true})");
    ::close(in_);
    zy::testsupport::Wait(pid_);
  }
  if (out_ != nullptr) fclose(out_);
  std::remove(record_.c_str());
}

// Failures on this side come back as text beginning with "error:". An answer must fit into 511
// characters, newline included, or its rest would be read as the next answer.
std::string Publisher::Command(const std::string& json) {
  if (pid_ <= 0) return "error: not running";
  std::string line = json + "\n";
  if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "error: write";
  char answer[512] = {};
  if (fgets(answer, sizeof answer, out_) == nullptr) return "error: no answer";
  std::string text(answer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void Publisher::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  zy::testsupport::Wait(pid_);
  // Keeps the destructor from closing in_ and waiting a second time. The record file stays, so
  // Frames still works after a kill.
  pid_ = -1;
  ::close(in_);
}

std::vector<RecordedFrame> Publisher::Frames() const {
  std::vector<RecordedFrame> frames;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    RecordedFrame f;
    f.conn = IntField(line, "conn");
    f.control = IntField(line, "control");
    f.eventType = IntField(line, "event_type");
    f.hex = TextField(line, "hex");
    f.data1 = TextField(line, "data1");
    f.data2 = TextField(line, "data2");
    f.client = TextField(line, "client");
    f.malformed = line.find("\"malformed\": true") != std::string::npos;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace chw::test
