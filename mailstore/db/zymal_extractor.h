// CZyMalMessageExtractor: writes a stored message as MIME text, one body-part row at a time, into a
// caller's stream: delimiters from a stack of the open multiparts' boundaries, each part's header
// block, then its content fetched over HTTP (or a report part's stored text).
//
// Promises:
//   - A level is closed ("--B--") only when its boundary was pushed on the way down: a part that
//     repeats the enclosing boundary opens nothing and closes nothing.
//   - The first part written gets no delimiter before it: the text starts with a header block.
//   - Header and report texts go out as UTF-8.
//   - A part whose content cannot be fetched whole, or whose content address cannot be made (the
//     content prefix setting unreadable), fails the rebuild with that code; the stream keeps what was
//     written before it. A message is never written without the content of a part.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mailstore/streams/zymal_stream_helper.h"
#include "platform/base/oleauto.h"

class CZyMalMessageExtractor {
 public:
  CZyMalMessageExtractor() = default;
  virtual ~CZyMalMessageExtractor() = default;

  virtual HRESULT Initialize(CZyMalStreamHelper* stream, bool rewind);
  virtual HRESULT Finalize();
  virtual HRESULT AddPart(const WCHAR* header, const WCHAR* position, const WCHAR* boundary, short encoding,
                          const WCHAR* uri, const WCHAR* credentials, const WCHAR* type, const WCHAR* report,
                          bool afterEmbedded);

 protected:
  HRESULT AddBoundary(const WCHAR* type, const WCHAR* boundary, const WCHAR* position, bool afterEmbedded);
  HRESULT AddHeaders(const WCHAR* text, const char16_t* emptyMessage);
  HRESULT AddData(const WCHAR* uri, short encoding, const WCHAR* credentials);
  HRESULT WriteText(const std::string& text);

  struct Level {
    std::u16string boundary;
    int depth;
  };
  CZyMalStreamHelper* m_pstm = nullptr;
  int m_lastDepth = -1;
  int m_currentDepth = -1;
  bool m_written = false;  // a part was written already
  std::vector<Level> m_boundaries;  // the open multiparts, most recent last
};

// One body-part row of a rebuild, as the extractors take it: texts absent when the row has none,
// the boundary inherited from the rows before, the encoding as a number (0 without one), and
// whether the row before it was an embedded message's header.
struct CZyMalPartRow {
  const WCHAR* header = nullptr;
  const WCHAR* uri = nullptr;
  const WCHAR* boundary = nullptr;
  const WCHAR* type = nullptr;
  const WCHAR* position = nullptr;
  const WCHAR* report = nullptr;
  short encoding = 0;
  bool afterEmbedded = false;
};
namespace zy::mal {
// The attribute names of the rows a rebuild reads, in the order ForEachPartRow expects.
extern const WCHAR* const kPartRowNames[7];
// Walks rows of kPartRowNames in order: `take` may rewrite a row's position (`has`: the row has one)
// and says whether the row is walked; `each` gets the walked rows. The first failure ends the walk,
// and a walked row whose URI holds a failure (UriFailure) is one.
HRESULT ForEachPartRow(const VARIANT& rows, const std::function<bool(std::u16string& position, bool has)>& take,
                       const std::function<HRESULT(const CZyMalPartRow& row)>& each);
// The code a body-part row's URI holds where GetAttachmentsInfo could not make the part's content
// address (VT_ERROR), else S_OK. Every walk that fetches a part's content fails with it.
inline HRESULT UriFailure(const VARIANT& uri) { return uri.vt == VT_ERROR && FAILED(uri.scode) ? uri.scode : S_OK; }
// Whether a row's position lies under a position, by whole numbers: "1" holds "1" and "1.2", not
// "10" (a position ending in "." holds everything that begins with it; "" holds everything).
bool UnderPosition(const std::u16string& row, const std::u16string& position);
// A position up to and including its last "." (the whole position when it has none): the prefix
// the rows of an embedded message share.
std::u16string PositionPrefix(const std::u16string& position);
}  // namespace zy::mal
