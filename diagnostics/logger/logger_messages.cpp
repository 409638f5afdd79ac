#include "diagnostics/logger/logger_messages.h"

namespace qelog {

// A looked-up module. Message catalogues are read by the foundation's message module; until a
// process has one, no module loads and every message renders in its unformatted form.
struct MessageCache::Module {};

MessageCache::MessageCache() = default;
MessageCache::~MessageCache() = default;

std::u16string MessageCache::Format(const std::u16string& module, unsigned long /*id*/,
                                    const std::vector<std::u16string>& /*args*/) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& entry = modules_[module];
  if (!entry) entry = std::make_unique<Module>();
  return {};
}

}  // namespace qelog
