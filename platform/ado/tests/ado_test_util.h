// A temporary machine root with one embedded instance, databases built with SQLite itself,
// and small VARIANT helpers.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/ado/ado.h"

namespace zy::ado::test {

class Machine {
 public:
  Machine();  // sets ZY_MACHINE_ROOT; the instance folder is <root>/sql/QUORVELORVANE
  ~Machine();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path instance() const { return root_ / "sql" / "QUORVELORVANE"; }
  // Creates <instance>/<name>.sqlite and runs `script` on it with the SQLite library.
  void MakeDatabase(const std::string& name, const std::string& script);
  // A Windows-login connection text for a database of the instance.
  static std::u16string Text(const std::u16string& database);
  std::shared_ptr<Connection> Open(const std::u16string& database);

 private:
  std::filesystem::path root_;
};

// VARIANT helpers; the caller clears what it gets.
VARIANT Str(std::u16string_view s);
VARIANT I4(LONG v);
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
