// CZyMalMessageExtractor: writes a stored message as MIME text, one body-part row at a time, into a
// caller's stream: delimiters from a stack of the open multiparts' boundaries, each part's header
// block, then its content fetched over HTTP (or a report part's stored text).
//
// Promises:
//   - A level is closed ("--B--") only when its boundary was pushed on the way down: a part that
//     repeats the enclosing boundary opens nothing and closes nothing.
//   - The first part written gets no delimiter before it: the text starts with a header block.
//   - Header and report texts go out as UTF-8.
//   - A part whose content cannot be fetched whole fails the rebuild; the stream keeps what was
//     written before it.
#pragma once

#include <string>
#include <vector>

#include "mailstore/zymal_stream_helper.h"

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
