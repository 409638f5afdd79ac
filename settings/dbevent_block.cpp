/*
 * Converts a change-event block between its member fields and a flat little-endian image: a fixed
 * header, then six variable-length parts packed back to back. Serialize measures the parts,
 * records their offsets in the header and leaves the image in m_data and m_length; Deserialize
 * checks a received image and fills the fields from it. Both rely on the same layout constants and
 * the same part order, so a change to one needs the matching change in the other. BuildFrameHeader
 * makes the separate prefix that carries the image length on the stream, and the two name
 * functions turn event and control numbers into text.
 */
#include "settings/dbevent_block.h"

#include <cstring>

#include "settings/chw_trace.h"

namespace {

// Low byte first, whatever the host's byte order; bits above the low 16 are dropped, so 0x12345 is
// stored as 45 23.
void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
uint32_t Get16(const unsigned char* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Get32(const unsigned char* p) { return Get16(p) | (Get16(p + 2) << 16); }

// Image header layout.
constexpr unsigned kEventId = 0, kTag = 4, kEventType = 48, kControl = 52, kParameter = 56, kZero = 60;
// Six 16-bit part offsets fill bytes 64 to 75, directly followed by the 16-bit total at 76.
constexpr unsigned kOffsets = 64, kTotal = 76;
constexpr unsigned kParts = 6;

constexpr char kSerialize[] = "CDbEventBlock::Serialize";

}  // namespace

// The length counts the image alone, without this header. A length of 300 (0x012C) gives 2C 01 00
// 00 00 00 01 00, and ReceiveMsg rebuilds it from the first four bytes.
void BuildFrameHeader(uint32_t length, unsigned char header[kDbEventFrameHeaderSize]) {
  std::memset(header, 0, kDbEventFrameHeaderSize);
  Put32(header, length);
  Put16(header + 6, 1);
}

// m_length and m_lastHeader are set here because Clear leaves both alone: clearing the fields does
// not discard an image already built.
CDbEventBlock::CDbEventBlock() {
  m_length = 0;
  std::memset(m_lastHeader, 0, sizeof m_lastHeader);
  Clear();
}

void CDbEventBlock::Clear() {
  m_eventId = 0;
  std::memset(m_tag, 0, sizeof m_tag);
  m_eventType = static_cast<OrvaneDynDb::eDbEvent>(0);
  m_control = DBEVENT_CONTROL_MESSAGE;
  m_parameter = 0;
  std::memset(m_text1, 0, sizeof m_text1);
  std::memset(m_text2, 0, sizeof m_text2);
  std::memset(m_text3, 0, sizeof m_text3);
  std::memset(m_data1, 0, sizeof m_data1);
  std::memset(m_clientName, 0, sizeof m_clientName);
  std::memset(m_data2, 0, sizeof m_data2);
  m_data1Length = 0;
  m_data2Length = 0;
}

// An image over the size limit, or a data length over 256, returns E_INVALIDARG before m_data,
// m_length or m_lastHeader is touched, so the previous image survives.
HRESULT CDbEventBlock::Serialize() {
  struct Part {
    const void* bytes;
    uint32_t length;
  };
  // This order is the wire order, and Deserialize takes the parts by the same index. strnlen stops
  // at the field's capacity, so a text without a terminator is cut there.
  const Part parts[kParts] = {
      {m_text1, static_cast<uint32_t>(strnlen(m_text1, 32))},
      {m_text2, static_cast<uint32_t>(strnlen(m_text2, 40))},
      {m_text3, static_cast<uint32_t>(strnlen(m_text3, 256))},
      {m_data1, m_data1Length},
      {m_data2, m_data2Length},
      {m_clientName, static_cast<uint32_t>(strnlen(m_clientName, 32))},
  };
  // Summed in 64 bits: a data length set far beyond its field must not wrap into a small total.
  uint64_t sum = kDbEventImageHeaderSize;
  for (const Part& p : parts) sum += p.length;
  if (sum > kDbEventMaxImage || m_data1Length > 256 || m_data2Length > 256) {
    chw::Leave(chw::kTraceEntry, kSerialize, E_INVALIDARG);
    return E_INVALIDARG;
  }
  const uint32_t total = static_cast<uint32_t>(sum);

  unsigned char header[kDbEventImageHeaderSize] = {};
  Put32(header + kEventId, m_eventId);
  // The tag travels as a fixed 40 bytes without a terminator; Deserialize adds its own.
  std::memcpy(header + kTag, m_tag, 40);
  Put32(header + kEventType, static_cast<uint32_t>(m_eventType));
  Put32(header + kControl, static_cast<uint32_t>(m_control));
  Put32(header + kParameter, static_cast<uint32_t>(m_parameter));
  header[kZero] = 0;
  Put16(header + kTotal, total);

  uint32_t running = kDbEventImageHeaderSize;
  for (unsigned i = 0; i < kParts; ++i) {
    // An empty part still gets an offset, equal to the next part's. With only a 3-byte m_text1,
    // offset 0 is the header size and the other five are that plus 3.
    Put16(header + kOffsets + 2 * i, running);
    if (running + parts[i].length > total) {
      CHW_LINE(chw::kTraceError, u"ERROR Message Overflow : %s (%d)");
      chw::Leave(chw::kTraceEntry, kSerialize, E_FAIL);
      return E_FAIL;
    }
    std::memcpy(m_data + running, parts[i].bytes, parts[i].length);
    running += parts[i].length;
  }
  // Copied last, since the loop above was still filling in the offsets.
  std::memcpy(m_data, header, sizeof header);
  m_length = running;
  std::memcpy(m_lastHeader, header, sizeof header);
  if (running != total) {
    CHW_LINE(chw::kTraceError, u"ERROR buffer length mismatch : %s (%d)");
    chw::Leave(chw::kTraceEntry, kSerialize, E_FAIL);
    return E_FAIL;
  }
  return S_OK;
}

// On false the decoded fields are unchanged, though m_lastHeader already holds the rejected header
// if the data was long enough to have one.
bool CDbEventBlock::Deserialize(const void* data, unsigned length) {
  if (data == nullptr || length < kDbEventImageHeaderSize) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::memcpy(m_lastHeader, bytes, kDbEventImageHeaderSize);
  const uint32_t total = Get16(bytes + kTotal);
  // Bytes beyond the stated total are accepted: with a total of 180 and 200 bytes received, the
  // extra 20 fall to the client name.
  if (total > length || total < kDbEventImageHeaderSize) return false;

  // Every part must lie between the image header and the bytes received, in wire order.
  uint32_t bounds[kParts + 1];
  for (unsigned i = 0; i < kParts; ++i) bounds[i] = Get16(bytes + kOffsets + 2 * i);
  bounds[kParts] = length;  // the client name runs to the end of what arrived
  if (length > kDbEventImageHeaderSize) {
    if (bounds[0] < kDbEventImageHeaderSize) return false;
    for (unsigned i = 0; i < kParts; ++i) {
      // Offsets that never decrease and end at length keep each part inside the data and stop the
      // subtraction in take from wrapping. Offsets 300, 310, 305 are refused at the second pair.
      if (bounds[i] > bounds[i + 1]) return false;
    }
  }

  m_eventId = Get32(bytes + kEventId);
  std::memcpy(m_tag, bytes + kTag, 40);
  m_tag[40] = '\0';
  m_eventType = static_cast<OrvaneDynDb::eDbEvent>(Get32(bytes + kEventType));
  m_control = static_cast<int32_t>(Get32(bytes + kControl));
  m_parameter = static_cast<int32_t>(Get32(bytes + kParameter));
  // A header-only image has no parts, so its offsets go unchecked and the text and data fields
  // keep their earlier values.
  if (length == kDbEventImageHeaderSize) return true;

  // Cuts an overlong part instead of refusing it: bounds 300 and 350 with capacity 32 copy 32
  // bytes and put the zero at index 32. The field therefore needs one byte more than its capacity.
  auto take = [&](unsigned index, void* field, uint32_t capacity) {
    uint32_t n = bounds[index + 1] - bounds[index];
    if (n > capacity) n = capacity;
    std::memcpy(field, bytes + bounds[index], n);
    static_cast<unsigned char*>(field)[n] = 0;
    return n;
  };
  take(0, m_text1, 32);
  take(1, m_text2, 40);
  take(2, m_text3, 256);
  m_data1Length = take(3, m_data1, 256);
  m_data2Length = take(4, m_data2, 256);
  take(5, m_clientName, 32);
  return true;
}

// Takes a plain number so that a value straight from the wire can be named; one without a case,
// such as 5 or 113, gives the UNKNOWN text, never null. The strings are literals and must not be
// freed.
const char16_t* DbEventName(int32_t eventType) {
  switch (eventType) {
    case 1: return u"eDbEvent_Connection_Start";
    case 2: return u"eDbEvent_Connection_Stop";
    case 3: return u"eDbEvent_Connection_Shutdown";
    case 4: return u"eDbEvent_Connection_Reset";
    case 99: return u"eDbEvent_Connection_LAST";
    case 100: return u"eDbEvent_TableModify_User";
    case 101: return u"eDbEvent_TableModify_Mediaswitch";
    case 102: return u"eDbEvent_TableModify_Mediaportgroup";
    case 103: return u"eDbEvent_TableModify_Mediaport";
    case 104: return u"eDbEvent_TableModify_Mediaremoteservice";
    case 105: return u"eDbEvent_TableModify_Mediaportgroup_ipport";
    case 106: return u"eDbEvent_TableModify_Mediaswitch_trunk";
    case 107: return u"eDbEvent_TableModify_Locationvms";
    case 108: return u"eDbEvent_TableModify_Vmsserver";
    case 109: return u"eDbEvent_TableModify_Waveformat";
    case 110: return u"eDbEvent_TableModify_Mediaport_configstate";
    case 111: return u"eDbEvent_TableModify_TaskPeriodic_Change";
    case 112: return u"eDbEvent_TableModify_TaskPeriodic_Remove";
    case 1000: return u"eDbEvent_Configuration_Modify";
    case 1001: return u"eDbEvent_NotifyQ_Modify";
    case 1002: return u"eDbEvent_Return_Receipt_Notify";
    case 1003: return u"eDbEvent_Server_Role_RequestedState";
    case 1004: return u"eDbEvent_LoggerDiagnosticGrid_Modify";
    case 1005: return u"eDbEvent_Server_Role_Status";
    case 1006: return u"eDbEvent_RoutingRuleModify";
    case 1007: return u"eDbEvent_RoutingRuleAddRemove";
    default: return u"eDbEvent_UNKNOWN";
  }
}

// Zero, negative numbers and values above 8 give the UNKNOWN text.
const char16_t* DbEventControlName(int32_t control) {
  switch (control) {
    case 1: return u"DBEVENT_CONTROL_MESSAGE";
    case 2: return u"DBEVENT_CONTROL_PING_REQUEST";
    case 3: return u"DBEVENT_CONTROL_PING_REPLY";
    case 4: return u"DBEVENT_CONTROL_START_REQUEST";
    case 5: return u"DBEVENT_CONTROL_START_RESPONSE";
    case 6: return u"DBEVENT_CONTROL_REGISTER";
    case 7: return u"DBEVENT_CONTROL_UNREGISTER";
    case 8: return u"DBEVENT_CONTROL_CONNECTION_RESET";
    default: return u"DBEVENT_CONTROL_UNKNOWN";
  }
}
