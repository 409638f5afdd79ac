// CZyJovMessage: a multipart that also caches header values (one VARIANT per numbered header) and
// recipient lists (one per recipient type), filled by a back end or by a draft, and hands them out
// typed. Text headers may hold encoded words ("=?UTF-8?B?" Base64 "?="), decoded on the way out.
// CZyJovReportPart: the delivery-report leaf, whose recipients the store back end supplies.
//
// Member order and virtual slot order are fixed (the server message behind it is read across the
// library boundary). No locks: a message is used by one thread at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "messaging/zyjovaddress.h"
#include "messaging/zyjovpart.h"
#include "platform/base/oleauto.h"

class ZY_JOV_API CZyJovMessage : public CZyJovMultiPart {
 public:
  enum Header : int32_t {
    HDR_BYTE_SIZE = 0,
    HDR_SUBJECT = 1,
    HDR_SENDER = 2,
    HDR_PRIORITY = 3,
    HDR_SENSITIVITY = 4,
    HDR_CALLER_ANI = 5,
    HDR_TYPE = 6,
    HDR_ARRIVAL_TIME = 7,
    HDR_CREATION_TIME = 8,
    HDR_READ_RECEIPT_REQUESTED = 9,
    HDR_DELIVERY_RECEIPT_REQUESTED = 10,
    HDR_RECENT = 11,
    HDR_SEEN = 12,
    HDR_SAVED = 13,
    HDR_DELETED = 14,
    HDR_ANSWERED = 15,
    HDR_HANDLER_ID = 16,
    HDR_SECURE = 17,
  };
  static constexpr int HEADER_COUNT = 18;
  enum ImportanceValue : int32_t { IMPORTANCE_NORMAL = 0, IMPORTANCE_LOW = 1, IMPORTANCE_HIGH = 2 };
  enum SensitivityValue : int32_t {
    SENSITIVITY_NORMAL = 0,
    SENSITIVITY_PERSONAL = 1,
    SENSITIVITY_PRIVATE = 2,
    SENSITIVITY_CONFIDENTIAL = 3,
  };
  // The message store's message types (1 e-mail, 2 voice, 4 fax, 8 non-delivery report, 16 delivery
  // receipt, 32 read receipt).
  enum MsgTypeValue : int32_t {};
  enum RcptType : int32_t { RCPT_TO = 0, RCPT_CC = 1, RCPT_BCC = 2 };

  // The message store's attribute name of a header ("ByteSize", "Subject", ...); NULL outside 0..17.
  static const char16_t* GetHeaderName(Header header);

  CZyJovMessage();
  ~CZyJovMessage() override;

  ContentType GetContentType() override;
  void ToString(std::u16string& text) override;
  virtual HRESULT GetRecipients(RcptType type, std::vector<CZyJovAddress>& recipients);
  virtual void CopyHeadersTo(CZyJovMessage* target);
  virtual HRESULT GetHeader(Header header, VARIANT** value);

  using CZyJovPart::GetSize;
  HRESULT GetSize(LONG& size);
  HRESULT GetImportance(ImportanceValue& value);
  HRESULT GetSensitivity(SensitivityValue& value);
  HRESULT GetMsgType(MsgTypeValue& value);
  HRESULT GetArrivalTime(double& time);
  HRESULT GetCreationTime(double& time);
  HRESULT IsRequestingRR(bool& value);
  HRESULT IsRequestingDR(bool& value);
  HRESULT IsSecure(bool& value);
  HRESULT GetSubject(std::u16string& text);
  HRESULT GetSender(std::u16string& text);
  HRESULT GetCallerID(std::u16string& text);
  HRESULT GetCallHandlerID(std::u16string& text);
  // The sender text parsed as stored (CZyJovAddress::Set), not after decoding: the address is the one
  // its angle brackets hold, and only the display name is decoded, when it is read. (The text form
  // above is decoded whole, for showing.)
  HRESULT GetSender(CZyJovAddress& address);

  // Stores a copy of `value` under `header`, releasing the value held before.
  void SetHeader(Header header, const VARIANT* value);

 protected:
  HRESULT GetHeaderAsShort(Header header, short& value);
  HRESULT GetHeaderAsLong(Header header, LONG& value);
  HRESULT GetHeaderAsDate(Header header, double& value);
  HRESULT GetHeaderAsBool(Header header, bool& value);
  HRESULT GetHeaderAsString(Header header, std::u16string& value);
  // " sender=<sender> ani=<ani>", each value only when it is cached as text; with `labelsAlways`
  // false a label goes only with its value.
  void AppendSenderAndAni(std::u16string& text, bool labelsAlways = true);

  std::map<Header, TZyJovCountedPtr<VARIANT>> m_mapHeaders;
  std::map<RcptType, std::vector<CZyJovAddress>> m_mapRecipients;

 private:
  // Reads the header and checks its type: S_OK with `*value` of type `vt`; S_FALSE for a missing,
  // empty or NULL header; the failure otherwise (a wrong type logged as a mismatch).
  ZY_JOV_LOCAL HRESULT TypedHeader(Header header, VARTYPE vt, VARIANT** value);
  // The same, with a missing, empty or NULL header as E_JOV_NOT_FOUND.
  ZY_JOV_LOCAL HRESULT RequiredHeader(Header header, VARTYPE vt, VARIANT** value);
  template <class Getter>
  ZY_JOV_LOCAL HRESULT Guarded(const char16_t* name, Getter&& getter);
};

class ZY_JOV_API CZyJovReportPart : public CZyJovPart {
 public:
  ContentType GetContentType() override;
  bool AdoptSubPart(TZyJovCountedPtr<CZyJovPart>& subPart, bool append) override;
  void ToString(std::u16string& text) override;
  virtual HRESULT GetOriginalRecipients(CZyJovMessage::RcptType type, std::vector<CZyJovAddress>& recipients) = 0;
};

// Decodes the encoded words ("=?UTF-8?B?" Base64 "?=") of a header text in place: S_OK (also when
// there is none), or E_INVALIDARG with the text unchanged when the first word has no end mark. The
// blanks and line ends between two such words go with them.
HRESULT ZyJovDecodeEncodedWords(std::u16string& text);
