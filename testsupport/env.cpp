/*
 * Sets or removes an environment variable for the life of an object; construction and destruction
 * share one helper, where nullopt means removal.
 */
#include "testsupport/env.h"

#include <stdlib.h>
#include <time.h>

#include <stdexcept>

namespace zy::testsupport {
namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
  // localtime_r need not reread TZ by itself, so the C library's zone is refreshed here, on
  // restoring too.
  if (name == "TZ") tzset();
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before Put, as setenv may invalidate getenv's pointer. An unset variable leaves old_
  // empty, so the destructor removes it.
  if (const char* v = getenv(name_.c_str())) old_ = v;
  Put(name_, value);
}

ScopedEnv::~ScopedEnv() { Put(name_, old_); }

std::filesystem::path BuildDir() {
  const char* build = getenv("ZY_BUILD_DIR");
  if (build == nullptr || *build == '\0')
    throw std::runtime_error(
        "ZY_BUILD_DIR is not set: it names the build tree the tests run from (CTest sets it; by hand, "
        "ZY_BUILD_DIR=<tree> <tree>/tests/<program>)");
  return build;
}

}  // namespace zy::testsupport
