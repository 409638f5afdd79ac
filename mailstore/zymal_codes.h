// The message-store access layer's result codes, diagnostic flags, query kinds, sorts and message
// types: the values callers of libZyMalKelp.so pass and test.
#pragma once

#include <cstdint>

#include "platform/base/hresult.h"

// Gives callers of the store layer the numbers they compare and pass: HRESULT results, listing
// queries and their order, message types, recipient kinds and diagnostic flags. Failures are
// 0x80045Fxx and warnings 0x00045Fxx, so the top bit alone makes FAILED or SUCCEEDED hold. Within
// the low byte the general failures start at 00, the SMTP ones at 40, the stream ones at 80 and
// the warnings at C0. Some of the enums below are running numbers and some are bits, and the two
// must not be combined in the same way.
constexpr HRESULT E_ZYMAL_INVALID_CREDENTIALS = static_cast<HRESULT>(0x80045F00);
constexpr HRESULT E_ZYMAL_LOGIN_FAILED = static_cast<HRESULT>(0x80045F01);
constexpr HRESULT E_ZYMAL_DB_CONNECT_FAILED = static_cast<HRESULT>(0x80045F02);
constexpr HRESULT E_ZYMAL_NOT_FOUND = static_cast<HRESULT>(0x80045F03);
constexpr HRESULT E_ZYMAL_AMBIG = static_cast<HRESULT>(0x80045F04);
constexpr HRESULT E_ZYMAL_NOT_IMPL = static_cast<HRESULT>(0x80045F05);
constexpr HRESULT E_ZYMAL_MBX_NOT_FOUND = static_cast<HRESULT>(0x80045F06);
constexpr HRESULT E_ZYMAL_AMBIG_MBX = static_cast<HRESULT>(0x80045F07);
constexpr HRESULT E_ZYMAL_INVALID_SERVER_NAME = static_cast<HRESULT>(0x80045F08);
constexpr HRESULT E_ZYMAL_INVALID_STORE_NAME = static_cast<HRESULT>(0x80045F09);
constexpr HRESULT E_ZYMAL_NOT_LOGGED_IN = static_cast<HRESULT>(0x80045F0A);
constexpr HRESULT E_ZYMAL_STREAM_TOO_LARGE = static_cast<HRESULT>(0x80045F0B);
constexpr HRESULT E_ZYMAL_MBX_UNMOUNTED = static_cast<HRESULT>(0x80045F0C);
constexpr HRESULT E_ZYMAL_SMTP_INTERNAL_ERROR = static_cast<HRESULT>(0x80045F40);
constexpr HRESULT E_ZYMAL_SMTP_SEND_FAILED = static_cast<HRESULT>(0x80045F41);
constexpr HRESULT E_ZYMAL_SMTP_CONNECT_FAILED = static_cast<HRESULT>(0x80045F42);
constexpr HRESULT E_ZYMAL_SMTP_PROTOCOL_ERROR = static_cast<HRESULT>(0x80045F43);
constexpr HRESULT E_ZYMAL_SMTP_UNKNOWN_STATE = static_cast<HRESULT>(0x80045F44);
constexpr HRESULT E_ZYMAL_SMTP_FILE_OPEN_ERROR = static_cast<HRESULT>(0x80045F45);
constexpr HRESULT E_ZYMAL_SMTP_NO_SENDER = static_cast<HRESULT>(0x80045F46);
constexpr HRESULT E_ZYMAL_SMTP_NO_RECIPIENTS = static_cast<HRESULT>(0x80045F47);
constexpr HRESULT E_ZYMAL_SMTP_QUOTA_EXCEEDED = static_cast<HRESULT>(0x80045F48);
constexpr HRESULT E_ZYMAL_STM_HTTP_FILE_CONFLICT = static_cast<HRESULT>(0x80045F80);
constexpr HRESULT E_ZYMAL_STM_HTTP_PATH_NOT_FOUND = static_cast<HRESULT>(0x80045F81);
constexpr HRESULT E_ZYMAL_STM_HTTP_INVALID_PATH = static_cast<HRESULT>(0x80045F82);
constexpr HRESULT E_ZYMAL_STM_HTTP_ACCESS_DENIED = static_cast<HRESULT>(0x80045F83);
constexpr HRESULT E_ZYMAL_STM_HTTP_SERVER_ERROR = static_cast<HRESULT>(0x80045F84);
constexpr HRESULT E_ZYMAL_STM_NOT_INIT = static_cast<HRESULT>(0x80045F90);
constexpr HRESULT E_ZYMAL_OVER_DISK_THRESHOLD = static_cast<HRESULT>(0x80045FA0);
// The severity bit is clear here, so SUCCEEDED holds for a warning. Code that must know that
// nothing was left out has to compare with S_OK.
constexpr HRESULT W_ZYMAL_NOT_ALL_MSGS_DELETED = static_cast<HRESULT>(0x00045FC0);
// The same value as the line above: the two cannot be told apart in a result, and a switch with a
// case for each does not compile.
constexpr HRESULT W_ZYMAL_ID_SKIPPED = W_ZYMAL_NOT_ALL_MSGS_DELETED;
constexpr HRESULT W_ZYMAL_NOT_LOGGED_IN = static_cast<HRESULT>(0x00045FC1);
constexpr HRESULT W_ZYMAL_BODY_ALREADY_SET = static_cast<HRESULT>(0x00045FC2);

// Query kinds of the listing; the top bit asks for the deleted messages.
enum : uint32_t {
  // The kinds are running numbers, not bits: 1 | 2 gives 3, which is a different kind and not the
  // union of the two. A query carries one kind.
  ZYMAL_QUERY_ALL = 0,
  ZYMAL_QUERY_NEW = 1,
  ZYMAL_QUERY_NEW_URGENT = 2,
  ZYMAL_QUERY_NEW_NORMAL_VOICE = 3,
  ZYMAL_QUERY_NEW_URGENT_VOICE = 4,
  ZYMAL_QUERY_NEW_RECEIPTS = 5,
  ZYMAL_QUERY_NEW_VOICE = 6,
  ZYMAL_QUERY_SEEN = 7,
  ZYMAL_QUERY_SEEN_URGENT = 8,
  ZYMAL_QUERY_SEEN_NORMAL_VOICE = 9,
  ZYMAL_QUERY_SEEN_URGENT_VOICE = 10,
  ZYMAL_QUERY_SEEN_RECEIPTS = 11,
  ZYMAL_QUERY_SEEN_VOICE = 12,
  ZYMAL_QUERY_NOTIFIER = 13,
  ZYMAL_QUERY_CALLER_ANI = 14,
  ZYMAL_QUERY_SENDER = 15,
  ZYMAL_QUERY_VOICE = 16,
  ZYMAL_QUERY_SEARCH = 17,
  ZYMAL_QUERY_SENDER_CALLER_ANI = 18,
  // This one is OR-ed onto a kind: 0x80000000 | 1 = 0x80000001 asks for kind 1 among the deleted
  // messages. It has to be masked off before the kind is compared. The enum is unsigned because
  // bit 31 does not fit a positive int32_t.
  ZYMAL_QUERY_FLAGS_DELETED = 0x80000000u,
};

enum : int32_t { ZYMAL_SORT_ARRIVAL_ASC = 0, ZYMAL_SORT_ARRIVAL_DESC = 1 };

// Each type is a bit of its own, so one value can hold a set: VM and FAX together are 2 | 4 = 6. A
// new type needs the next free power of two, 64.
enum : int32_t {
  ZYMAL_MSGTYPE_EM = 1,
  ZYMAL_MSGTYPE_VM = 2,
  ZYMAL_MSGTYPE_FAX = 4,
  ZYMAL_MSGTYPE_NDR = 8,
  ZYMAL_MSGTYPE_DR = 16,
  ZYMAL_MSGTYPE_RR = 32,
};

// Running numbers again, and the first is 0, so a kind is tested with == and not with &.
enum : int32_t { ZYMAL_RECIP_TO = 0, ZYMAL_RECIP_CC = 1, ZYMAL_RECIP_BCC = 2 };

// A quota value that means "the store's default": refused where a mailbox or store sets a quota.
constexpr int32_t ZYMAL_QUOTA_DEFAULT = -3;

namespace zy::mal {

// Diagnostic flags of the component "ZyMalKelp".
enum Flag : int32_t {
  // The flags are plain numbers, not masks: 10 and 12 share a bit, so OR-ing two of them names
  // some other flag.
  kFlagAlways = -1,
  kFlagExports = 1,
  kFlagInner = 2,
  kFlagDelivery = 10,
  kFlagSmtp = 12,
  kFlagSubmit = 13,
  kFlagHeaders = 14,
  kFlagSocket = 15,
  kFlagRetry = 16,
  kFlagMailbox = 18,
  kFlagLogon = 20,
  kFlagArgs = 21,
  kFlagDelete = 22,
  kFlagFlags = 23,
  kFlagStream = 26,
  kFlagHttpCall = 27,
  kFlagHttp = 28,
  kFlagData = 29,
};

}  // namespace zy::mal
