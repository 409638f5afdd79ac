// The error the client raises: an HRESULT with the provider's description, the counterpart of the
// COM error exception. Every call of the client that fails throws it; the connection's Errors
// collection holds the provider's entries for the same failure.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/base/api.h"
#include "platform/ado/adodef.h"

namespace zy::ado {

// One entry of the Errors collection.
struct ZY_PLATFORM_API Error {
  HRESULT Number = 0;       // E_FAIL for an error the server reports with a native number
  LONG NativeError = 0;     // the server's own number
  std::u16string Description;
  std::u16string Source;
  std::u16string SQLState;
};

class ZY_PLATFORM_API ComError : public std::runtime_error {
 public:
  ComError(HRESULT hr, std::u16string description, LONG nativeError = 0);
  HRESULT Error() const { return hr_; }
  const std::u16string& Description() const { return description_; }
  LONG NativeError() const { return native_; }

  // A server error with its native number: raised as kProviderErrorBase | native.
  static ComError Native(LONG nativeError, std::u16string description);
  // A value that cannot be read as its field's type (DB_E_DATAOVERFLOW, DB_E_CANTCONVERTVALUE).
  static ComError Conversion(HRESULT hr);

 private:
  HRESULT hr_;
  std::u16string description_;
  LONG native_;
};

}  // namespace zy::ado
