/*
 * Turns a module name, a message number and insertion strings into text by way of the cached
 * module, giving empty text when the cache returns no module.
 */
#include "diagnostics/logger/logger_messages.h"

namespace qelog {

std::u16string MessageCache::Format(const std::u16string& module, unsigned long id,
                                    const std::vector<std::u16string>& args) {
  CQeMessageModule* m = modules_.GetModule(CQeString(module.c_str(), static_cast<UINT>(module.size())));
  if (m == nullptr) return {};
  CQeString text = m->FormatMessage(static_cast<DWORD>(id), args, FALSE);
  return std::u16string(text.GetSafeText(), static_cast<size_t>(text.GetLength()));
}

}  // namespace qelog
