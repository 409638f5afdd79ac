// The Java host's way to the store: each native method converts its arguments, calls the flat export
// and converts the result. Only GetDbCredentials reports a result code; the others give an empty
// result on any failure (the store's log and audit event record it).
#include <openssl/crypto.h>

#include <algorithm>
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

// A Java string's characters with a terminator; the host's copy is given back at once. False for a
// string that holds U+0000: the store reads texts up to their first NUL, so it would take less than
// it was given (and report success for it).
bool Chars(JNIEnv* env, jstring s, std::vector<WCHAR>& out) {
  jsize n = env->GetStringLength(s);
  out.assign(static_cast<size_t>(n) + 1, 0);
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(out.data()));
  return std::find(out.begin(), out.end() - 1, 0) == out.end() - 1;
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

// An encryption: its size query, then the call into a buffer of that size. The output as the
// result's bytes (blobs) or as the text up to its NUL (Base64); an empty result on any failure.
template <typename Out, typename Encrypt>
bool Encrypted(Encrypt encrypt, std::vector<Out>& out, DWORD& size) {
  if (FAILED(encrypt(static_cast<Out*>(nullptr), &size))) return false;
  out.assign(size / sizeof(Out) + 1, 0);
  return SUCCEEDED(encrypt(out.data(), &size));
}

template <typename Encrypt>
jbyteArray EncryptedBytes(JNIEnv* env, Encrypt encrypt) {
  std::vector<BYTE> out;
  DWORD size = 0;
  return Encrypted(encrypt, out, size) ? Bytes(env, out.data(), size) : EmptyBytes(env);
}

template <typename Encrypt>
jstring EncryptedText(JNIEnv* env, Encrypt encrypt) {
  std::vector<WCHAR> out;
  DWORD size = 0;
  return Encrypted(encrypt, out, size) ? Text(env, out.data(), TextLength(out.data(), out.size())) : EmptyText(env);
}

// A decryption into `room` zeroed bytes; the plaintext is wiped from this library's buffer afterwards.
template <typename Decrypt>
jbyteArray DecryptedBytes(JNIEnv* env, size_t room, Decrypt decrypt) {
  std::vector<BYTE> out(room + 1, 0);
  DWORD size = 0;
  jbyteArray result = SUCCEEDED(decrypt(out.data(), &size)) ? Bytes(env, out.data(), size) : EmptyBytes(env);
  Wipe(out);
  return result;
}

template <typename Decrypt>
jstring DecryptedText(JNIEnv* env, size_t room, Decrypt decrypt) {
  std::vector<WCHAR> out(room / 2 + 1, 0);
  DWORD size = 0;
  jstring result = SUCCEEDED(decrypt(out.data(), &size)) ? Text(env, out.data(), TextLength(out.data(), size / 2))
                                                         : EmptyText(env);
  Wipe(out);
  return result;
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
  std::vector<WCHAR> chars;
  if (!text || !Chars(env, text, chars)) {
    Wipe(chars);
    return EmptyBytes(env);
  }
  jbyteArray result =
      EncryptedBytes(env, [&](BYTE* out, DWORD* size) { return EncryptDataBlobText(chars.data(), out, size); });
  Wipe(chars);
  return result;
}

JNIEXPORT jbyteArray JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_EncryptDataBlobBinary(
    JNIEnv* env, jobject, jbyteArray data) {
  if (!data) return EmptyBytes(env);
  std::vector<BYTE> in = ArrayBytes(env, data);
  jbyteArray result = EncryptedBytes(env, [&](BYTE* out, DWORD* size) {
    return EncryptDataBlobBinary(in.data(), static_cast<DWORD>(in.size()), out, size);
  });
  Wipe(in);
  return result;
}

JNIEXPORT jstring JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_DecryptDataBlobText(
    JNIEnv* env, jobject, jbyteArray blob) {
  if (!blob) return EmptyText(env);
  std::vector<BYTE> in = ArrayBytes(env, blob);
  return DecryptedText(env, in.size() + 1, [&](WCHAR* out, DWORD* size) {
    return DecryptDataBlobText(in.data(), static_cast<DWORD>(in.size()), out, size);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_DecryptDataBlobBinary(
    JNIEnv* env, jobject, jbyteArray blob) {
  if (!blob) return EmptyBytes(env);
  std::vector<BYTE> in = ArrayBytes(env, blob);
  return DecryptedBytes(env, in.size(), [&](BYTE* out, DWORD* size) {
    return DecryptDataBlobBinary(in.data(), static_cast<DWORD>(in.size()), out, size);
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_EncryptTextBase64(
    JNIEnv* env, jobject, jstring text) {
  std::vector<WCHAR> chars;
  if (!text || !Chars(env, text, chars)) {
    Wipe(chars);
    return EmptyText(env);
  }
  jstring result =
      EncryptedText(env, [&](WCHAR* out, DWORD* size) { return EncryptTextBase64(chars.data(), out, size); });
  Wipe(chars);
  return result;
}

JNIEXPORT jstring JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_DecryptTextBase64(
    JNIEnv* env, jobject, jstring base64) {
  std::vector<WCHAR> chars;
  if (!base64 || !Chars(env, base64, chars)) return EmptyText(env);
  return DecryptedText(env, chars.size() * 2,
                       [&](WCHAR* out, DWORD* size) { return DecryptTextBase64(chars.data(), out, size); });
}

JNIEXPORT jstring JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_EncryptBinaryBase64(
    JNIEnv* env, jobject, jbyteArray data) {
  if (!data) return EmptyText(env);
  std::vector<BYTE> in = ArrayBytes(env, data);
  jstring result = EncryptedText(env, [&](WCHAR* out, DWORD* size) {
    return in.empty() ? E_INVALIDARG : EncryptBinaryBase64(in.data(), static_cast<DWORD>(in.size()), out, size);
  });
  Wipe(in);
  return result;
}

JNIEXPORT jbyteArray JNICALL Java_com_quorvel_orvane_wyencrypt_jniwyencrypt_JniWyEncrypt_DecryptBinaryBase64(
    JNIEnv* env, jobject, jstring base64) {
  std::vector<WCHAR> chars;
  if (!base64 || !Chars(env, base64, chars)) return EmptyBytes(env);
  return DecryptedBytes(env, chars.size() * 2,
                        [&](BYTE* out, DWORD* size) { return DecryptBinaryBase64(chars.data(), out, size); });
}

}  // extern "C"
