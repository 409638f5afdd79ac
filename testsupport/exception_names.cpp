#include "testsupport/exception_names.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace zy::testsupport {
namespace {

struct Describers {
  std::mutex mu;
  std::vector<ExceptionDescriber> list;  // guarded by mu
};

Describers& Registered() {
  static Describers d;  // made before the first registration, whatever the order of the statics
  return d;
}

// The readable name of the exception being handled.
std::string CurrentTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "an exception of unknown type";
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

bool AddExceptionDescriber(ExceptionDescriber describe) {
  Describers& d = Registered();
  std::lock_guard<std::mutex> lock(d.mu);
  d.list.push_back(std::move(describe));
  return true;
}

std::string DescribeException(const std::exception_ptr& e) {
  if (!e) return "no exception";
  {
    Describers& d = Registered();
    std::lock_guard<std::mutex> lock(d.mu);
    for (const ExceptionDescriber& describe : d.list)
      if (std::optional<std::string> text = describe(e)) return *text;
  }
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return CurrentTypeName() + ": " + x.what();
  } catch (...) {
    return CurrentTypeName();
  }
}

std::optional<std::string> ExceptionLine(const std::string& failure, const std::exception_ptr& e) {
  // GoogleTest's own texts for an exception that left a test body, a fixture's SetUp or TearDown.
  const bool reported = failure.rfind("Unknown C++ exception thrown in ", 0) == 0 ||
                        failure.rfind("C++ exception with description ", 0) == 0;
  if (!reported || !e) return std::nullopt;
  return "The exception was " + DescribeException(e);
}

}  // namespace zy::testsupport
