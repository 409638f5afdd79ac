// The engine's cache of message modules, for rendering lines and resource messages. A name with a
// dot is a message file, any other name an event source whose message files the registry names.
// A module is looked up once per name, whether or not it could be loaded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qelog {

class MessageCache {
 public:
  MessageCache();
  ~MessageCache();

  // The text of message `id` of module `module` with the insertion strings (%1 is the first); empty
  // when the module or its message cannot be had.
  std::u16string Format(const std::u16string& module, unsigned long id, const std::vector<std::u16string>& args);

 private:
  struct Module;

  std::mutex lock_;  // two viewers may add modules at once
  std::map<std::u16string, std::unique_ptr<Module>> modules_;
};

}  // namespace qelog
