// The commands of zymachine. Each reads its arguments alone and gives the work they ask for, which
// the caller runs once the machine root is known to be a folder; an empty work is a usage error (a
// line of its own, where it has one, already on stderr). The work returns the process exit code:
// 0 success, 1 failure.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zymachine {

using Work = std::function<int()>;

Work RegCommand(const std::vector<std::string>& args);
Work EventsCommand(const std::vector<std::string>& args);
Work LoginCommand(const std::vector<std::string>& args);
Work DbLoginCommand(const std::vector<std::string>& args);
Work DataKeyCommand(const std::vector<std::string>& args);
// The usage to `to`; Usage() prints it to stderr and gives the usage error's exit code, 2.
void PrintUsage(FILE* to);
int Usage();

}  // namespace zymachine
