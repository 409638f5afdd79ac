#include "platform/ado/comerror.h"

#include "platform/base/text.h"

namespace zy::ado {

ComError::ComError(HRESULT hr, std::u16string description, LONG nativeError)
    : std::runtime_error(zy::ToU8(description)), hr_(hr), description_(std::move(description)), native_(nativeError) {}

ComError ComError::Native(LONG nativeError, std::u16string description) {
  return ComError(ProviderError(nativeError), std::move(description), nativeError);
}

}  // namespace zy::ado
