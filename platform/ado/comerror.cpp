/*
 * Builds the client's exceptions, either from a server's native number or from a failed
 * conversion's result code.
 */
#include "platform/ado/comerror.h"

#include "platform/base/text.h"

namespace zy::ado {

// The base class is initialised first, so ToU8 reads the description before it is moved into the
// member.
ComError::ComError(HRESULT hr, std::u16string description, LONG nativeError)
    : std::runtime_error(zy::ToU8(description)), hr_(hr), description_(std::move(description)), native_(nativeError) {}

// Native number 1205 (0x04B5) becomes 0x8CCC04B5.
ComError ComError::Native(LONG nativeError, std::u16string description) {
  return ComError(ProviderError(nativeError), std::move(description), nativeError);
}

ComError ComError::Conversion(HRESULT hr) {
  if (hr == DB_E_DATAOVERFLOW)
    return ComError(hr, u"Conversion failed because the data value overflowed the data type used by the provider.");
  if (hr == DB_E_CANTCONVERTVALUE)
    return ComError(hr, u"Data value could not be converted for reasons other than sign mismatch or data overflow.");
  return ComError(hr, u"The value cannot be read as the field's type.");
}

}  // namespace zy::ado
