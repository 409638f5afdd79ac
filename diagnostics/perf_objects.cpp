/*
 * Defines the counters of the nine objects as constant tables and holds the arithmetic that sizes
 * a process's block and changes its slots. ComputeLayout turns a table and the lengths of the
 * instance lists into slot offsets; perf_api.cpp maps the section by these sizes and hands
 * ApplySet and ApplyClear a pointer to the first word of one instance. A counter's kind decides
 * how many words it has and what a set or clear does to them, so ExtraWords, ApplySet and
 * ApplyClear must agree on each kind. Nothing is kept here: the caller supplies the memory and the
 * time.
 */
#include "diagnostics/perf_objects.h"

#include <atomic>

namespace qeperf {
namespace {

// Links are indices into the same table. SetIn stops at the first negative entry and follows links
// recursively without remembering where it has been, so links must never form a circle.
constexpr std::array<int8_t, 5> L() { return {-1, -1, -1, -1, -1}; }
constexpr std::array<int8_t, 5> L(int8_t a) { return {a, -1, -1, -1, -1}; }
constexpr std::array<int8_t, 5> L(int8_t a, int8_t b) { return {a, b, -1, -1, -1}; }

constexpr CounterDef kDiag[] = {
    {u"Service Uptime", 162, 163, 8, L(), 0, 0},
    {u"Logging Data Size", 164, 165, 0, L(), 0, 0},
};

// A set of counter 3 with 30 for one port averages 30 there, adds 30 to counter 4 and to counter
// 2, whose own link adds 30 to counter 1. The same instance is used all along, so linked counters
// need the same instance list.
constexpr CounterDef kIntegration[] = {
    {u"Incoming Calls Missing Info", 206, 207, 2, L(), 0, 0},
    {u"Port Idle Percent", 277, 278, 10, L(), 0, kPorts},
    {u"Port Usage Percent", 279, 280, 9, L(1), 0, kPorts},
    {u"Port Usage Duration Average", 281, 282, 3, L(4, 2), 0, kPorts},
    {u"Port Usage Duration", 283, 284, 1, L(), 0, kPorts},
    {u"Ports Idle Current", 287, 288, 7, L(), 0, 0},
    {u"Ports Idle Duration Average", 289, 290, 3, L(7), 0, 0},
    {u"Ports Idle Duration Max", 291, 292, 4, L(), 0, 0},
    {u"Ports Locked", 293, 294, 7, L(), 0, 0},
    {u"Ports Used Current", 295, 296, 7, L(), 0, 0},
};

constexpr CounterDef kMta[] = {
    {u"Total Messages Received", 544, 545, 2, L(), 0, 0},
    {u"Total Delivery Receipts", 546, 547, 2, L(), 0, 0},
    {u"Total Non-delivery Receipts", 548, 549, 2, L(), 0, 0},
    {u"Total Read Receipts", 550, 551, 2, L(), 0, 0},
    {u"Total Messages Delivered", 552, 553, 2, L(), 0, 0},
    {u"Total Retries", 554, 555, 2, L(), 0, 0},
    {u"Total Bad Mail Messages", 556, 557, 2, L(), 0, 0},
};

// A set of counter 2 with 1 raises it, counts one in counter 3 and adds 1 to counter 4. With
// 0xFFFFFFFF only counter 2 goes down: SetIn drops that value for other kinds, so the chain ends
// at counter 3.
constexpr CounterDef kTts[] = {
    {u"TTS Session Duration Average", 361, 362, 3, L(), 0, 0},
    {u"TTS Session Duration", 363, 364, 1, L(0), 0, 0},
    {u"TTS Sessions Current", 365, 366, 7, L(3), 0, 0},
    {u"TTS Sessions", 367, 368, 2, L(4), 0, 0},
    {u"TTS Sessions/sec", 369, 370, 6, L(), 0, 0},
};

// Counters 9 and 19 both link to 7, which therefore sums both directions: 60 incoming and 30
// outgoing add 90. Counter 6 is linked from nowhere and needs its own set.
constexpr CounterDef kVoice[] = {
    {u"Delay Opening Greeting", 383, 384, 0, L(), -3, 0},
    {u"Delay Subscriber Logon", 385, 386, 0, L(), -3, 0},
    {u"Delay Subscriber Message Access", 387, 388, 0, L(), -3, 0},
    {u"Delay Subscriber Record Message", 389, 390, 0, L(), -3, 0},
    {u"Delay Subscriber Delete Message", 391, 392, 0, L(), -3, 0},
    {u"Delay Get Header", 443, 444, 0, L(), -3, 0},
    {u"Calls", 202, 203, 2, L(), 0, 0},
    {u"Call Duration", 204, 205, 1, L(), 0, 0},
    {u"Incoming Calls Duration Average", 208, 209, 3, L(), 0, 0},
    {u"Incoming Calls Duration", 210, 211, 1, L(8, 7), 0, 0},
    {u"Incoming Calls - External Current", 212, 213, 7, L(11), 0, 0},
    {u"Incoming Calls - External", 214, 215, 2, L(), 0, 0},
    {u"Incoming Calls - External CFNA Current", 216, 217, 7, L(13), 0, 0},
    {u"Incoming Calls - External CFNA", 218, 219, 2, L(), 0, 0},
    {u"Incoming Calls - External CFB Current", 220, 221, 7, L(15), 0, 0},
    {u"Incoming Calls - External CFB", 222, 223, 2, L(), 0, 0},
    {u"Incoming Calls - External Direct Current", 224, 225, 7, L(17), 0, 0},
    {u"Incoming Calls - External Direct", 226, 227, 2, L(), 0, 0},
    {u"Outgoing Calls Duration Average", 232, 233, 3, L(), 0, 0},
    {u"Outgoing Calls Duration", 234, 235, 1, L(18, 7), 0, 0},
    {u"MWI Requests Failed", 253, 254, 2, L(), 0, 0},
    {u"MWI Requests", 255, 256, 2, L(), 0, 0},
    {u"MWI Request Duration Average", 257, 258, 3, L(), -3, 0},
    {u"MWI Request Duration", 259, 260, 1, L(22), -3, 0},
    {u"Notifications Failed", 261, 262, 2, L(), 0, 0},
    {u"Notifications", 263, 264, 2, L(), 0, 0},
    {u"Notification Duration Average", 265, 266, 3, L(), -3, 0},
    {u"Notification Duration", 267, 268, 1, L(26), -3, 0},
    {u"Pager Notifications Failed", 269, 270, 2, L(), 0, 0},
    {u"Pager Notifications", 271, 272, 2, L(), 0, 0},
    {u"Pager Notification Duration Average", 273, 274, 3, L(), -3, 0},
    {u"Pager Notification Duration", 275, 276, 1, L(30), -3, 0},
};

// One set of counter 6 or 9 stores the latest value and also feeds its maximum and its average.
constexpr CounterDef kStreamServer[] = {
    {u"HTTP GET Requests", 445, 446, 2, L(), 0, 0},
    {u"HTTP POST Requests", 447, 448, 2, L(), 0, 0},
    {u"Failed HTTP GET Requests", 449, 450, 2, L(), 0, 0},
    {u"Failed HTTP POST Requests", 451, 452, 2, L(), 0, 0},
    {u"Failed Authentication", 455, 456, 2, L(), 0, 0},
    {u"Unexpected Requests", 457, 458, 2, L(), 0, 0},
    {u"Requests in queue", 459, 460, 0, L(7, 8), 0, 0},
    {u"Max Requests in queue", 461, 462, 4, L(), 0, 0},
    {u"Average Requests in queue", 463, 464, 3, L(), 0, 0},
    {u"Time in queue", 465, 466, 0, L(11, 10), 0, 0},
    {u"Max time in queue", 467, 468, 4, L(), 0, 0},
    {u"Average time in queue", 469, 470, 3, L(), 0, 0},
};

// Kind 1 adds the value given, so one event must be set with 1; kind 2, used in other tables,
// counts one whatever the value.
constexpr CounterDef kKelp[] = {
    {u"Messages in ZyMal retry queue", 473, 474, 0, L(), 0, 0},
    {u"Messages submitted - ZyMal", 475, 476, 1, L(), 0, 0},
    {u"Message submit failures - ZyMal", 477, 478, 1, L(), 0, 0},
    {u"HTTP stream underflow errors - ZyMal", 479, 480, 1, L(), 0, 0},
    {u"HTTP stream Posts - ZyMal", 540, 541, 1, L(), 0, 0},
    {u"HTTP stream Gets - ZyMal", 542, 543, 1, L(), 0, 0},
};

constexpr CounterDef kImap[] = {
    {u"Total Connections", 482, 487, 1, L(), 0, 0},
    {u"Open Connections", 483, 488, 7, L(), 0, 0},
    {u"Connection Duration", 484, 489, 0, L(), 0, 0},
    {u"Open TLS Connections", 518, 529, 7, L(), 0, 0},
    {u"Read Messages", 485, 490, 2, L(5), 0, 0},
    {u"Messages per hour", 486, 491, 11, L(), 60000, 0},
    {u"Total LOGIN Requests", 520, 531, 1, L(), 0, 0},
    {u"Total Failed LOGIN Requests", 506, 507, 1, L(), 0, 0},
    {u"Total LOGOUT Requests", 521, 532, 1, L(), 0, 0},
    {u"Total STARTTLS Requests", 522, 533, 1, L(), 0, 0},
    {u"Total EXAMINE Requests", 523, 534, 1, L(), 0, 0},
    {u"Total STATUS Requests", 524, 535, 1, L(), 0, 0},
    {u"Total FETCH Requests", 525, 536, 1, L(), 0, 0},
    {u"Total NOOP Requests", 526, 537, 1, L(), 0, 0},
    {u"Total IMAP TLS Failures", 527, 538, 1, L(), 0, 0},
    {u"Total IMAP Failures", 528, 539, 1, L(), 0, 0},
    {u"Average Response Time", 508, 509, 3, L(), 0, 0},
    {u"Average IMAP Commands", 510, 511, 11, L(), 1000, 0},
    {u"Total Unsolicated Notify Respones", 558, 559, 1, L(), 0, 0},
    {u"Unsolicated Notify Duration", 560, 561, 0, L(), 0, 0},
    {u"Message Per Fetch", 562, 563, 0, L(), 0, 0},
};

constexpr CounterDef kTransferRules[] = {
    {u"Destinations Tried", 492, 493, 1, L(), 0, 0},
    {u"Rules Evaluated", 494, 495, 1, L(), 0, 0},
    {u"PCTR Calls", 512, 513, 1, L(), 0, 0},
    {u"Subscriber Reached", 496, 497, 1, L(), 0, 0},
    {u"Transfer Failed", 500, 501, 1, L(), 0, 0},
    {u"Voicemail Reached", 502, 503, 1, L(), 0, 0},
    {u"Applicable Rule Found", 504, 505, 1, L(), 0, 0},
};

// The count comes from the array itself, so a row added to a table is counted without further
// change.
#define QE_OBJECT(service, word, nameId, helpId, table) \
  { service, word, nameId, helpId, table, static_cast<uint32_t>(std::size(table)) }

// The position is the object number callers pass, such as the 3 in SetDwordCounter for kTts;
// reordering would redirect their updates. The service text also forms the names of the section
// and its mutex.
constexpr ObjectDef kObjects[kObjectCount] = {
    QE_OBJECT(u"WyDiagPerf", u"Diag", 144, 145, kDiag),
    QE_OBJECT(u"WyIntegrationPerf", u"Integration", 150, 151, kIntegration),
    QE_OBJECT(u"WyOrvaneMTAPerf", u"OrvaneMTA", 437, 438, kMta),
    QE_OBJECT(u"WyTTSPerf", u"TTS", 156, 157, kTts),
    QE_OBJECT(u"WyVoicePerf", u"Voice", 158, 159, kVoice),
    QE_OBJECT(u"WyStreamServerPerf", u"StreamServer", 453, 454, kStreamServer),
    QE_OBJECT(u"WyKELPPerf", u"KELP", 471, 472, kKelp),
    QE_OBJECT(u"WyIMAPServerPerf", u"IMAPServer", 244, 481, kImap),
    QE_OBJECT(u"WyTRANSFERRulesPerf", u"TransferRules", 498, 499, kTransferRules),
};

// Words in shared memory are read and written one at a time (the collector reads while a process
// writes); a read-modify-write is not atomic, as the counters promise no more.
inline uint32_t Get(const uint32_t* w) { return std::atomic_ref<const uint32_t>(*w).load(std::memory_order_relaxed); }
// Relaxed stores give no order between words: a reader may meet a new sum beside an old average.
inline void Put(uint32_t* w, uint32_t v) { std::atomic_ref<uint32_t>(*w).store(v, std::memory_order_relaxed); }

}  // namespace

// No range check here; callers compare the index with kObjectCount first.
const ObjectDef& Object(uint32_t index) { return kObjects[index]; }

uint32_t ExtraWords(uint8_t kind) {
  switch (kind) {
    case 3:
    case 6: return 2;
    case 9:
    case 10:
    case 11: return 1;
    default: return 0;
  }
}

// With 4 names in the ports list, kIntegration has 22 counter instances in 40 slots, giving a
// block of 72 + 160 = 232 bytes and a mapping of 16 + 20 * 232 = 4656.
Layout ComputeLayout(const ObjectDef& object, const std::array<uint32_t, 3>& listCounts) {
  Layout layout;
  layout.counters.reserve(object.counterCount);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < object.counterCount; ++i) {
    const CounterDef& def = object.counters[i];
    CounterLayout c{};
    // An empty list still gives one instance. A changed list length changes slotCount, which makes
    // MapSection leave an existing section for an alternate one.
    c.instances = def.instanceType != kNoInstances && listCounts[def.instanceType] > 0 ? listCounts[def.instanceType] : 1;
    c.extra = ExtraWords(def.kind);
    c.offset = offset;
    offset += (c.extra + 1) * c.instances;
    layout.counterInstances += c.instances;
    layout.counters.push_back(c);
  }
  layout.slotCount = offset;
  layout.blockSize = 72 + 4 * layout.slotCount;
  layout.mappingSize = 16 + 20 * layout.blockSize;
  return layout;
}

void ApplySet(uint8_t kind, uint32_t* w, uint32_t v, uint32_t now) {
  switch (kind) {
    case 0:
    case 8: Put(w, v); break;
    case 1:
    case 9:
    case 10: Put(w, Get(w) + v); break;
    case 2:
    case 11: Put(w, Get(w) + 1); break;
    // Word 1 is the sum and word 2 the number of samples: 10, 20 and 40 leave 70 and 3, and word 0
    // shows 23.
    case 3: {
      const uint32_t sum = Get(w + 1) + v;
      const uint32_t count = Get(w + 2) + 1;
      Put(w + 1, sum);
      Put(w + 2, count);
      // The count can wrap to 0; the old average then stays instead of a division by zero.
      if (count != 0) Put(w, sum / count);
      break;
    }
    case 4:
      if (v > Get(w)) Put(w, v);
      break;
    case 5:
      if (v < Get(w)) Put(w, v);
      break;
    case 6: {
      // 64 bits keep s + 60 from wrapping.
      const uint64_t s = Get(w + 1), t = now;
      if (s <= t && t < s + 60) {
        Put(w + 2, Get(w + 2) + v);
      } else {
        // Word 0 shows the last finished window. With a start at 1000 and a count of 30, a set at
        // 1065 publishes 30, but one at 1121 publishes 0 because the window is too old; so does a
        // clock set back before the start.
        Put(w, s <= t && t <= s + 120 ? Get(w + 2) : 0);
        Put(w + 2, v);
        Put(w + 1, now);
      }
      break;
    }
    case 7:
      if (v == 0xFFFFFFFFu) {
        // Stops at zero, so a surplus decrement does not wrap.
        if (const uint32_t c = Get(w); c != 0) Put(w, c - 1);
      } else {
        // The size of the value does not matter: 0 or 5 also raises by one.
        Put(w, Get(w) + 1);
      }
      break;
    default: break;
  }
}

void ApplyClear(uint8_t kind, uint32_t* w, uint32_t now) {
  if (kind > 11) return;
  const uint32_t words = 1 + ExtraWords(kind);
  // Zeroing comes first, as the start values below would otherwise be wiped.
  for (uint32_t i = 0; i < words; ++i) Put(w + i, 0);
  switch (kind) {
    // A minimum must start at the top; from 0 no set could lower it.
    case 5: Put(w, 0xFFFFFFFFu); break;
    case 6:
    case 9:
    case 10:
    // Kind 6 starts its window here; for 9 to 11 this is the time of the clear, which sets leave
    // alone.
    case 11: Put(w + 1, now); break;
    case 8: Put(w, now); break;
    default: break;
  }
}

}  // namespace qeperf
