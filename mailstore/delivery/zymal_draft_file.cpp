#include "mailstore/delivery/zymal_draft_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "mailstore/zymal_address_list.h"
#include "mailstore/zymal_config.h"
#include "mailstore/db/zymal_headers.h"
#include "mailstore/zymal_log.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "platform/os/os_errors.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalDraftOnFile";
using zy::mal::kFlagDelivery;
using zy::mal::kFlagHeaders;
using zy::mal::kFlagInner;

constexpr size_t kFoldWidth = 78;
constexpr size_t kSubjectChunk = 726;
constexpr size_t kAddressLine = 979;
constexpr size_t kMaxLine = 998;  // RFC 5322: a line's bytes without its CR LF
constexpr ULONG kPlainBlock = 8192;
constexpr ULONG kBase64Block = 28500;  // 500 lines of 57 bytes
constexpr mode_t kFileMode = 0600;  // queued mail is read by the service's own user only

void (*g_clock)(SYSTEMTIME*) = nullptr;
std::u16string (*g_ids)() = nullptr;

std::u16string NewId() { return g_ids != nullptr ? g_ids() : zy::mal::NewIdentifier(); }

std::string Native(const std::u16string& path) { return zy::ToU8(path); }

bool IsAscii(const std::u16string& text) {
  for (char16_t c : text)
    if (c > 0x7F) return false;
  return true;
}

std::string Base64(const std::string& in) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    const size_t have = std::min<size_t>(3, in.size() - i);
    if (have > 1) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (have > 2) v |= static_cast<unsigned char>(in[i + 2]);
    out += a[(v >> 18) & 63];
    out += a[(v >> 12) & 63];
    out += have > 1 ? a[(v >> 6) & 63] : '=';
    out += have > 2 ? a[v & 63] : '=';
  }
  return out;
}

// UTF-8 cut into pieces of at most `chunk` bytes, each ending on a whole character.
std::vector<std::string> Chunks(const std::string& bytes, size_t chunk) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = std::min(bytes.size(), at + chunk);
    if (end < bytes.size()) {
      size_t cut = end;
      while (cut > at && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
      if (cut > at) end = cut;  // a chunk smaller than one character keeps its bytes whole anyway
      else {
        end = at + 1;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) ++end;
      }
    }
    out.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return out;
}

// A line too long for one line folded as RFC 5322 folds (a line break goes in before a blank), in
// pieces of at most kMaxLine bytes, short ones preferred; empty when it has no blank to fold at.
std::vector<std::string> FoldAtBlanks(const std::string& line) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (line.size() - start > kMaxLine) {
    auto lastBlank = [&](size_t width) {
      for (size_t i = std::min(line.size() - 1, start + width); i > start; --i)
        if (line[i] == ' ' || line[i] == '\t') return i;
      return std::string::npos;
    };
    size_t cut = lastBlank(kFoldWidth);
    if (cut == std::string::npos) cut = lastBlank(kMaxLine);
    if (cut == std::string::npos) return {};
    pieces.push_back(line.substr(start, cut - start));
    start = cut;  // the blank begins the next piece
  }
  pieces.push_back(line.substr(start));
  return pieces;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads up to `size` bytes, fewer only at the end of the stream.
HRESULT FillBlock(IStream* stream, unsigned char* buffer, ULONG size, ULONG& got) {
  got = 0;
  while (got < size) {
    ULONG n = 0;
    HRESULT hr = stream->Read(buffer + got, size - got, &n);
    if (FAILED(hr)) return hr;
    if (n == 0) break;
    got += n;
  }
  return S_OK;
}

}  // namespace

namespace zy::mal {

zy::PublishOptions QueuePublishing(const std::string& finalPath, bool syncFile) {
  const size_t slash = finalPath.rfind('/');
  zy::PublishOptions options;
  options.placing = zy::Placing::kNewOnly;
  options.syncFile = syncFile;
  options.mode = kFileMode;
  // Beside the folder: nothing lists it as queue.
  options.stagingFolder = (slash == std::string::npos ? std::string(".") : finalPath.substr(0, slash)) + ".compose";
  ::mkdir(options.stagingFolder.c_str(), 0700);  // EEXIST is the usual answer; any other shows at the stage
  return options;
}

}  // namespace zy::mal

zy::mal::SeamRestorer SetDraftClockForTest(void (*clock)(SYSTEMTIME*)) {
  return zy::mal::SeamRestorer([before = std::exchange(g_clock, clock)] { g_clock = before; });
}
zy::mal::SeamRestorer SetDraftIdsForTest(std::u16string (*ids)()) {
  return zy::mal::SeamRestorer([before = std::exchange(g_ids, ids)] { g_ids = before; });
}

CZyMalDraftOnFile::~CZyMalDraftOnFile() = default;

HRESULT CZyMalDraftOnFile::Open(const WCHAR* fileName) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalDraftOnFile::Open");
  if (fileName == nullptr) return E_INVALIDARG;
  m_fileName = fileName;
  m_published = false;
  // Composed in a file of its own: the queue sees it only once it is whole, and then never over a file.
  const zy::PublishResult staged = m_staged.Stage(Native(m_fileName), zy::mal::QueuePublishing(Native(m_fileName), false));
  if (!staged.ok()) {
    ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"_wfopen(%s,w+b) failed", m_fileName.c_str());
    return E_UNEXPECTED;
  }
  // The lock lives on a descriptor of its own, so that it outlasts the writing one until the file
  // is delivered, queued or removed.
  HRESULT hr = m_lock.Acquire(zy::ToU16(m_staged.path()));
  if (FAILED(hr)) {
    m_staged.Discard();
    ZYMAL_ERROR(kFlagDelivery, hr, u"_wfopen(%s,w+b) failed", m_fileName.c_str());
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT CZyMalDraftOnFile::Close() {
  // A file never published goes: half a message is no use to anyone.
  m_staged.Discard();
  return S_OK;
}

HRESULT CZyMalDraftOnFile::Rollback() {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalDraftOnFile::Rollback");
  m_staged.Discard();
  HRESULT hr = S_OK;
  if (m_published && ::unlink(Native(m_fileName).c_str()) != 0 && errno != ENOENT) {
    hr = zy::HResultFromErrno(errno);
    ZYMAL_ERROR(kFlagDelivery, hr,
                u"Could not delete file %s as part of a rollback on compose failure.  The file will be stranded.",
                m_fileName.c_str());
  }
  m_lock.Release();
  return hr;
}

HRESULT CZyMalDraftOnFile::Write(const void* bytes, size_t size, int spaces, int crlfs) {
  if (bytes == nullptr || !m_staged.staged()) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  if (spaces > 0) {
    if (const zy::PublishResult r = m_staged.Write(" ", 1); !r.ok()) {
      ZYMAL_ERROR(kFlagDelivery, r.hr(), u"WriteFile(SP) failed");
      return r.hr();
    }
  }
  if (size > 0) {
    if (const zy::PublishResult r = m_staged.Write(bytes, size); !r.ok()) {
      ZYMAL_ERROR(kFlagDelivery, r.hr(), u"WriteFile(%d) failed", static_cast<int>(size));
      return r.hr();
    }
  }
  for (int i = 0; i < crlfs; ++i) {
    if (const zy::PublishResult r = m_staged.Write("\r\n", 2); !r.ok()) {
      ZYMAL_ERROR(kFlagDelivery, r.hr(), u"WriteFile(CRLF) failed");
      return r.hr();
    }
  }
  return S_OK;
}

namespace {

// The fold of a plain subject line: past 78 bytes at spaces, commas, TABs and semicolons, each piece
// up to and including its fold point, the pieces after the first with one space in front.
std::vector<std::string> FoldLikeSubject(const std::string& line) {
  std::vector<std::string> pieces;
  if (line.size() <= kFoldWidth) return {line};
  size_t start = 0;
  size_t kept = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c != ' ' && c != ',' && c != '\t' && c != ';') continue;
    if (i - start > kFoldWidth) {
      // Up to and including the last fold point kept, or this one when none was.
      const size_t cut = kept != std::string::npos ? kept : i;
      pieces.push_back((pieces.empty() ? "" : " ") + line.substr(start, cut + 1 - start));
      start = cut + 1;
      kept = cut == i ? std::string::npos : i;
    } else {
      kept = i;
    }
  }
  pieces.push_back((pieces.empty() ? "" : " ") + line.substr(start));
  return pieces;
}

bool AllFit(const std::vector<std::string>& lines) {
  for (const auto& l : lines)
    if (l.size() > kMaxLine) return false;
  return true;
}

}  // namespace

HRESULT CZyMalDraftOnFile::WriteLines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    if (zy::mal::IsEnabled(kFlagHeaders)) zy::mal::WriteAnsiLine(kFlagHeaders, "AddHeader(%s)", l.c_str());
    HRESULT hr = WriteText(l, 0, 1);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CZyMalDraftOnFile::AddHeader(const std::u16string& name, const std::u16string& value, bool fold) {
  if (name.empty() || value.empty()) return S_OK;
  const std::string line = zy::ToU8(name) + ": " + zy::ToU8(value);
  if (fold) return WriteLines(FoldLikeSubject(line));
  if (line.size() <= kMaxLine) return WriteLines({line});
  // Longer than a line may be: folded before blanks, which a reader unfolds to the same text.
  const std::vector<std::string> pieces = FoldAtBlanks(line);
  if (pieces.empty()) {
    ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"The header %s of %d bytes has no blank to fold it at", name.c_str(),
                static_cast<int>(line.size()));
    return E_INVALIDARG;
  }
  return WriteLines(pieces);
}

namespace {

// RFC 2047 "B" words of at most `chunk` UTF-8 bytes, one a line: the first after `lead`, the others
// after one space, the last followed by `tail`. Characters beyond the basic plane become their 4-byte
// UTF-8 form, and no word cuts a character.
std::vector<std::string> EncodedWordLines(const std::string& lead, const std::u16string& text, size_t chunk,
                                          const std::string& tail) {
  const std::vector<std::string> pieces = Chunks(zy::ToU8(text), chunk);
  std::vector<std::string> lines;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string line = (i == 0 ? lead : std::string(" ")) + "=?UTF-8?B?" + Base64(pieces[i]) + "?=";
    if (i + 1 == pieces.size()) line += tail;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The chunk of an address's encoded display name: what leaves its line within 979 bytes beside the
// header's name and the mailbox, three quarters of it, a multiple of 6.
size_t AddressChunk(size_t nameLength, const std::u16string& mailbox) {
  const size_t used = nameLength + zy::ToU8(mailbox).size();
  size_t chunk = kAddressLine > used ? (kAddressLine - used) * 3 / 4 : 0;
  chunk -= chunk % 6;
  return chunk == 0 ? 6 : chunk;
}

}  // namespace

HRESULT CZyMalDraftOnFile::AddEncodedWords(const std::string& lead, const std::u16string& text, size_t chunk,
                                          const std::string& tail) {
  const std::vector<std::string> lines = EncodedWordLines(lead, text, chunk, tail);
  if (!AllFit(lines)) {
    ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"An encoded header line of %S is longer than a line may be", lead.c_str());
    return E_INVALIDARG;
  }
  return WriteLines(lines);
}

HRESULT CZyMalDraftOnFile::AddAddress(const char16_t* name, const std::u16string& text) {
  if (name == nullptr || text.empty()) return E_INVALIDARG;
  std::vector<zy::mal::ListMailbox> mailboxes;
  for (const zy::mal::ListPiece& piece : zy::mal::ReadAddressList(text)) {
    if (!piece.readable) {
      mailboxes.clear();  // the helper reads by the same rule and never takes such a text
      break;
    }
    mailboxes.push_back(piece.mailbox);
  }
  if (mailboxes.empty()) {
    ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"An invalid message address was specified - %s: %s", name, text.c_str());
    return E_INVALIDARG;
  }
  // Written from the pieces read, one mailbox after another, a line folded before a mailbox that no
  // longer fits in 78 bytes. A name beyond ASCII, or one too long for a line of its own, goes in
  // encoded words of their own lines, the address after the last.
  const std::string lead = zy::ToU8(name) + ": ";
  const size_t nameLength = zy::WideLength(name);
  std::vector<std::string> lines;
  std::string line = lead;
  auto put = [&](const std::string& fragment, bool ownLine) {
    if (line.size() == lead.size() && lines.empty()) {
      line += fragment;
    } else if (!ownLine && line.size() + 1 + fragment.size() <= kFoldWidth) {
      line += " " + fragment;
    } else {
      lines.push_back(std::move(line));
      line = " " + fragment;
    }
  };
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    const zy::mal::ListMailbox& m = mailboxes[i];
    const std::u16string& group = m.group;
    // A group's name beyond ASCII goes in encoded words of their own lines, as a display name does.
    const bool asciiGroup = IsAscii(group);
    const std::string groupName = asciiGroup ? zy::ToU8(zy::mal::WriteDisplayName(group)) : std::string();
    // A group whose name no line holds goes as its members alone: never refused once accepted.
    const bool grouped = !group.empty() && (!asciiGroup || lead.size() + groupName.size() + 1 <= kMaxLine);
    const bool opens = grouped && (i == 0 || mailboxes[i - 1].group != group);
    const bool closes = grouped && (i + 1 == mailboxes.size() || mailboxes[i + 1].group != group);
    if (opens && asciiGroup) put(groupName + ":", false);
    if (opens && !asciiGroup)
      for (const std::string& w : EncodedWordLines("", group, AddressChunk(nameLength, u""), ":")) put(w, true);
    const std::string tail = std::string(closes ? ";" : "") + (i + 1 < mailboxes.size() ? "," : "");
    const std::string plain = zy::ToU8(zy::mal::WriteMailbox(m)) + tail;
    if (m.display.empty() || (IsAscii(m.display) && lead.size() + plain.size() <= kMaxLine)) {
      put(plain, false);
      continue;
    }
    const std::vector<std::string> words =
        EncodedWordLines("", m.display, AddressChunk(nameLength, m.Address()), " <" + zy::ToU8(m.Address()) + ">" + tail);
    for (const std::string& w : words) put(w, true);
  }
  lines.push_back(std::move(line));
  if (!AllFit(lines)) {
    ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"An address of %s is longer than a header line may be: %s", name, text.c_str());
    return E_INVALIDARG;
  }
  return WriteLines(lines);
}

HRESULT CZyMalDraftOnFile::AddNullSender(const std::u16string& display, bool quoted) {
  // "From: <>", or the name before the empty brackets: as given when it is ASCII and fits a line,
  // else in encoded words (never raw 8-bit in a header).
  static const std::string kLead = "From: ";
  if (display.empty()) return WriteLines({kLead + "<>"});
  const std::string plain = kLead + zy::ToU8(zy::mal::WriteDisplayName(display, quoted)) + " <>";
  if (IsAscii(display) && plain.size() <= kMaxLine) return WriteLines({plain});
  return AddEncodedWords(kLead, display, AddressChunk(4, u""), " <>");
}

HRESULT CZyMalDraftOnFile::AddRecipientLines(const std::vector<std::u16string>& addresses) {
  // One line of ";"-joined addresses; a list too long for one line goes on in further lines of the
  // same name, each of which the retry reader adds to the envelope.
  static const std::string kName = "X-QuorvelOrvane-Recipients: ";
  std::vector<std::string> lines;
  std::string line;
  for (const auto& a : addresses) {
    const std::string one = zy::ToU8(a);
    if (kName.size() + one.size() > kMaxLine) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"The address %s is longer than a header line may be", a.c_str());
      return E_INVALIDARG;
    }
    if (!line.empty() && line.size() + 1 + one.size() > kMaxLine) {
      lines.push_back(std::move(line));
      line.clear();
    }
    line += line.empty() ? kName + one : ";" + one;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return WriteLines(lines);
}

HRESULT CZyMalDraftOnFile::AddDate() {
  SYSTEMTIME t{};
  if (g_clock != nullptr) g_clock(&t);
  else GetSystemTime(&t);
  char line[80];
  std::snprintf(line, sizeof line, "Date: %s, %.2d %s %.2d %.2d:%.2d:%.2d +0000", kDays[t.wDayOfWeek % 7], t.wDay,
                kMonths[(t.wMonth + 11) % 12], t.wYear, t.wHour, t.wMinute, t.wSecond);
  if (zy::mal::IsEnabled(kFlagHeaders)) zy::mal::WriteAnsiLine(kFlagHeaders, "AddHeader(%s)", line);
  return WriteText(line, 0, 1);
}

HRESULT CZyMalDraftOnFile::AddContent(const CZyMalDraft& draft) {
  if (draft.messageType == ZYMAL_MSGTYPE_VM) {
    const std::u16string type = draft.contentType.empty() ? u"audio/wav; name=VoiceMessage.wav" : draft.contentType;
    HRESULT hr = AddHeader(u"Content-Type", type, false);
    if (FAILED(hr)) ZYMAL_ERROR(kFlagDelivery, hr, u"AddHeader(Content-Type) failed");
    if (type.size() >= 15 && zy::EqualNoCase(std::u16string_view(type).substr(0, 15), u"multipart/mixed")) return S_OK;
    if (draft.bodyEncoding != 0) {
      hr = AddHeader(u"Content-Transfer-Encoding", draft.bodyEncoding == 1 ? u"Base64" : u"8bit", false);
      if (FAILED(hr)) ZYMAL_ERROR(kFlagDelivery, hr, u"AddHeader(Content-Transfer-Encoding) failed");
    }
    hr = AddHeader(u"Content-Disposition",
                   draft.contentDisposition.empty() ? u"inline; filename=VoiceMessage.wav; voice=Voice-Message"
                                                    : draft.contentDisposition,
                   false);
    if (FAILED(hr)) ZYMAL_ERROR(kFlagDelivery, hr, u"AddHeader(Content-Disposition) failed");
    hr = AddHeader(u"Content-Location", draft.contentLocation, false);
    if (FAILED(hr)) ZYMAL_ERROR(kFlagDelivery, hr, u"AddHeader(Content-Location) failed");
    return S_OK;
  }
  if (draft.messageType == ZYMAL_MSGTYPE_EM) {
    HRESULT hr = AddHeader(u"X-QuorvelOrvane-MessageType", u"Email", false);
    if (FAILED(hr)) return hr;
    hr = AddHeader(u"Content-Type", draft.contentType.empty() ? u"text/plain; charset=UTF-8; format=flowed" : draft.contentType,
                   false);
    if (FAILED(hr)) ZYMAL_ERROR(kFlagDelivery, hr, u"AddHeader(Content-Type) failed");
    hr = AddHeader(u"Content-Transfer-Encoding", draft.bodyEncoding == 1 ? u"Base64" : u"8bit", false);
    if (FAILED(hr)) ZYMAL_ERROR(kFlagDelivery, hr, u"AddHeader(Content-Transfer-Encoding) failed");
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
}

HRESULT CZyMalDraftOnFile::AddData(short encoding, IStream* stream, bool leading, bool trailing) {
  if (!zy::mal::IsValidEncoding(encoding)) {
    ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"EncodeStream passed invalid argument");
    return E_UNEXPECTED;
  }
  if (stream == nullptr) return E_UNEXPECTED;
  HRESULT hr;
  if (leading && FAILED(hr = WriteText("", 0, 1))) return hr;
  if (FAILED(stream->Seek(MakeLargeInteger(0), STREAM_SEEK_SET, nullptr))) {
    ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"seek(0,0) failed");
    return E_UNEXPECTED;
  }
  const bool base64 = encoding == 1;
  const ULONG block = base64 ? kBase64Block : kPlainBlock;
  std::vector<unsigned char> in(block);
  std::string encoded;
  for (;;) {
    // A block is filled until the stream ends: a short read of an HTTP stream is not its end.
    ULONG got = 0;
    if (FAILED(FillBlock(stream, in.data(), block, got))) {
      ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"Timeout Occurred reading message data");
      return E_UNEXPECTED;
    }
    if (base64) {
      zy::mal::Base64Lines(in.data(), got, encoded);
      hr = WriteText(encoded);
    } else {
      hr = Write(in.data(), got, 0, 0);
    }
    if (FAILED(hr)) return hr;
    if (got < block) break;
  }
  if (trailing && FAILED(hr = WriteText("", 0, 1))) return hr;
  return S_OK;
}

namespace {

// Whether a stream's last two bytes are CR LF (a stored header block ends its last line so).
bool EndsWithLineEnd(IStream* stream) {
  char tail[2] = {};
  ULONG got = 0;
  return SUCCEEDED(stream->Seek(MakeLargeInteger(-2), STREAM_SEEK_END, nullptr)) &&
         SUCCEEDED(stream->Read(tail, 2, &got)) && got == 2 && tail[0] == '\r' && tail[1] == '\n';
}

}  // namespace

HRESULT CZyMalDraftOnFile::AddSerialized(const CZyMalDraftAttachment& a) {
  HRESULT hr = S_OK;
  // The stored header lines end with CR LF: the one written after them is the empty line that ends
  // the header block, and the data follows it at once, as stored (another CR LF would become its
  // first line).
  bool headerBlockOpen = true;
  if (a.headersStream) {
    headerBlockOpen = !EndsWithLineEnd(a.headersStream.get());
    hr = AddData(0, a.headersStream.get(), false, true);
    if (FAILED(hr)) return hr;
  }
  if (a.data) {
    hr = AddData(a.encoding, a.data.get(), headerBlockOpen, true);
    if (FAILED(hr)) return hr;
  }
  if (a.separatorsStream) hr = AddData(0, a.separatorsStream.get(), false, false);
  return hr;
}

HRESULT CZyMalDraftOnFile::Compose(CZyMalDraft& draft) {
  CZyMalEntryExit scope(kFlagInner, this, u"CZyMalDraftOnFile::Compose");
  m_sender = draft.sender;
  m_senderAddress = draft.senderAddress;
  m_envelopeRecipients = draft.envelopeRecipients;
  m_envelopeOnly.clear();
  m_envelopeBytes = 0;
  HRESULT hr = S_OK;
  for (const auto& r : draft.recipients) {
    std::vector<std::u16string> addresses;
    if (r.kind == ZYMAL_RECIP_BCC && zy::mal::RecipientAddresses(r.text, addresses))
      m_envelopeOnly.insert(m_envelopeOnly.end(), addresses.begin(), addresses.end());
  }
  if (m_routed) {
    // The envelope-only lines first: from its first byte the file names its server and its Bcc
    // recipients, which the sender and the retry thread name to the server and never send.
    std::vector<std::string> lines = {"X-QuorvelOrvane-Host: " + zy::ToU8(m_route)};
    for (const auto& a : m_envelopeOnly) lines.push_back("X-QuorvelOrvane-Bcc: " + zy::ToU8(a));
    if (!AllFit(lines)) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"AddEnvelope() failed: a server or Bcc address longer than a line may be");
      return E_INVALIDARG;
    }
    for (const auto& l : lines) {
      if (FAILED(hr = WriteText(l, 0, 1))) {
        ZYMAL_ERROR(kFlagDelivery, hr, u"AddEnvelope() failed");
        return hr;
      }
      m_envelopeBytes += l.size() + 2;
    }
  }
  hr = AddDate();
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddDate() failed");
    return hr;
  }
  std::u16string nullName;
  bool quotedName = false;
  hr = zy::mal::NullSender(draft.sender, nullName, quotedName) ? AddNullSender(nullName, quotedName)
                                                              : AddAddress(u"From", draft.sender);
  if (FAILED(hr)) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddAddress(From,%s) failed", draft.sender.c_str());
    return hr;
  }
  static const char16_t* const kKinds[] = {u"To", u"Cc", u"Bcc"};
  for (const auto& r : draft.recipients) {
    // A Bcc recipient is named to the server only: the message shows none.
    if (r.kind == ZYMAL_RECIP_BCC) continue;
    if (FAILED(hr = AddAddress(kKinds[r.kind], r.text))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddAddress(%s,%s) failed", kKinds[r.kind], r.text.c_str());
      return hr;
    }
    std::vector<std::u16string> addresses;
    zy::mal::RecipientAddresses(r.text, addresses);
    if (FAILED(hr = AddRecipientLines(addresses))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddHeader(X-QuorvelOrvane-Recipients) failed");
      return hr;
    }
  }
  if (FAILED(hr = AddHeader(u"MIME-Version", u"1.0", false))) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddMimeVersion() failed");
    return hr;
  }
  m_messageId = draft.messageId.empty() ? u"MAL." + NewId() : draft.messageId;
  if (FAILED(hr = AddHeader(u"Message-Id", m_messageId, false))) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddMessageId() failed");
    return hr;
  }
  if (FAILED(hr = AddHeader(u"X-QuorvelOrvane-HandlerId", draft.handlerId, false))) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddHandlerId() failed");
    return hr;
  }
  if (draft.readReceipt || draft.deliveryReceipt) {
    CZyMalAddressParts parts;
    if (!draft.sender.empty()) ParseAddress(draft.sender, parts);
    if (draft.readReceipt && FAILED(hr = AddHeader(u"X-QuorvelOrvane-Return-Receipt-To", parts.address, false))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddReadReceipt() failed");
      return hr;
    }
    if (draft.deliveryReceipt && FAILED(hr = AddHeader(u"Disposition-Notification-To", parts.address, false))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddDeliveryReceipt() failed");
      return hr;
    }
  }
  if (FAILED(hr = AddHeader(u"X-QuorvelOrvane-CallerAni", draft.callerId, false))) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddCallerAni() failed");
    return hr;
  }
  if (draft.secure && FAILED(hr = AddHeader(u"X-QuorvelOrvane-Secure", u"1", false))) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddSecure() failed");
    return hr;
  }
  {
    static const char* const kImportance[] = {"Normal", "Low", "High"};
    static const int kPriority[] = {3, 5, 1};
    const int i = draft.importance >= 0 && draft.importance <= 2 ? draft.importance : 0;
    char text[80];
    std::snprintf(text, sizeof text, "%s: %s\r\n%s: %d\r\n", "Importance", kImportance[i], "X-Priority", kPriority[i]);
    if (zy::mal::IsEnabled(kFlagHeaders)) zy::mal::WriteAnsiLine(kFlagHeaders, "AddHeader(%s)", text);
    if (FAILED(hr = WriteText(text))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddImportance() failed");
      return hr;
    }
  }
  {
    static const char16_t* const kSensitivity[] = {u"None", u"Personal", u"Private", u"Company-Confidential"};
    const int i = draft.sensitivity >= 0 && draft.sensitivity <= 3 ? draft.sensitivity : 0;
    if (FAILED(hr = AddHeader(u"Sensitivity", kSensitivity[i], false))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddSensitivity() failed");
      return hr;
    }
  }
  if (!draft.subject.empty()) {
    // A plain subject whose fold would leave a line longer than a line may be (a long run without
    // a fold point) is written as encoded words, which a reader decodes to the same text.
    const bool plain = IsAscii(draft.subject) && AllFit(FoldLikeSubject("Subject: " + zy::ToU8(draft.subject)));
    hr = plain ? AddHeader(u"Subject", draft.subject, true)
               : AddEncodedWords("Subject: ", draft.subject, kSubjectChunk, "");
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddSubject() failed");
      return hr;
    }
  }
  if (draft.messageType == ZYMAL_MSGTYPE_VM && FAILED(hr = AddHeader(u"X-QuorvelOrvane-MessageType", u"Voice", false))) {
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddMessageType() failed");
    return hr;
  }
  const bool multipart = !draft.attachments.empty();
  std::string boundary;
  if (multipart) {
    boundary = "==" + zy::ToU8(NewId()) + "==";
    hr = WriteText("Content-Type: multipart/mixed;", 0, 1);
    if (SUCCEEDED(hr)) hr = WriteText(" boundary=\"" + boundary + "\"", 0, 1);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddMultipart() failed");
      return hr;
    }
  }
  const bool hasBody = !draft.bodyText.empty() || draft.bodyStream;
  if (hasBody) {
    if (multipart && FAILED(hr = WriteText("\r\n\r\n--" + boundary, 0, 1))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddBoundary() failed");
      return hr;
    }
    if (FAILED(hr = AddContent(draft))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddContent() failed");
      return hr;
    }
    // A failed body write fails the whole composition: half a message is never sent.
    if (!draft.bodyText.empty()) {
      hr = WriteText("", 0, 1);
      if (SUCCEEDED(hr)) hr = WriteText(zy::ToU8(draft.bodyText), 0, 1);
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagDelivery, hr, u"AddData(%s) failed", u"body text");
        return hr;
      }
    } else if (FAILED(hr = AddData(draft.bodyEncoding, draft.bodyStream.get(), true, true))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddData(from stream) failed");
      return hr;
    }
  } else if (multipart && FAILED(hr = WriteText("", 0, 1))) {
    // Without a body the empty line still ends the message's headers before the first boundary.
    ZYMAL_ERROR(kFlagDelivery, hr, u"AddBoundary() failed");
    return hr;
  }
  if (multipart) {
    if (draft.serializedAttachments) {
      hr = WriteText("--" + boundary, 0, 1);
      if (SUCCEEDED(hr)) hr = WriteText("Content-Type: message/rfc822", 0, 2);
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagDelivery, hr, u"AddAttachment(%d) failed", 0);
        return hr;
      }
    }
    int index = 0;
    for (const auto& a : draft.attachments) {
      if (draft.serializedAttachments) {
        hr = AddSerialized(a);
        if (FAILED(hr)) {
          ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"AddData failed");
          hr = E_UNEXPECTED;
        }
      } else {
        hr = WriteText("--" + boundary, 0, 1);
        for (auto h = a.headers.begin(); SUCCEEDED(hr) && h != a.headers.end(); ++h) hr = AddHeader(h->first, h->second, false);
        if (SUCCEEDED(hr)) hr = AddData(a.encoding, a.data.get(), true, true);
      }
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagDelivery, hr, u"AddAttachment(%d) failed", index);
        return hr;
      }
      ++index;
    }
    if (FAILED(hr = WriteText("--" + boundary + "--", 0, 1))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"AddTerminator(%d,%S) failed", index, boundary.c_str());
      return hr;
    }
  }
  // Whole: now the queue may see it.
  if (const zy::PublishResult r = m_staged.Publish(); !r.ok()) {
    hr = r.hr();
    ZYMAL_ERROR(kFlagDelivery, hr, u"CreateFile(%s) failed", m_fileName.c_str());
    return hr;
  }
  m_published = true;
  return S_OK;
}
