/*
 * Builds and walks the tree of message parts, and holds the three quota limits. A part's place is
 * a list of numbers parsed from dotted text, and a multipart accepts a child by comparing the two
 * lists, so positions must be set before AdoptSubPart is called. Parents hold their children
 * through counted holders, while a child has a plain pointer back, set on adoption and cleared
 * when the parent is destroyed. That pointer leads from any part to the root, where the session is
 * asked for.
 */
#include "messaging/zyjovpart.h"

#include <limits>

#include "messaging/zyjovlog.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kPartSource = u".\\ZyJovPart";
constexpr const char16_t* kMultiPartSource = u".\\ZyJovMultiPart";

// One piece of a position: its leading decimal number (after an optional sign); 0 when it has no
// digits or its number does not fit 32 bits.
int32_t PositionNumber(const std::u16string& piece) {
  // Reading stops at the first character that is not a digit, so "12ab" gives 12 and "ab" gives 0.
  size_t i = 0;
  bool negative = false;
  if (i < piece.size() && (piece[i] == u'-' || piece[i] == u'+')) negative = piece[i++] == u'-';
  int64_t value = 0;
  bool digits = false;
  for (; i < piece.size() && piece[i] >= u'0' && piece[i] <= u'9'; ++i) {
    digits = true;
    value = value * 10 + (piece[i] - u'0');
    // Checked at each digit so that a long run of digits cannot overflow the 64-bit value. The
    // bound is one above the 32-bit maximum to let -2147483648 through; the range test after the
    // sign is applied rejects 2147483648 itself.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
  }
  if (!digits) return 0;
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(value);
}
}  // namespace

// The size is -1 until SetSize is called, which keeps it apart from a real size of 0.
CZyJovPart::CZyJovPart() : m_lSize(-1), m_pParent(nullptr) {}

CZyJovPart::~CZyJovPart() = default;

LONG CZyJovPart::GetSize() { return m_lSize; }

// "1.2" becomes {1, 2}. Empty pieces are skipped, so "1..2" gives the same list, and an empty
// string leaves the position empty.
void CZyJovPart::SetPosition(const std::u16string& position) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovPart::SetPosition");
  m_vPosition.clear();
  size_t start = 0;
  while (start <= position.size()) {
    size_t dot = position.find(u'.', start);
    if (dot == std::u16string::npos) dot = position.size();
    if (dot > start) m_vPosition.push_back(PositionNumber(position.substr(start, dot - start)));
    // Steps past the dot. For the last piece dot equals the text's size, so start ends one beyond
    // it and the loop stops.
    start = dot + 1;
  }
}

std::vector<int32_t>& CZyJovPart::GetPosition() { return m_vPosition; }

void CZyJovPart::SetSize(LONG size) { m_lSize = size; }

void CZyJovPart::SetParent(CZyJovMultiPart* parent) { m_pParent = parent; }

// A part without a parent is its own ancestor. The walk ends because an adopted child's position
// is one number longer than its parent's, which rules out a cycle as long as positions are not
// changed after adoption.
CZyJovPart* CZyJovPart::GetAncestor() {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovPart::GetAncestor");
  CZyJovPart* part = this;
  while (part->m_pParent != nullptr) part = part->m_pParent;
  return part;
}

CZyJovSession* CZyJovPart::GetSession() {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovPart::GetSession");
  CZyJovPart* root = GetAncestor();
  // The comparison stops a root from calling itself without end: this version has no session of
  // its own to give and returns null there.
  return root != this ? root->GetSession() : nullptr;
}

void CZyJovPart::ToString(std::u16string& text) {
  bool first = true;
  for (int32_t number : m_vPosition) {
    if (!first) text += u".";
    first = false;
    // A number of 1000 or more is logged and left out, but its dot has already been written: {1,
    // 1000, 3} reads "1..3".
    if (number < 1000) {
      text += zy::jov::Decimal(number);
    } else {
      Log(JOV_MESSAGE_ERROR, E_JOV_UNEXPECTED_VALUE, u"CZyJovPart::ToString", kPartSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Part index value exceeds limit of 1000 value is "; e.Append(number); });
    }
  }
}

CZyJovMultiPart::CZyJovMultiPart() = default;

CZyJovMultiPart::~CZyJovMultiPart() {
  // A child can outlive this object if someone else holds it, so its back pointer must be cleared
  // before it dangles. The parent test leaves alone a child that another multipart has adopted
  // since.
  for (auto& sub : m_vSubParts) {
    if (sub && sub->GetParent() == this) sub->SetParent(nullptr);
  }
  m_vSubParts.clear();
}

CZyJovPart::ContentType CZyJovMultiPart::GetContentType() { return CONTENT_MULTIPART; }

bool CZyJovMultiPart::AdoptSubPart(TZyJovCountedPtr<CZyJovPart>& subPart, bool append) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMultiPart::AdoptSubPart");
  if (!subPart) return false;
  const std::vector<int32_t>& mine = m_vPosition;
  const std::vector<int32_t>& theirs = subPart->GetPosition();
  // The child must lie directly below this part: {1} accepts {1, 2} but refuses {1, 2, 1} for its
  // length and {2, 1} for its first number. A part with an empty position accepts any child with a
  // single number.
  if (theirs.size() != mine.size() + 1) return false;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (theirs[i] != mine[i]) return false;
  }
  // The caller chooses the end; children are not sorted by position, and a second child with the
  // same position is not refused.
  if (append) m_vSubParts.push_back(subPart);
  else m_vSubParts.insert(m_vSubParts.begin(), subPart);
  // Set once the list holds the child, so a refused part keeps the parent it had.
  subPart->SetParent(this);
  return true;
}

void CZyJovMultiPart::AppendSubParts(std::u16string& text) {
  text += u" [";
  bool first = true;
  for (auto& sub : m_vSubParts) {
    if (!first) text += u" ";
    first = false;
    sub->ToString(text);
  }
  // Closes two brackets: the list opened here and the one the calling ToString opened before the
  // position, as in "multipart[pos=1 [text[pos=1.1] text[pos=1.2]]]".
  text += u"]]";
}

void CZyJovMultiPart::ToString(std::u16string& text) {
  text += u"multipart[pos=";
  CZyJovPart::ToString(text);
  AppendSubParts(text);
}

HRESULT CZyJovMultiPart::GetSubPartCount(unsigned int& count) {
  count = static_cast<unsigned int>(m_vSubParts.size());
  return S_OK;
}

HRESULT CZyJovMultiPart::GetSubPart(unsigned int index, CZyJovPart** part) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovMultiPart::GetSubPart");
  constexpr const char16_t* kName = u"CZyJovMultiPart::GetSubPart";
  if (part == nullptr) {
    Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kMultiPartSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Part out parameter is ";
      e.Append(0, 16);
      e << u" and the requested index is ";
      e.AppendUnsigned(index);
    });
    return E_INVALIDARG;
  }
  *part = nullptr;
  // Indexes start at 0, so the part count itself is already out of range; the out pointer is null
  // in that case.
  if (index >= m_vSubParts.size()) {
    Log(JOV_MESSAGE_INFO, E_JOV_NOT_FOUND, kName, kMultiPartSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << u"No subpart found at index ";
      e.AppendUnsigned(index);
      e << u" of message " << self;
    });
    return E_JOV_NOT_FOUND;
  }
  *part = m_vSubParts[index].Get();
  Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
    std::u16string self, sub;
    ToString(self);
    (*part)->ToString(sub);
    e << u"Subpart returned for index ";
    e.AppendUnsigned(index);
    e << u" of message " << self << u" is " << sub;
  });
  return S_OK;
}

// Returns the first direct child of the type in list order, without searching inside nested
// multiparts. The pointer still belongs to the tree.
HRESULT CZyJovMultiPart::GetSubPartOfType(ContentType type, CZyJovPart** part) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovMultiPart::GetSubPartOfType");
  constexpr const char16_t* kName = u"CZyJovMultiPart::GetSubPartOfType";
  auto self = [this] {
    std::u16string text;
    ToString(text);
    return text;
  };
  if (part == nullptr) {
    Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kMultiPartSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Part out parameter is NULL"; });
    return E_INVALIDARG;
  }
  *part = nullptr;
  unsigned int count = 0;
  HRESULT hr = GetSubPartCount(count);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kMultiPartSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to determine subpart count on " << self(); });
    return hr;
  }
  for (unsigned int i = 0; i < count; ++i) {
    CZyJovPart* sub = nullptr;
    hr = GetSubPart(i, &sub);
    if (FAILED(hr) || sub == nullptr) {
      Log(JOV_MESSAGE_ERROR, hr, kName, kMultiPartSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unable to access subpart at index ";
        e.AppendUnsigned(i);
        e << u" of " << self();
      });
      return hr;
    }
    // Types are compared for equality, so a nested message reports CONTENT_MESSAGE and is not
    // found by asking for CONTENT_MULTIPART, although its class derives from the multipart.
    if (sub->GetContentType() == type) {
      *part = sub;
      return S_OK;
    }
  }
  Log(JOV_MESSAGE_INFO, E_JOV_NOT_FOUND, kName, kMultiPartSource, __LINE__, [&](CZyJovLogEntry& e) {
    e << u"No part of type ";
    e.Append(static_cast<int32_t>(type));
    e << u" found in " << self();
  });
  return E_JOV_NOT_FOUND;
}

CZyJovPart::ContentType CZyJovTextPart::GetContentType() { return CONTENT_TEXT; }

// A text part is a leaf: it takes no children and leaves the offered holder untouched.
bool CZyJovTextPart::AdoptSubPart(TZyJovCountedPtr<CZyJovPart>&, bool) { return false; }

void CZyJovTextPart::ToString(std::u16string& text) {
  text += u"text[pos=";
  CZyJovPart::ToString(text);
  text += u"]";
}

// Read as unsigned 32 bits this is the largest value, which the mailbox's quota checks treat as no
// limit.
const LONG CZyJovQuota::UNLIMITED = -1;

// The limits are stored as given; nothing requires the warning limit to lie below the other two.
CZyJovQuota::CZyJovQuota(LONG warning, LONG receive, LONG send)
    : m_lWarning(warning), m_lReceive(receive), m_lSend(send) {}
CZyJovQuota::CZyJovQuota(const CZyJovQuota& other) = default;
CZyJovQuota& CZyJovQuota::operator=(const CZyJovQuota& other) = default;
CZyJovQuota::~CZyJovQuota() = default;
