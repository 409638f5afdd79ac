// Inside the registry: what the Reg* calls, the notification watcher and the hive files share.
#pragma once

#include <memory>
#include <string>

#include "platform/os/registry.h"
#include "platform/os/internal/registry_store.h"

namespace zy {

// The store and key id behind a handle (an open key or a predefined root).
DWORD ResolveKey(HKEY key, std::shared_ptr<RegStore>& store, int64_t& id);

// Signals the change notifications asked on a key handle that is being closed.
void SignalWatchesOf(HKEY key);

// True for the names by which this machine is reached locally ("", ".", "localhost", its own name, "\\name").
bool IsLocalMachineName(std::u16string_view name);

}  // namespace zy
