// Making finished files durable. The Jet engine writes its pages with plain writes and never syncs;
// a backup counts as made only once its files and their folder entries are on the disk, so the run
// syncs each database file after closing it, then the folders that name it, before anything that
// relies on the backup (the deletion of older backups) happens.
#pragma once

#include <functional>
#include <string>

namespace zy::mainrun::DiskSync {

// fsync of a closed file, then of its folder. Failure throws RunFailure with the system's text.
void SyncFileAndFolder(const std::string& path);
// fsync of one folder (its entries: a file or folder made in it).
void SyncFolder(const std::string& folder);

// Tests watch the order of the syncs: called with each path just synced.
void SetObserverForTesting(std::function<void(const std::string&)> observer);

}  // namespace zy::mainrun::DiskSync
