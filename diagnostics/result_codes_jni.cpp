// The Java host's way to the result-code table, with the standard codes and a fallback text added.
#include <cstdio>
#include <string>

#include "com_quorvel_orvane_common_resultcodes_ResultCodeStrings.h"
#include "diagnostics/result_codes.h"
#include "platform/base/hresult.h"
#include "platform/base/system_messages.h"

namespace {

// Null means "not one of these" and sends the caller on to the next source.
const char16_t* StandardName(int32_t code) {
  switch (code) {
    case S_OK: return u"S_OK";
    case S_FALSE: return u"S_FALSE";
    case E_FAIL: return u"E_FAIL";
    case E_ACCESSDENIED: return u"E_ACCESSDENIED";
    case E_OUTOFMEMORY: return u"E_OUTOFMEMORY";
    case E_INVALIDARG: return u"E_INVALIDARG";
    default: return nullptr;
  }
}

// The length is passed on, so the text needs no terminator. The assertion guards the cast: both
// character types must have the same size.
jstring NewJavaString(JNIEnv* env, const char16_t* text, std::size_t length) {
  static_assert(sizeof(jchar) == sizeof(char16_t));
  return env->NewString(reinterpret_cast<const jchar*>(text), static_cast<jsize>(length));
}

jstring NewJavaString(JNIEnv* env, const char16_t* text) {
  return NewJavaString(env, text, std::char_traits<char16_t>::length(text));
}

}  // namespace

// The first source with a text wins: standard names, the table, then the system message, where an
// empty text counts as none. If none knows 0x80049999, the result is that number in hex.
extern "C" JNIEXPORT jstring JNICALL
Java_com_quorvel_orvane_common_resultcodes_ResultCodeStrings_getResultCodeString(JNIEnv* env, jclass,
                                                                                 jint code) {
  if (const char16_t* name = StandardName(code)) return NewJavaString(env, name);
  if (const char16_t* literal = GetResultCodeLiteral(code)) return NewJavaString(env, literal);
  if (const char16_t* text = SystemMessageText(static_cast<uint32_t>(code)); text && *text)
    return NewJavaString(env, text);
  char hex[16];
  // The cast makes a negative code print as its 32-bit pattern. "0x", eight digits and the
  // terminator need 11 of the 16 characters.
  const int n = std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
  std::u16string wide(hex, hex + n);
  return NewJavaString(env, wide.data(), wide.size());
}
