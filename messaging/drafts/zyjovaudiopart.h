// CZyJovAudioPart: the leaf of the part tree that carries a recording in one stream helper. A stored
// part knows its location and opens it on first use (an http or https location read-only through
// the HTTP stream with the message store's credential text, any other as a file), decrypting an
// encrypted recording into a temporary file on the way; the stored recording is never changed. A
// draft's part starts as an empty temporary file that the caller writes. A recording that cannot be
// decrypted fails the first stream call; later calls serve the stored file as it is (whose plain
// audio is the decoy prompt).
//
// CZyJovAudioBuffer: a recording a caller fills before the audio transport uploads it: a temporary
// file made on first use, or a stream the caller supplies.
//
// No locks: a part or buffer is used by one thread at a time.
#pragma once

#include <string>

#include "common/qeautounknown.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "messaging/zyjovpart.h"
#include "security/sealtone.h"

class ZY_JOV_API CZyJovAudioPart : public CZyJovPart {
 public:
  CZyJovAudioPart();
  explicit CZyJovAudioPart(const std::u16string& url);
  ~CZyJovAudioPart() override;

  ContentType GetContentType() override;
  bool AdoptSubPart(TZyJovCountedPtr<CZyJovPart>& subPart, bool append) override;
  // Appends "audio[pos=<position>", " URL=<url>" when there is one, and "]".
  void ToString(std::u16string& text) override;
  virtual HRESULT GetStream(TQeAutoUnknown<IStream>& stream);
  virtual HRESULT Read(void* buffer, ULONG count, ULONG& read);
  virtual HRESULT Write(void* buffer, ULONG count, ULONG& written);
  virtual HRESULT Seek(LONG offset);
  virtual HRESULT GetStreamSize(LONG& size);
  virtual HRESULT CloseStream();

  // The part's helper; with `markReady` the part counts as set up (its filler writes the helper).
  CZyMalStreamHelper* GetStreamHelper(bool markReady);
  HRESULT InitStreamHelper();
  bool IsEncrypted();
  // The decoy prompt of the draft's language; empty when the language text is not a plain name.
  void GetDecoyPath(std::u16string& path);
  // Replaces the clear recording by its encryption (the audio encryption library's -1 on failure).
  HRESULT Encrypt(HSEALTONEO handle);
  HRESULT Decrypt();

 protected:
  std::u16string m_strUrl;
  CZyMalStreamHelper m_stmHelper;
  bool m_bStreamReady;

 private:
  // Replaces the part's stream by what the audio encryption library makes of it (flags 1 or 2).
  ZY_JOV_LOCAL HRESULT Process(HSEALTONEO handle, DWORD flags, const std::u16string& decoy, const char16_t* function);
};

class ZY_JOV_API CZyJovAudioBuffer {
 public:
  CZyJovAudioBuffer();
  explicit CZyJovAudioBuffer(TQeAutoUnknown<IStream>& stream);
  CZyJovAudioBuffer(const CZyJovAudioBuffer&) = delete;
  CZyJovAudioBuffer& operator=(const CZyJovAudioBuffer&) = delete;
  virtual ~CZyJovAudioBuffer();

  // The caller's stream, or the buffer's temporary file (made on first use), with a new reference.
  HRESULT GetStream(TQeAutoUnknown<IStream>& stream);
  CZyMalStreamHelper* GetStreamHelper() { return &m_stmHelper; }
  bool IsInitialized() const { return m_bInitialized; }

 private:
  bool m_bInitialized;
  TQeAutoUnknown<IStream> m_pStream;
  CZyMalStreamHelper m_stmHelper;
};
