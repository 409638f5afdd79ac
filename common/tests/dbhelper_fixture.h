// For the tests of CZyDbHelper: one small simulated server per test process, made on first use and
// set as the machine root; registry values of the server's key set for one test and put back after
// it; and values read with SQLite itself, to check what the client reads.
#pragma once

#include <optional>
#include <string>

#include "platform/base/wintypes.h"
#include "testbed/temp_server.h"

namespace zy::dbtest {

const testbed::TempServer& Server();

// Sets a string value of the server's key (NULL deletes it) and puts the old one back on destruction.
class ProductValue {
 public:
  ProductValue(const WCHAR* name, const WCHAR* value);
  ProductValue(const ProductValue&) = delete;
  ProductValue& operator=(const ProductValue&) = delete;
  ~ProductValue();

 private:
  std::u16string name_;
  std::optional<std::u16string> old_;
};

// The first column of the first row of `sql` on the directory database, as text; nullopt for no row
// or NULL.
std::optional<std::string> ReadOne(const std::string& sql);

// Adds a database login to the server's instance.
void AddLogin(const std::u16string& user, const std::u16string& password);

}  // namespace zy::dbtest
