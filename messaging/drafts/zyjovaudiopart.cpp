/*
 * Serves a message part's recording as one stream, whatever its origin: a stored location, a
 * temporary file, or a helper that a caller fills. The stream calls that need data first go
 * through InitStreamHelper, which opens the source once, records that in m_bStreamReady and passes
 * a stored recording to Decrypt. Encrypt and Decrypt share Process, which writes the converted
 * audio to a second stream and swaps it into the part's helper only when the conversion has
 * succeeded. The audio buffer is the simpler counterpart, with a stream supplied from outside or a
 * temporary file made on demand.
 */
#include "messaging/drafts/zyjovaudiopart.h"

#include <cstdlib>

#include "common/qestring.h"
#include "directory/vrel_records.h"
#include "messaging/zyjovconfig.h"
#include "messaging/drafts/zyjovcryptkeeper.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovsession.h"
#include "messaging/drafts/zyjovstreamio.h"

namespace {

// Lines name the source file; a caught exception is reported under the source name.
constexpr const char16_t* kPartSource = u"ZyJovAudioPart";
constexpr const char16_t* kBufferSource = u"ZyJovAudioBuffer";
constexpr const char16_t* kPartCaught = u".\\ZyJovAudioPart";
constexpr const char16_t* kBufferCaught = u".\\ZyJovAudioBuffer";

// Gives the part's own description for log lines. A null pointer yields "<null>", so a failure
// line can be written even without a part.
std::u16string PartText(CZyJovPart* part) {
  std::u16string text;
  if (part == nullptr) return u"<null>";
  part->ToString(text);
  return text;
}

// Wraps the logger for messages whose text is already built. The text is put together before the
// level is looked at, so costly texts are guarded with IsEnabled by their callers.
void Line(LONG level, HRESULT hr, const char16_t* function, const char16_t* file, int line, const std::u16string& text) {
  zy::jov::Log(level, hr, function, file, line, [&](CZyJovLogEntry& e) { e << text; });
}

bool IsHttpLocation(const std::u16string& url) {
  auto starts = [&](const char16_t* prefix) {
    std::u16string head = url.substr(0, std::char_traits<char16_t>::length(prefix));
    ZyJovLowerCase(head);
    return head == prefix;
  };
  return starts(u"http://") || starts(u"https://");
}

// A language text that can stand in a file path: not empty, no separator, not a dot name.
bool PlainName(const std::u16string& text) {
  // The embedded null character is refused as well, because a path passed on as a C string would
  // end there and name something other than the text that was checked.
  return !text.empty() && text != u"." && text != u".." && text.find_first_of(u"/\\") == std::u16string::npos &&
         text.find(u'\0') == std::u16string::npos;
}

}  // namespace

// ---- audio part ------------------------------------------------------------------------------------

CZyJovAudioPart::CZyJovAudioPart() : m_bStreamReady(false) {}

// Only remembers the location. Nothing is opened until the first call that runs InitStreamHelper,
// so a wrong url shows up there and not here.
CZyJovAudioPart::CZyJovAudioPart(const std::u16string& url) : m_strUrl(url), m_bStreamReady(false) {}

CZyJovAudioPart::~CZyJovAudioPart() = default;

CZyJovPart::ContentType CZyJovAudioPart::GetContentType() { return CONTENT_AUDIO; }

// A recording is a leaf, so a sub-part is refused and the caller's pointer is left as it was.
bool CZyJovAudioPart::AdoptSubPart(TZyJovCountedPtr<CZyJovPart>&, bool) { return false; }

void CZyJovAudioPart::ToString(std::u16string& text) {
  text += u"audio[pos=";
  CZyJovPart::ToString(text);
  if (!m_strUrl.empty()) {
    text += u" URL=";
    text += m_strUrl;
  }
  text += u"]";
}

// Marking the part ready makes InitStreamHelper return at once, so it does not open a location or
// a temporary file over what the caller puts in the helper. The pointer refers to a member and
// must not be used after the part is gone. Passing false leaves the flag as it is and does not
// clear it.
CZyMalStreamHelper* CZyJovAudioPart::GetStreamHelper(bool markReady) {
  if (markReady) m_bStreamReady = true;
  return &m_stmHelper;
}

// Picks the source by the url: http or https through the HTTP stream, other text as a file, and no
// url as an anonymous temporary file. When opening fails the flag stays false, so the next call
// tries again.
HRESULT CZyJovAudioPart::InitStreamHelper() {
  constexpr const char16_t* kName = u"CZyJovAudioPart::InitStreamHelper";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  // Read, Write, Seek and the other callers come through here on each call, so the work must
  // happen only once. Without this test, a second call would open the source again and lose the
  // position and any written data.
  if (m_bStreamReady) return S_OK;
  HRESULT hr;
  if (!m_strUrl.empty()) {
    Line(JOV_AUDIO_INFO, S_OK, kName, kPartSource, __LINE__, u"Getting message audio from URL: " + m_strUrl);
    if (IsHttpLocation(m_strUrl)) {
      const std::u16string credentials = CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::KELP_SAVE_CREDENTIALS);
      hr = m_stmHelper.InitializeOnHttp(credentials.c_str(), m_strUrl.c_str(), 0, nullptr);
    } else {
      hr = m_stmHelper.InitializeOnFile(m_strUrl.c_str(), 0, 0, 0);
    }
    if (SUCCEEDED(hr)) {
      // From here on the part works on what it opened, also when the decryption fails.
      m_bStreamReady = true;
      // The flag has to be set before this call. Decrypt does nothing on a part that is not ready,
      // and the Seek inside IsEncrypted would otherwise enter this method again.
      hr = Decrypt();
    }
  } else {
    Line(JOV_AUDIO_INFO, S_OK, kName, kPartSource, __LINE__, u"Initializing temp file as audio data buffer");
    hr = m_stmHelper.InitializeOnFile(nullptr, 1, 1, 1);
    if (SUCCEEDED(hr)) m_bStreamReady = true;
  }
  if (FAILED(hr)) Line(JOV_AUDIO_INFO, hr, kName, kPartSource, __LINE__, u"Unable to initialize stream for " + PartText(this));
  return hr;
}

HRESULT CZyJovAudioPart::GetStream(TQeAutoUnknown<IStream>& stream) {
  constexpr const char16_t* kName = u"CZyJovAudioPart::GetStream";
  return zy::jov::Export({JOV_TRACE, this, kName, kPartCaught}, [&]() -> HRESULT {
    HRESULT hr = InitStreamHelper();
    if (FAILED(hr)) return hr;
    // Hands out a reference to the stream that the helper holds, so the caller and the part work
    // on the same recording and not on separate copies.
    hr = m_stmHelper.Reference(stream.ReleaseForOutput());
    if (FAILED(hr))
      Line(JOV_AUDIO_ERROR, hr, kName, kPartSource, __LINE__, u"Unable to retrieve reference to IStream on " + PartText(this));
    return hr;
  });
}

// Reads from the helper's current position. When the set-up fails, read is not touched, so the
// caller must look at the result before using the count.
HRESULT CZyJovAudioPart::Read(void* buffer, ULONG count, ULONG& read) {
  constexpr const char16_t* kName = u"CZyJovAudioPart::Read";
  return zy::jov::Export({JOV_TRACE, this, kName, kPartCaught}, [&]() -> HRESULT {
    HRESULT hr = InitStreamHelper();
    if (FAILED(hr)) return hr;
    hr = m_stmHelper.Read(buffer, count, &read);
    if (FAILED(hr)) Line(JOV_AUDIO_ERROR, hr, kName, kPartSource, __LINE__, u"Unable to read data stream on " + PartText(this));
    return hr;
  });
}

// On a part without a url the first write also creates the temporary file, through the set-up
// call. As with Read, written is not set when that set-up fails.
HRESULT CZyJovAudioPart::Write(void* buffer, ULONG count, ULONG& written) {
  constexpr const char16_t* kName = u"CZyJovAudioPart::Write";
  return zy::jov::Export({JOV_TRACE, this, kName, kPartCaught}, [&]() -> HRESULT {
    HRESULT hr = InitStreamHelper();
    if (FAILED(hr)) return hr;
    hr = m_stmHelper.Write(buffer, count, &written);
    if (FAILED(hr))
      Line(JOV_AUDIO_ERROR, hr, kName, kPartSource, __LINE__, u"Unable to write to data stream on " + PartText(this));
    return hr;
  });
}

HRESULT CZyJovAudioPart::Seek(LONG offset) {
  constexpr const char16_t* kName = u"CZyJovAudioPart::Seek";
  return zy::jov::Export({JOV_TRACE, this, kName, kPartCaught}, [&]() -> HRESULT {
    HRESULT hr = InitStreamHelper();
    if (FAILED(hr)) return hr;
    hr = m_stmHelper.Seek(offset);
    if (FAILED(hr)) Line(JOV_AUDIO_ERROR, hr, kName, kPartSource, __LINE__, u"Unable to seek on data stream on " + PartText(this));
    return hr;
  });
}

// Asking for the size is enough to open, and if needed decrypt, a stored recording. The size is
// therefore that of the decrypted audio when a decryption took place.
HRESULT CZyJovAudioPart::GetStreamSize(LONG& size) {
  constexpr const char16_t* kName = u"CZyJovAudioPart::GetStreamSize";
  return zy::jov::Export({JOV_TRACE, this, kName, kPartCaught}, [&]() -> HRESULT {
    HRESULT hr = InitStreamHelper();
    if (FAILED(hr)) return hr;
    hr = m_stmHelper.Size(&size);
    if (FAILED(hr))
      Line(JOV_AUDIO_ERROR, hr, kName, kPartSource, __LINE__, u"Unable to get size of data stream on " + PartText(this));
    return hr;
  });
}

// Has no set-up step, unlike the other stream calls, so closing a part that was not used does not
// open its location or create a temporary file.
HRESULT CZyJovAudioPart::CloseStream() {
  constexpr const char16_t* kName = u"CZyJovAudioPart::CloseStream";
  return zy::jov::Export({JOV_TRACE, this, kName, kPartCaught}, [&]() -> HRESULT {
    const HRESULT hr = m_stmHelper.Close();
    if (FAILED(hr)) Line(JOV_AUDIO_ERROR, hr, kName, kPartSource, __LINE__, u"Unable to close data stream on " + PartText(this));
    return hr;
  });
}

// Answers false for a part that is not ready instead of opening it, since InitStreamHelper itself
// reaches this method through Decrypt. Only a library result of 1 counts as encrypted.
bool CZyJovAudioPart::IsEncrypted() {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovAudioPart::IsEncrypted");
  if (!m_bStreamReady) return false;
  TQeAutoUnknown<IStream> stream;
  if (FAILED(m_stmHelper.Reference(stream.ReleaseForOutput())) || stream.IsNull()) return false;
  // The context works on the raw pointer, so the reference in stream must outlive it. Declaring
  // stream first ensures that it is released last.
  const zy::jov::StreamIoContext context(stream.Get());
  const bool encrypted = SealtoneoFileIsEncrypted(nullptr, &zy::jov::StreamIoProc, context.Info()) == 1;
  // The check reads from the part's own stream, so the position is put back to the start for
  // whoever reads next.
  Seek(0);
  return encrypted;
}

// Takes the language from the session's subscriber and falls back to the configured default when
// there is no session, the language number is 0 or it has no abbreviation. An empty path tells
// Encrypt that no decoy can be named.
void CZyJovAudioPart::GetDecoyPath(std::u16string& path) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovAudioPart::GetDecoyPath");
  path.clear();
  std::u16string language;
  if (CZyJovSession* session = GetSession()) {
    const LONG lcid = session->GetSubscriber().GetLongAttribute(CZyVrelSubscriber::SUB_LONG_LANGUAGE);
    CQeString abbreviation;
    if (lcid != 0 && SUCCEEDED(LcidToLanguageAbbreviation(static_cast<LCID>(lcid), abbreviation)))
      language = abbreviation.GetSafeText();
  }
  if (language.empty()) language = CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::DEFAULT_TUI_LANGUAGE);
  // The language names folders and a file: a text that could leave the prompt folder gives no path.
  if (!PlainName(language)) return;
  const char* home = std::getenv("WY_HOME");
  std::u16string base;
  if (home != nullptr) ConvertToWide(home, base);
  // With WY_HOME at "/opt/wy" and the language "ENU" this gives
  // "/opt/wy/TuiResources/Prompts/ENU/G711/QeCommon/Security/QeDecoyENU001.wav". Without WY_HOME
  // the path begins at "/TuiResources".
  path = base + u"/TuiResources/Prompts/" + language + u"/G711/QeCommon/Security/QeDecoy" + language + u"001.wav";
}

// Converts from the part's stream into a new temporary one and attaches that at the end. Until the
// attach, the part's helper still holds the old stream, so an earlier failure does not replace the
// recording. The function argument is the caller's name, so that log lines show Encrypt or
// Decrypt.
HRESULT CZyJovAudioPart::Process(HSEALTONEO handle, DWORD flags, const std::u16string& decoy, const char16_t* function) {
  const bool encrypt = flags == SEALTONEO_ENCRYPT;
  const std::u16string what = encrypt ? u"encrypting" : u"decrypting";
  TQeAutoUnknown<IStream> source;
  HRESULT hr = m_stmHelper.Seek(0);
  if (SUCCEEDED(hr)) hr = m_stmHelper.Reference(source.ReleaseForOutput());
  // A successful call that gives no stream is turned into an error here, because the contexts
  // below need a real stream on both sides.
  if (SUCCEEDED(hr) && source.IsNull()) hr = E_ZYMAL_STM_NOT_INIT;
  if (FAILED(hr)) {
    Line(JOV_MESSAGE_ERROR, hr, function, kPartSource, __LINE__,
         u"Unable to get reference to clear audio while " + what + u" audio part " + PartText(this));
    return hr;
  }
  CZyMalStreamHelper temp;
  hr = temp.InitializeOnFile(nullptr, 1, 1, 1);
  if (FAILED(hr)) {
    Line(JOV_MESSAGE_ERROR, hr, function, kPartSource, __LINE__,
         u"Unable to initialize temp file while " + what + u" audio part " + PartText(this));
    return hr;
  }
  TQeAutoUnknown<IStream> target;
  hr = temp.Detach(target.ReleaseForOutput());
  if (FAILED(hr)) {
    Line(JOV_MESSAGE_ERROR, hr, function, kPartSource, __LINE__,
         u"Unable to detach stream to temp file while " + what + u" audio part " + PartText(this));
    return hr;
  }
  const zy::jov::StreamIoContext in(source.Get()), out(target.Get());
  const int result = SealtoneoProcess(handle, nullptr, &zy::jov::StreamIoProc, in.Info(), nullptr,
                                      &zy::jov::StreamIoProc, out.Info(), encrypt ? decoy.c_str() : nullptr, nullptr,
                                      nullptr, flags);
  // Only negative results are failures. The library's value is returned unchanged and, being
  // negative, still satisfies FAILED, while the log line carries E_FAIL.
  if (result < 0) {
    Line(JOV_MESSAGE_ERROR, E_FAIL, function, kPartSource, __LINE__,
         (encrypt ? u"Unable to encrypt clear data of audio part " : u"Unable to decrypt encrypted audio part ") +
             PartText(this));
    return result;
  }
  hr = m_stmHelper.Attach(target.Get());
  if (FAILED(hr)) {
    Line(JOV_MESSAGE_ERROR, hr, function, kPartSource, __LINE__,
         (encrypt ? u"Unable to attach new encrypted stream to audio part " : u"Unable to attach new decrypted stream to audio part ") +
             PartText(this));
    return hr;
  }
  m_stmHelper.Seek(0);
  return hr;
}

// Does nothing, and reports success, for a part whose stream was never set up or is already
// encrypted, so a repeated call does not encrypt twice.
HRESULT CZyJovAudioPart::Encrypt(HSEALTONEO handle) {
  constexpr const char16_t* kName = u"CZyJovAudioPart::Encrypt";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  if (!m_bStreamReady || IsEncrypted()) return S_OK;
  // The size query and the descriptions serve only this log line, so they are skipped when the
  // level is off.
  if (CZyJovLogEntry::IsEnabled(JOV_MESSAGE_INFO)) {
    LONG size = 0;
    m_stmHelper.Size(&size);
    CZyJovPart* root = GetAncestor();
    Line(JOV_MESSAGE_INFO, S_OK, kName, kPartSource, __LINE__,
         u"Encrypting audio part " + PartText(this) + u" (" + zy::jov::Decimal(size) + u" bytes) of message " +
             (root != this ? PartText(root) : std::u16string()));
  }
  std::u16string decoy;
  GetDecoyPath(decoy);
  // Stops before the stream is touched, so the clear recording stays in place when there is no
  // decoy to go with it.
  if (decoy.empty()) {
    Line(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kPartSource, __LINE__,
         u"Unable to encrypt clear data of audio part " + PartText(this));
    return E_INVALIDARG;
  }
  return Process(handle, SEALTONEO_ENCRYPT, decoy, kName);
}

HRESULT CZyJovAudioPart::Decrypt() {
  constexpr const char16_t* kName = u"CZyJovAudioPart::Decrypt";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  if (CZyJovLogEntry::IsEnabled(JOV_MESSAGE_INFO)) {
    CZyJovPart* root = GetAncestor();
    Line(JOV_MESSAGE_INFO, S_OK, kName, kPartSource, __LINE__,
         u"Decrypting audio part " + PartText(this) + (root != this ? u" of message " + PartText(root) : std::u16string()));
  }
  // The log line above is written before this test, so it also appears for recordings that turn
  // out to be plain and are left alone.
  if (!m_bStreamReady || !IsEncrypted()) return S_OK;
  CZyJovCryptKeeper keeper;
  HSEALTONEO handle = nullptr;
  const HRESULT hr = keeper.GetDecryptHandle(handle);
  if (FAILED(hr)) {
    Line(JOV_MESSAGE_ERROR, hr, kName, kPartSource, __LINE__,
         u"Unable to initialize sealtone for decrypting audio part " + PartText(this));
    return hr;
  }
  // The keeper is still in scope while Process runs, so the handle is used within the lifetime of
  // the object that gave it.
  return Process(handle, SEALTONEO_DECRYPT, std::u16string(), kName);
}

// ---- audio buffer ----------------------------------------------------------------------------------

CZyJovAudioBuffer::CZyJovAudioBuffer() : m_bInitialized(false) {}

CZyJovAudioBuffer::CZyJovAudioBuffer(TQeAutoUnknown<IStream>& stream) : m_bInitialized(true), m_pStream(stream) {}

CZyJovAudioBuffer::~CZyJovAudioBuffer() = default;

HRESULT CZyJovAudioBuffer::GetStream(TQeAutoUnknown<IStream>& stream) {
  constexpr const char16_t* kName = u"CZyJovAudioBuffer::GetStream";
  return zy::jov::Export({JOV_TRACE, this, kName, kBufferCaught}, [&]() -> HRESULT {
    // A supplied stream takes precedence, and the helper is not involved. Otherwise the temporary
    // file is made on the first call, and later calls refer to that same file.
    if (!m_pStream.IsNull()) {
      stream = m_pStream;
      return S_OK;
    }
    if (!m_bInitialized) {
      const HRESULT hr = m_stmHelper.InitializeOnFile(nullptr, 1, 1, 1);
      if (FAILED(hr)) {
        Line(JOV_AUDIO_ERROR, hr, kName, kBufferSource, __LINE__, u"Cannot initialize new stream helper on anonymous temp file");
        return hr;
      }
      m_bInitialized = true;
    }
    const HRESULT hr = m_stmHelper.Reference(stream.ReleaseForOutput());
    if (FAILED(hr)) Line(JOV_AUDIO_ERROR, hr, kName, kBufferSource, __LINE__, u"Could not get reference to buffer IStream");
    return hr;
  });
}
