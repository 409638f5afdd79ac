// The change-event block: the one record of the change-event protocol (start request and response,
// pings, registrations, events), and its wire form.
//
// Wire form, little-endian: a 12-byte frame header (payload length, then 0, 1, 0 and a reserved 0 as
// 16-bit values) and the payload, the block's image: an 80-byte header (event id, 40-byte tag,
// event type at 48, control at 52, parameter at 56, the offsets of the six parts at 64..74, the total
// at 76) and the parts text 1, text 2, text 3, data 1, data 2, client name back to back, texts without
// their NUL. An image is 80 to 1024 bytes.
//
// Deserialize takes only what lies inside the bytes received: part offsets that run backwards, start
// before the parts or end beyond the image refuse the image, so a lying sender is dropped rather
// than followed.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/base/hresult.h"
#include "settings/chw_api.h"

namespace OrvaneDynDb {

enum eDbEvent : int32_t {
  eDbEvent_Connection_Start = 1,
  eDbEvent_Connection_Stop = 2,
  eDbEvent_Connection_Shutdown = 3,
  eDbEvent_Connection_Reset = 4,
  eDbEvent_Connection_LAST = 99,
  eDbEvent_TableModify_User = 100,
  eDbEvent_TableModify_Mediaswitch = 101,
  eDbEvent_TableModify_Mediaportgroup = 102,
  eDbEvent_TableModify_Mediaport = 103,
  eDbEvent_TableModify_Mediaremoteservice = 104,
  eDbEvent_TableModify_Mediaportgroup_ipport = 105,
  eDbEvent_TableModify_Mediaswitch_trunk = 106,
  eDbEvent_TableModify_Locationvms = 107,
  eDbEvent_TableModify_Vmsserver = 108,
  eDbEvent_TableModify_Waveformat = 109,
  eDbEvent_TableModify_Mediaport_configstate = 110,
  eDbEvent_TableModify_TaskPeriodic_Change = 111,
  eDbEvent_TableModify_TaskPeriodic_Remove = 112,
  eDbEvent_Configuration_Modify = 1000,
  eDbEvent_NotifyQ_Modify = 1001,
  eDbEvent_Return_Receipt_Notify = 1002,
  eDbEvent_Server_Role_RequestedState = 1003,
  eDbEvent_LoggerDiagnosticGrid_Modify = 1004,
  eDbEvent_Server_Role_Status = 1005,
  eDbEvent_RoutingRuleModify = 1006,
  eDbEvent_RoutingRuleAddRemove = 1007,
};

}  // namespace OrvaneDynDb

enum DbEventControl : int32_t {
  DBEVENT_CONTROL_MESSAGE = 1,
  DBEVENT_CONTROL_PING_REQUEST = 2,
  DBEVENT_CONTROL_PING_REPLY = 3,
  DBEVENT_CONTROL_START_REQUEST = 4,
  DBEVENT_CONTROL_START_RESPONSE = 5,
  DBEVENT_CONTROL_REGISTER = 6,
  DBEVENT_CONTROL_UNREGISTER = 7,
  DBEVENT_CONTROL_CONNECTION_RESET = 8,
};

constexpr unsigned kDbEventFrameHeaderSize = 12;
constexpr unsigned kDbEventImageHeaderSize = 80;
constexpr unsigned kDbEventMaxImage = 1024;

// The frame header put before an image of `length` bytes.
void BuildFrameHeader(uint32_t length, unsigned char header[kDbEventFrameHeaderSize]);

// The serialised image of one block; the element of the message queues.
class CHW_API CMsgBuffer {
 public:
  CMsgBuffer() = default;
  // The whole buffer in one block copy (a copy member by member goes byte by byte).
  CMsgBuffer(const CMsgBuffer& other) : m_length(other.m_length) { std::memcpy(m_data, other.m_data, sizeof m_data); }
  CMsgBuffer& operator=(const CMsgBuffer& other) {
    m_length = other.m_length;
    std::memmove(m_data, other.m_data, sizeof m_data);
    return *this;
  }
  virtual ~CMsgBuffer() = default;

  uint32_t m_length = 0;
  unsigned char m_data[kDbEventMaxImage] = {};
};

class CHW_API CDbEventBlock : public CMsgBuffer {
 public:
  CDbEventBlock();
  CDbEventBlock(const CDbEventBlock&) = default;
  CDbEventBlock& operator=(const CDbEventBlock&) = default;
  ~CDbEventBlock() override = default;

  void Clear();
  // S_OK; E_INVALIDARG when the block does not fit 1024 bytes (or a data length passes its field);
  // E_FAIL on an internal overflow. Nothing is written on failure.
  HRESULT Serialize();
  // True when the image was taken. Fields are not cleared first.
  bool Deserialize(const void* data, unsigned length);

  uint32_t m_eventId;
  char m_tag[41];
  OrvaneDynDb::eDbEvent m_eventType;
  int32_t m_control;
  int32_t m_parameter;
  char m_text1[33];
  char m_text2[41];
  char m_text3[257];
  unsigned char m_data1[257];
  char m_clientName[33];
  unsigned char m_data2[257];
  uint32_t m_data1Length;
  uint32_t m_data2Length;
  unsigned char m_lastHeader[kDbEventImageHeaderSize];
};

// The trace names: "eDbEvent_Configuration_Modify", "DBEVENT_CONTROL_PING_REQUEST", ...; unknown
// values give "eDbEvent_UNKNOWN" and "DBEVENT_CONTROL_UNKNOWN".
const char16_t* DbEventName(int32_t eventType);
const char16_t* DbEventControlName(int32_t control);
