// The extractors that carry stored content into a new draft of the delivery helper:
//   - CZyMalAttachmentExtractor splits one body part of a stored message into three streams: its
//     header lines, its content (a deferred HTTP stream, or a report's text) and the boundary lines
//     that follow it, which AddSerializedAttachment later writes into a draft.
//   - CZyMalEmbeddedMessageExtractor rebuilds a message embedded in a stored message (the one a
//     non-delivery report returns) as the body and header attributes of a draft.
//
// Promises:
//   - The attachment extractor reads only inside the position and boundary arrays it is given: a
//     row index outside them, or an array of another shape, is E_INVALIDARG.
//   - Stored header values reach the draft unfolded (zymal_unfold.h: a line end and the blanks after
//     it become one blank), so a folded Subject or Content-Type is taken, never refused as a line break.
//   - The embedded message's body is fetched as stored (not encoded again): the draft's body
//     encoding is applied once, when the draft is composed.
//   - The embedded message's read receipt request is carried over only with its recipients; a
//     recipient of it that the draft refuses (no address a server can be named) is left out with a
//     line, and the others are added.
//   - A failure ends the walk with its result; what was written to the streams stays.
#pragma once

#include <string>

#include "mailstore/db/zymal_extractor.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "platform/base/oleauto.h"

class CZyMalDeliveryHelper;

class CZyMalAttachmentExtractor : public CZyMalMessageExtractor {
 public:
  CZyMalAttachmentExtractor() = default;

  using CZyMalMessageExtractor::Initialize;
  HRESULT Initialize(const WCHAR* credentials, CZyMalStreamHelper* attributes, CZyMalStreamHelper* data,
                     CZyMalStreamHelper* separators);
  // Row `index` of the message's rows; `positions` and `boundaries` are every row's Position and
  // MIMEBOUNDARY values, as VARIANT arrays.
  using CZyMalMessageExtractor::AddPart;
  HRESULT AddPart(LONG index, const VARIANT& positions, const VARIANT& boundaries, const WCHAR* header,
                  const WCHAR* position, short encoding, const WCHAR* uri, const WCHAR* credentials, const WCHAR* type,
                  const WCHAR* report);
  HRESULT Finalize() override { return S_OK; }

 private:
  HRESULT AddBoundaries(LONG index, const VARIANT& positions, const VARIANT& boundaries);

  std::u16string m_credentials;
  CZyMalStreamHelper* m_pstmAttributes = nullptr;
  CZyMalStreamHelper* m_pstmData = nullptr;
  CZyMalStreamHelper* m_pstmSeparators = nullptr;
};

class CZyMalEmbeddedMessageExtractor : public CZyMalMessageExtractor {
 public:
  explicit CZyMalEmbeddedMessageExtractor(CZyMalDeliveryHelper& target) : m_target(target) {}

  using CZyMalMessageExtractor::Initialize;
  virtual HRESULT Initialize();
  // The embedded message's header fields set on the draft (and its recipients added when asked).
  HRESULT AddMainPart(const WCHAR* headers, bool addRecipients);
  // The embedded message's first row: its content begins the draft's body.
  HRESULT AddMainBody(const WCHAR* header, const WCHAR* position, short encoding, const WCHAR* uri,
                      const WCHAR* credentials);
  HRESULT Finalize() override;

 private:
  CZyMalDeliveryHelper& m_target;
  CZyMalStreamHelper m_body;
  short m_encoding = 0;
};
