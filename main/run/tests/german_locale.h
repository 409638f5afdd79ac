// Test helper: the German locale (a comma as the decimal point, German month names), built once per
// process with localedef into a temporary folder, since a build machine may hold no locale but C.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "main/run/tests/spawn_capture.h"

namespace zy::mainrun::testing {

inline constexpr const char* kGermanLocale = "de_DE.UTF-8";

// Sets the process's whole locale to German, as QApplication does for a German user. False when the
// locale cannot be built (the locales package is missing).
inline bool UseGermanLocale() {
  static std::string dir;
  static const bool built = [] {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zy_locale.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return false;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    const Spawned r = Spawn({"localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/" + kGermanLocale});
    if (!std::filesystem::exists(dir + "/" + kGermanLocale)) return false;
    (void)r;  // localedef warns about the source's own nits and still writes the locale
    setenv("LOCPATH", dir.c_str(), 1);
    return true;
  }();
  return built && std::setlocale(LC_ALL, kGermanLocale) != nullptr;
}

// Back to the "C" locale a test process starts in.
inline void UseCLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace zy::mainrun::testing
