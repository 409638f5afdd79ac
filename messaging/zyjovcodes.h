// The messaging library's result codes (block 0x80046400 of the interface facility). Their names and
// texts are in the result-code table (diagnostics/result_codes.tsv), which log lines show.
#pragma once

#include "platform/base/hresult.h"

// Bit 31 is clear, so SUCCEEDED holds and a FAILED test passes it by; a caller that cares about
// the exceeded length must compare with this value itself.
constexpr HRESULT S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED = static_cast<HRESULT>(0x00046425u);
// From here on bit 31 is set and FAILED is true. These literals exceed the largest signed 32-bit
// value, hence the u suffix and the cast. Taken apart, 0x80046400 is severity 1, facility 4 and
// code 0x6400.
constexpr HRESULT E_JOV_BAD_METHOD_ENTRY = static_cast<HRESULT>(0x80046400u);
constexpr HRESULT E_JOV_NOT_FOUND = static_cast<HRESULT>(0x80046401u);
constexpr HRESULT E_JOV_CONTENT_NOT_SUPPORTED = static_cast<HRESULT>(0x80046402u);
constexpr HRESULT E_JOV_BAD_ADDRESS = static_cast<HRESULT>(0x80046403u);
constexpr HRESULT E_JOV_HEADER_TYPE_MISMATCH = static_cast<HRESULT>(0x80046404u);
constexpr HRESULT E_JOV_DB_CONNECT_FAILED = static_cast<HRESULT>(0x80046405u);
constexpr HRESULT E_JOV_JNI_REFERENCE_NOT_FOUND = static_cast<HRESULT>(0x80046406u);
constexpr HRESULT E_JOV_JNI_ENVIRONMENT = static_cast<HRESULT>(0x80046407u);
constexpr HRESULT E_JOV_SEND_QUOTA_EXCEEDED = static_cast<HRESULT>(0x80046408u);
constexpr HRESULT E_JOV_NOT_SUPPORTED = static_cast<HRESULT>(0x80046409u);
// The last two digits count as if decimal: 6409 is followed by 6410, not 640A, and 6419 by 6420.
constexpr HRESULT E_JOV_IMAP_CONNECT_FAILED = static_cast<HRESULT>(0x80046410u);
constexpr HRESULT E_JOV_IMAP_SRCH_FAILED = static_cast<HRESULT>(0x80046411u);
constexpr HRESULT E_JOV_IMAP_FETCH_FAILED = static_cast<HRESULT>(0x80046412u);
constexpr HRESULT E_JOV_IMAP_LIB_ALLOC_ERROR = static_cast<HRESULT>(0x80046413u);
constexpr HRESULT E_JOV_MBX_TYPE_NOT_SUPPORTED = static_cast<HRESULT>(0x80046414u);
constexpr HRESULT E_JOV_ENCRYPTION_FAILED = static_cast<HRESULT>(0x80046415u);
constexpr HRESULT E_JOV_PRIVATE_NOT_FORWARDED = static_cast<HRESULT>(0x80046416u);
constexpr HRESULT E_JOV_CRYPTO_INIT_FAILED = static_cast<HRESULT>(0x80046417u);
constexpr HRESULT E_JOV_CRYPTO_CERT_NOT_FOUND = static_cast<HRESULT>(0x80046418u);
constexpr HRESULT E_JOV_CRYPTO_CERT_NOT_BASE64 = static_cast<HRESULT>(0x80046419u);
constexpr HRESULT E_JOV_CRYPTO_SET_RECIP_FAILED = static_cast<HRESULT>(0x80046420u);
constexpr HRESULT E_JOV_UNEXPECTED_TYPE = static_cast<HRESULT>(0x80046421u);
constexpr HRESULT E_JOV_UNEXPECTED_VALUE = static_cast<HRESULT>(0x80046422u);
constexpr HRESULT E_JOV_SEND_FAILED_NO_CONTENT = static_cast<HRESULT>(0x80046423u);
constexpr HRESULT E_JOV_LOCAL_STORE_OVERFLOW = static_cast<HRESULT>(0x80046424u);
// Steps from 6424 to 6426 because the success code above has 6425; the low halves stay distinct
// across both severities.
constexpr HRESULT E_JOV_IMAP_TIMEOUT_EXCEEDED = static_cast<HRESULT>(0x80046426u);
