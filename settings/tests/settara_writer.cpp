// A second process for the settings tests: changes one setting through CSettara and ends.
//   settara_writer NAME long|float|bool|text VALUE    exit 0 on S_OK, else 1 and the code on stdout
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "settings/settara.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: settara_writer NAME long|float|bool|text VALUE\n");
    return 2;
  }
  const std::u16string name = zy::ToU16(argv[1]);
  const std::string kind = argv[2];
  HRESULT hr = E_INVALIDARG;
  {
    CSettara settings;
    if (kind == "long") hr = settings.SetValue(name.c_str(), static_cast<LONG>(std::strtol(argv[3], nullptr, 10)));
    else if (kind == "float") hr = settings.SetValue(name.c_str(), std::strtof(argv[3], nullptr));
    else if (kind == "bool") hr = settings.SetValue(name.c_str(), std::strcmp(argv[3], "1") == 0);
    else if (kind == "text") hr = settings.SetValue(name.c_str(), zy::ToU16(argv[3]).c_str());
  }
  if (hr == S_OK) return 0;
  std::printf("0x%08X\n", static_cast<unsigned>(hr));
  return 1;
}
