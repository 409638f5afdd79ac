// The Java host's way to the store: each native method converts its arguments, calls the flat export
// and converts the result. Only GetDbCredentials reports a result code; the others give an empty
// result on any failure (the store's log and audit event record it).
#include <openssl/crypto.h>

#include <vector>

#include "com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt.h"
#include "platform/base/hresult.h"
#include "security/wyencrypt/wyencrypt.h"

namespace {

static_assert(sizeof(jchar) == sizeof(WCHAR));

jbyteArray Bytes(JNIEnv* env, const BYTE* p, DWORD n) {
  jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
  if (a && n) env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(p));
  return a;
}
jbyteArray EmptyBytes(JNIEnv* env) { return env->NewByteArray(0); }

jstring Text(JNIEnv* env, const WCHAR* p, size_t n) {
  return env->NewString(reinterpret_cast<const jchar*>(p), static_cast<jsize>(n));
}
jstring EmptyText(JNIEnv* env) { return env->NewString(nullptr, 0); }

size_t TextLength(const WCHAR* p, size_t limit) {
  size_t n = 0;
  while (n < limit && p[n]) ++n;
  return n;
}

// A Java string's characters with a terminator; the host's copy is given back at once.
std::vector<WCHAR> Chars(JNIEnv* env, jstring s) {
  jsize n = env->GetStringLength(s);
  std::vector<WCHAR> out(static_cast<size_t>(n) + 1, 0);
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(out.data()));
  return out;
}

std::vector<BYTE> ArrayBytes(JNIEnv* env, jbyteArray a) {
  std::vector<BYTE> out(static_cast<size_t>(env->GetArrayLength(a)));
  if (!out.empty()) env->GetByteArrayRegion(a, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
  return out;
}

// Secrets leave no copy behind in this library's memory.
template <typename T>
void Wipe(std::vector<T>& v) {
  OPENSSL_cleanse(v.data(), v.size() * sizeof(T));
}

bool Append(JNIEnv* env, jobject buffer, const WCHAR* text, size_t n) {
  jclass cls = env->GetObjectClass(buffer);
  jmethodID append = env->GetMethodID(cls, "append", "(Ljava/lang/String;)Ljava/lang/StringBuffer;");
  if (!append) {
    env->ExceptionClear();
    return false;
  }
  jstring s = Text(env, text, n);
  if (!s) return false;
  env->CallObjectMethod(buffer, append, s);
  env->DeleteLocalRef(s);
  return true;
}

jstring Base64Result(JNIEnv* env, HRESULT (*encrypt)(const BYTE*, DWORD, WCHAR*, DWORD*), const std::vector<BYTE>& in) {
  DWORD size = 0;
  if (in.empty() || FAILED(encrypt(in.data(), static_cast<DWORD>(in.size()), nullptr, &size))) return EmptyText(env);
  std::vector<WCHAR> out(size / sizeof(WCHAR) + 1, 0);
  if (FAILED(encrypt(in.data(), static_cast<DWORD>(in.size()), out.data(), &size))) return EmptyText(env);
  return Text(env, out.data(), TextLength(out.data(), out.size()));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_GetDbCredentials(
    JNIEnv* env, jobject, jobject name, jobject password) {
  if (!name || !password) return E_INVALIDARG;
  DWORD n = 0, p = 0;
  HRESULT hr = GetDbCredentials(nullptr, &n, nullptr, &p);
  if (FAILED(hr)) return hr;
  std::vector<WCHAR> nameBuf(n + 1, 0), pwdBuf(p + 1, 0);
  hr = GetDbCredentials(nameBuf.data(), &n, pwdBuf.data(), &p);
  if (SUCCEEDED(hr)) {
    if (!Append(env, name, nameBuf.data(), n) || !Append(env, password, pwdBuf.data(), p)) hr = E_UNEXPECTED;
  }
  Wipe(nameBuf);
  Wipe(pwdBuf);
  return hr;
}

JNIEXPORT jbyteArray JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_EncryptDataBlobText(
    JNIEnv* env, jobject, jstring text) {
  if (!text) return EmptyBytes(env);
  std::vector<WCHAR> chars = Chars(env, text);
  DWORD size = 0;
  jbyteArray result = nullptr;
  if (SUCCEEDED(EncryptDataBlobText(chars.data(), nullptr, &size))) {
    std::vector<BYTE> out(size);
    if (SUCCEEDED(EncryptDataBlobText(chars.data(), out.data(), &size))) result = Bytes(env, out.data(), size);
  }
  Wipe(chars);
  return result ? result : EmptyBytes(env);
}

JNIEXPORT jbyteArray JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_EncryptDataBlobBinary(
    JNIEnv* env, jobject, jbyteArray data) {
  if (!data) return EmptyBytes(env);
  std::vector<BYTE> in = ArrayBytes(env, data);
  DWORD size = 0;
  jbyteArray result = nullptr;
  if (SUCCEEDED(EncryptDataBlobBinary(in.data(), static_cast<DWORD>(in.size()), nullptr, &size))) {
    std::vector<BYTE> out(size);
    if (SUCCEEDED(EncryptDataBlobBinary(in.data(), static_cast<DWORD>(in.size()), out.data(), &size)))
      result = Bytes(env, out.data(), size);
  }
  Wipe(in);
  return result ? result : EmptyBytes(env);
}

JNIEXPORT jstring JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_DecryptDataBlobText(
    JNIEnv* env, jobject, jbyteArray blob) {
  if (!blob) return EmptyText(env);
  std::vector<BYTE> in = ArrayBytes(env, blob);
  std::vector<WCHAR> out(in.size() / 2 + 1, 0);  // (length + 1) bytes and more
  DWORD size = 0;
  jstring result = nullptr;
  if (!in.empty() && SUCCEEDED(DecryptDataBlobText(in.data(), static_cast<DWORD>(in.size()), out.data(), &size)))
    result = Text(env, out.data(), TextLength(out.data(), size / 2));
  Wipe(out);
  return result ? result : EmptyText(env);
}

JNIEXPORT jbyteArray JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_DecryptDataBlobBinary(
    JNIEnv* env, jobject, jbyteArray blob) {
  if (!blob) return EmptyBytes(env);
  std::vector<BYTE> in = ArrayBytes(env, blob);
  std::vector<BYTE> out(in.size());
  DWORD size = 0;
  jbyteArray result = nullptr;
  if (!in.empty() && SUCCEEDED(DecryptDataBlobBinary(in.data(), static_cast<DWORD>(in.size()), out.data(), &size)))
    result = Bytes(env, out.data(), size);
  Wipe(out);
  return result ? result : EmptyBytes(env);
}

JNIEXPORT jstring JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_EncryptTextBase64(
    JNIEnv* env, jobject, jstring text) {
  if (!text) return EmptyText(env);
  std::vector<WCHAR> chars = Chars(env, text);
  DWORD size = 0;
  jstring result = nullptr;
  if (SUCCEEDED(EncryptTextBase64(chars.data(), nullptr, &size))) {
    std::vector<WCHAR> out(size / sizeof(WCHAR) + 1, 0);
    if (SUCCEEDED(EncryptTextBase64(chars.data(), out.data(), &size)))
      result = Text(env, out.data(), TextLength(out.data(), out.size()));
  }
  Wipe(chars);
  return result ? result : EmptyText(env);
}

JNIEXPORT jstring JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_DecryptTextBase64(
    JNIEnv* env, jobject, jstring base64) {
  if (!base64) return EmptyText(env);
  std::vector<WCHAR> chars = Chars(env, base64);
  std::vector<WCHAR> out(chars.size() + 1, 0);  // twice the string's length in bytes
  DWORD size = 0;
  jstring result = nullptr;
  if (SUCCEEDED(DecryptTextBase64(chars.data(), out.data(), &size)))
    result = Text(env, out.data(), TextLength(out.data(), size / 2));
  Wipe(out);
  return result ? result : EmptyText(env);
}

JNIEXPORT jstring JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_EncryptBinaryBase64(
    JNIEnv* env, jobject, jbyteArray data) {
  if (!data) return EmptyText(env);
  std::vector<BYTE> in = ArrayBytes(env, data);
  jstring result = Base64Result(env, EncryptBinaryBase64, in);
  Wipe(in);
  return result;
}

JNIEXPORT jbyteArray JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_DecryptBinaryBase64(
    JNIEnv* env, jobject, jstring base64) {
  if (!base64) return EmptyBytes(env);
  std::vector<WCHAR> chars = Chars(env, base64);
  std::vector<BYTE> out(chars.size() * 2 + 1, 0);
  DWORD size = 0;
  jbyteArray result = nullptr;
  if (SUCCEEDED(DecryptBinaryBase64(chars.data(), out.data(), &size))) result = Bytes(env, out.data(), size);
  Wipe(out);
  return result ? result : EmptyBytes(env);
}

}  // extern "C"
