// For the tests of the directory writes: what each procedure call received (the provider's call
// log of the testbed's database) and small readers of the testbed's rows.
#pragma once

#include <string>
#include <vector>

#include "directory/tests/vrel_fixture.h"

namespace zy::vreltest {

// The parameter lists ("@A,@B") the procedure received since the last ClearCalls, oldest first.
std::vector<std::string> Calls(const std::string& procedure);
void ClearCalls();

// The first column of the first row of `sql` as text ("" for none or NULL).
std::string Scalar(const std::string& sql);

}  // namespace zy::vreltest
