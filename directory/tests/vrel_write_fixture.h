// For the tests of the directory writes: what each procedure call received (the provider's call
// log of the testbed's database) and small readers of the testbed's rows.
#pragma once

#include <string>
#include <vector>

#include "directory/tests/vrel_fixture.h"

namespace zy::vreltest {

// The parameter lists ("@A,@B") the procedure received since the last ClearCalls, oldest first.
std::vector<std::string> Calls(const std::string& procedure);
// Starts the provider's call log (a table in the testbed's database) empty.
void ClearCalls();

// The first column of the first row of `sql` as text ("" for none or NULL).
std::string Scalar(const std::string& sql);

// Runs this test program again as another process, with the tests of `filter` and the variables
// `env` ("NAME=value") added to its environment (the machine root is inherited); its exit status,
// or -1 when it could not run or did not exit.
int RunChild(const std::string& filter, const std::vector<std::string>& env);

// Puts another definition in place of a testbed procedure for one test, and the testbed's back after.
class ProcedureSwap {
 public:
  ProcedureSwap(const std::string& name, const std::string& definition);
  ~ProcedureSwap();

 private:
  std::string name_, old_;
};

}  // namespace zy::vreltest
