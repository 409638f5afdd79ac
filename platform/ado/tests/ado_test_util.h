// A temporary machine root with one embedded instance, databases built with SQLite itself,
// and small VARIANT helpers.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/ado/ado.h"
#include "testsupport/env.h"
#include "testsupport/platform_exception_names.h"
#include "testsupport/temp_dir.h"

namespace zy::ado::test {

class Machine {
 public:
  Machine();  // sets ZY_MACHINE_ROOT for its life; the instance folder is <root>/sql/QUORVELORVANE
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path instance() const { return root_ / "sql" / "QUORVELORVANE"; }
  // Creates <instance>/<name>.sqlite and runs `script` on it with the SQLite library.
  void MakeDatabase(const std::string& name, const std::string& script);
  // A Windows-login connection text for a database of the instance.
  static std::u16string Text(const std::u16string& database);
  std::shared_ptr<Connection> Open(const std::u16string& database);

 private:
  zy::testsupport::TempDir dir_{"zy_ado_test"};
  std::filesystem::path root_{dir_.path()};
  zy::testsupport::ScopedEnv env_{"ZY_MACHINE_ROOT", dir_.path()};
};

// VARIANT helpers; the caller clears what it gets.
VARIANT Str(std::u16string_view s);
VARIANT I4(LONG v);
VARIANT R8(double v);
VARIANT Null();
std::u16string AsText(const VARIANT& v);

// The HRESULT and native number a call throws; {0, 0} when it does not.
struct Thrown {
  HRESULT hr = 0;
  LONG native = 0;
  std::u16string description;
};
Thrown Catch(const std::function<void()>& f);

}  // namespace zy::ado::test
