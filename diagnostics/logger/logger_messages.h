// The engine's cache of message modules, for rendering lines and resource messages. A name with a
// dot is a message file beside the logger, any other name an event source whose message files the
// registry names (the foundation's message modules, common/qemessagemodule.h).
#pragma once

#include <string>
#include <vector>

#include "common/qemessagemodule.h"

namespace qelog {

class MessageCache {
 public:
  // The text of message `id` of module `module` with the insertion strings (%1 is the first); empty
  // when the module or its message cannot be had.
  std::u16string Format(const std::u16string& module, unsigned long id, const std::vector<std::u16string>& args);

 private:
  CQeMessageModuleCache modules_;  // serialises two viewers that add modules at once
};

}  // namespace qelog
