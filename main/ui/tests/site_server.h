// A real HTTP server (python3's http.server) on 127.0.0.1 for the update check, and the list of
// downloads it publishes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/spawn.h"

namespace zy::mainui::testing {

// A real HTTP server (python3's http.server) on 127.0.0.1, serving a folder of its own.
class SiteServer {
 public:
  SiteServer() {
    char templ[] = "/tmp/zy_site_XXXXXX";
    root_ = mkdtemp(templ);
    const std::string script =
        "import http.server,os,sys\n"
        "os.chdir(sys.argv[1])\n"
        "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
        "  def log_message(self,*a): pass\n"
        "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),Quiet)\n"
        "print(s.server_address[1],flush=True)\n"
        "s.serve_forever()\n";
    int out = -1;
    zy::testsupport::SpawnOptions options;
    options.outputPipe = &out;
    pid_ = zy::testsupport::Spawn({"python3", "-c", script, root_}, options);
    if (pid_ < 0) {
      pid_ = 0;
      return;
    }
    // The whole first line: the port and its line break may come in two writes.
    std::string line;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    port_ = std::atoi(line.c_str());
  }
  ~SiteServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      zy::testsupport::Wait(pid_);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Site() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void PublishList(const std::string& text) {
    std::filesystem::create_directories(root_ + "/SiteList/AllDownloads");
    std::ofstream(root_ + "/SiteList/AllDownloads/AllDownloads.XML", std::ios::binary) << text;
  }

 private:
  std::string root_;
  pid_t pid_ = 0;
  int port_ = 0;
};

inline std::string ListWith(const std::string& version, const std::string& marker = "^ifram_a/Applications/General/PELVAST/PELVAST.html^PELVAST Export for Zem 1x") {
  return "<list><item><name>Other tool</name><cell>9.9.9</cell></item>\n<item><link>" + marker +
         "</link><title>PELVAST</title><cell>" + version + "</cell></item></list>";
}

}  // namespace zy::mainui::testing
