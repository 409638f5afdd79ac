// For tests: runs the machine-root admin tool (ZYMACHINE, its path) as another process on a root,
// its output captured.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/spawn.h"
#include "testsupport/files.h"

namespace zytest {

struct ToolResult {
  int code = -1;
  std::string out, err;
};

inline std::string SlurpFile(const std::string& path) { return zy::testsupport::ReadWholeFile(path); }

// Standard input comes from the file `input`.
inline ToolResult RunZymachine(const std::string& root, std::vector<std::string> args,
                               const std::string& input = "/dev/null") {
  args.insert(args.begin(), {ZYMACHINE, "--root", root});
  zy::testsupport::SpawnOptions options;
  options.input = input;
  options.output = root + "/.tool-out";
  options.error = root + "/.tool-err";
  ToolResult r;
  r.code = zy::testsupport::Run(args, options);
  if (r.code >= 128) r.code = -1;  // ended by a signal
  r.out = SlurpFile(options.output);
  r.err = SlurpFile(options.error);
  return r;
}

}  // namespace zytest
