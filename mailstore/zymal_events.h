// The layer's Application events and performance counters, in one table: the event types and the
// categories they go with, the ids of the source "QuorvelOrvane_ZyMalKelp" (whose texts are in
// ZyMalKelp.msg, one for every id below), and the counters of its performance object.
#pragma once

#include <array>

#include "platform/base/wintypes.h"

namespace zy::mal {

// Event types, and the category each goes with (the catalogue names the categories).
inline constexpr LONG kEventError = 1, kEventWarning = 2, kEventInformation = 4;
inline constexpr LONG kCategoryError = 5, kCategoryWarning = 6, kCategoryInformation = 7;

// Event ids.
inline constexpr LONG kEventSettingEmpty = 1000;          // a setting without a value
inline constexpr LONG kEventSettingMissing = 1001;        // a setting that does not exist
inline constexpr LONG kEventSettingUnreadable = 1002;     // a setting that could not be read
inline constexpr LONG kEventFolderNotCreated = 1003;      // a folder of the mail root
inline constexpr LONG kEventServerUnreachable = 1004;     // queued: the SMTP server could not be reached
inline constexpr LONG kEventMailboxFull = 1005;           // queued: the recipient's mailbox is full
inline constexpr LONG kEventDeliveredAgain = 1006;        // a server alerted on takes messages again
inline constexpr LONG kEventRetryComFailed = 1007;        // the retry thread could not start COM
inline constexpr LONG kEventRetryMutexFailed = 1008;      // the retry thread's system-wide mutex
inline constexpr LONG kEventRetryNotStarted = 1009;       // the retry thread could not be started
inline constexpr LONG kEventDiskAboveThreshold = 1010;    // writes refused on a full disk

// Every id the catalogue must hold a text for: the categories and the events.
inline constexpr std::array<LONG, 14> kCatalogueIds = {
    kCategoryError,           kCategoryWarning,         kCategoryInformation,   kEventSettingEmpty,
    kEventSettingMissing,     kEventSettingUnreadable,  kEventFolderNotCreated, kEventServerUnreachable,
    kEventMailboxFull,        kEventDeliveredAgain,     kEventRetryComFailed,   kEventRetryMutexFailed,
    kEventRetryNotStarted,    kEventDiskAboveThreshold,
};

// The performance object of the layer, its one instance, and its counters: the queue length is set,
// the others are raised by 1.
inline constexpr DWORD kPerfObject = 6;
inline constexpr DWORD kPerfInstance = 0;
inline constexpr DWORD kCounterRetryQueueLength = 0;  // "Messages in ZyMal retry queue"
inline constexpr DWORD kCounterSubmitted = 1;         // "Messages submitted - ZyMal"
inline constexpr DWORD kCounterSubmitFailed = 2;      // "Message submit failures - ZyMal"
inline constexpr DWORD kCounterHttpUnderflow = 3;     // "HTTP stream underflow errors - ZyMal"
inline constexpr DWORD kCounterHttpPosts = 4;         // "HTTP stream Posts - ZyMal"
inline constexpr DWORD kCounterHttpGets = 5;          // "HTTP stream Gets - ZyMal"

}  // namespace zy::mal
