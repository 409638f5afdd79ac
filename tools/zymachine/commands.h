// The commands of zymachine; each returns the process exit code (0 success, 1 failure, 2 usage).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zymachine {

int RegCommand(const std::vector<std::string>& args);
int EventsCommand(const std::vector<std::string>& args);
int LoginCommand(const std::vector<std::string>& args);
int DbLoginCommand(const std::vector<std::string>& args);
int DataKeyCommand(const std::vector<std::string>& args);
// The usage to `to`; Usage() prints it to stderr and gives the usage error's exit code, 2.
void PrintUsage(FILE* to);
int Usage();

}  // namespace zymachine
