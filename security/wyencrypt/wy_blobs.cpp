// The blob encryptions with the machine's data key: CBC with a zero IV and PKCS #5 padding, no header,
// so a plaintext of n bytes gives (n / 8 + 1) * 8 bytes; and their Base64 forms.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "security/wyencrypt/wy_base64.h"
#include "security/wyencrypt/wy_frame.h"
#include "security/wyencrypt/wy_sessionkey.h"
#include "security/wyencrypt/wy_store.h"
#include "security/wyencrypt/wyencrypt.h"


namespace wy {
namespace {

constexpr DWORD kBlock = 8;
// Blobs are small texts and keys; past this their sizes (and their Base64 texts' sizes in bytes)
// would no longer fit the counts.
constexpr size_t kMaxBlob = 0x10000000;

// Padding adds one to eight bytes, so a full last block grows by another block: 7 bytes give 8,
// but 8 give 16.
DWORD EncryptedSize(DWORD n) { return (n / kBlock + 1) * kBlock; }

// The cipher, fetched from the provider once per process rather than by name on every call.
const EVP_CIPHER* TripleDes() {
  // The static is initialised once even when threads race here. A failed fetch is kept as well:
  // the pointer stays null and Cipher fails on each later call.
  static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
  return fetched;
}

// One final block run of triple DES, CBC, zero IV, PKCS #5 padding.
HRESULT Cipher(bool encrypt, const SecureBytes& key, const BYTE* in, DWORD n, BYTE* out, DWORD& outSize) {
  // Nothing in the output records the IV, so both directions must use this same constant; another
  // value would garble the first block of data encrypted earlier.
  static const BYTE iv[kBlock] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return E_OUTOFMEMORY;
  int a = 0, b = 0;
  // `a` counts the bytes of the update and `b` those of the final step, which writes behind them.
  // When decrypting, the final step checks the padding, so a failure can come after part of `out`
  // has been written.
  bool ok = TripleDes() && EVP_CipherInit_ex(ctx, TripleDes(), nullptr, key.data(), iv, encrypt) == 1 &&
            EVP_CipherUpdate(ctx, out, &a, in, static_cast<int>(n)) == 1 && EVP_CipherFinal_ex(ctx, out + a, &b) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    WY_TRACE(kAlways, encrypt ? u"CryptEncrypt() failed; GetLastError() returned %s"
                           : u"CryptDecrypt() failed; GetLastError() returned %s",
          HrText(NTE_BAD_DATA).c_str());
    return NTE_BAD_DATA;
  }
  outSize = static_cast<DWORD>(a + b);
  return S_OK;
}

// With a null pbOut this is a size query, but it still loads the key, so a key that cannot be
// loaded shows up here too. *pcbOut is only an output, set on success: the caller's buffer must
// hold EncryptedSize(cbIn) bytes without being asked about it.
HRESULT EncryptBinary(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut) {
  if (!pbIn || cbIn == 0 || cbIn > kMaxBlob || !pcbOut) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  hr = Enter(true);
  SecureBytes key;
  if (SUCCEEDED(hr)) hr = LoadSessionKey(key);
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Encrypting the input value");
    hr = Internal(u"_EncryptDataWithSessionKey", [&] {
      const DWORD size = EncryptedSize(cbIn);
      DWORD written = 0;
      const HRESULT result = pbOut ? Cipher(true, key, pbIn, cbIn, pbOut, written) : S_OK;
      if (SUCCEEDED(result)) *pcbOut = size;
      return result;
    });
  }
  // A failure of the second Enter, of the key or of the cipher ends here and is audited; bad
  // arguments and a failure of the first Enter have returned above.
  if (SUCCEEDED(hr)) AuditSuccess(2015);
  else AuditFailure(2016, hr);
  return hr;
}

// The text's characters as UTF-16LE bytes, without the terminator (nothing for a text too long).
SecureBytes TextBytes(const WCHAR* text) {
  size_t n = std::char_traits<char16_t>::length(text);
  // Both an overlong and an empty text end as zero bytes, which the encryptions refuse with
  // E_INVALIDARG.
  if (n > kMaxBlob / 2) return SecureBytes();
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for pData", int(2 * n));
  SecureBytes bytes(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // Low byte first, written out by hand so that the result does not depend on the machine's byte
    // order.
    bytes.data()[2 * i] = static_cast<BYTE>(text[i]);
    bytes.data()[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return bytes;
}

HRESULT EncryptBase64(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut) {
  if (!pbIn || cbIn == 0 || cbIn > kMaxBlob || !pcbOut) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  DWORD size = 0;
  // The encryption's size is known without asking, so the data is encrypted once.
  std::vector<BYTE> encrypted(EncryptedSize(cbIn));
  WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for pEncrypt", int(encrypted.size()));
  // Goes through the exported function, which loads the key and audits the result; this function
  // therefore writes no audit event of its own.
  hr = EncryptDataBlobBinary(pbIn, cbIn, encrypted.data(), &size);
  if (FAILED(hr)) return hr;
  WY_TRACE(kDetail, u"Getting the buffer size of the encrypted data as base64");
  // The count handed back is in bytes and includes the NUL: 5 bytes encrypt to 8, which give 12
  // characters and a CR LF, so 2 * (14 + 1) = 30. It is the same with or without szOut, so a first
  // call with null can size the buffer.
  const size_t chars = Base64Chars(size);
  if (szOut) {
    WY_TRACE(kDetail, u"Encoding the encrypted data as base64");
    Base64Encode(encrypted.data(), size, szOut);
    szOut[chars] = 0;
  }
  *pcbOut = static_cast<DWORD>(2 * (chars + 1));
  return S_OK;
}

// Decrypts `n` bytes into the caller's buffer (which holds at least n); the text form adds a NUL.
HRESULT DecryptInto(const BYTE* in, DWORD n, BYTE* out, DWORD* pcbOut, bool text) {
  SecureBytes key;
  HRESULT hr = LoadSessionKey(key);
  if (FAILED(hr)) return hr;
  WY_TRACE(kDetail, u"Decrypting the input value");
  return Internal(text ? u"_DecryptTextWithSessionKey" : u"_DecryptDataWithSessionKey", [&] {
    // The cipher may need up to a block more than its input while it works. Decrypting here first
    // also leaves the caller's buffer untouched when the padding turns out wrong.
    SecureBytes plain(n + kBlock);
    DWORD size = 0;
    const HRESULT result = Cipher(false, key, in, n, plain.data(), size);
    if (FAILED(result)) return result;
    std::memcpy(out, plain.data(), size);
    // Rounding down keeps the NUL on a character boundary: 7 plain bytes from 8 encrypted ones put
    // it at offset 6, over the odd last byte. The count returned does not include the NUL.
    if (text) std::memset(out + size / 2 * 2, 0, sizeof(WCHAR));  // size < n: the NUL fits in the buffer
    *pcbOut = size;
    return S_OK;
  });
}

HRESULT Decrypt(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut, bool text) {
  // The limit is one block above that for encrypting, because kMaxBlob bytes of plaintext encrypt
  // to kMaxBlob + 8. Unlike the encryptions, this takes no null buffer as a size query.
  if (!pbIn || cbIn == 0 || cbIn > kMaxBlob + kBlock || !pbOut || !pcbOut) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  hr = Enter(true);
  if (SUCCEEDED(hr)) hr = DecryptInto(pbIn, cbIn, pbOut, pcbOut, text);
  if (SUCCEEDED(hr)) AuditSuccess(2018);
  else AuditFailure(2019, hr);
  return hr;
}

HRESULT DecryptBase64(const WCHAR* szBase64, BYTE* pbOut, DWORD* pcbOut, bool text) {
  if (!szBase64 || !pbOut || !pcbOut) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  hr = Enter(true);
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Decoding the encrypted data from base64 to binary");
    size_t chars = std::char_traits<char16_t>::length(szBase64);
    // Leaves room for the longest text the encryption can give, line ends included, and keeps 2 *
    // chars + 1 within an int for the trace.
    if (chars > 2 * kMaxBlob) return E_INVALIDARG;
    WY_TRACE(kAlloc, text ? u"Allocating new BYTE[%d] for pData" : u"Allocating new BYTE[%d] for pEncrypt",
          int(2 * chars + 1));
    // Four symbols give three bytes, so this is enough for any text; the extra byte keeps the
    // buffer from being empty for an empty text.
    std::vector<BYTE> decoded(chars * 3 / 4 + 1);
    size_t n = 0;
    if (!Base64Decode(szBase64, chars, decoded.data(), n)) {
      hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      WY_TRACE(kAlways, u"CryptStringToBinary(CRYPT_STRING_BASE64) failed: %s", HrText(hr).c_str());
    } else if (n == 0) {
      // An empty text, or one of blanks and line ends only, decodes successfully to nothing, but
      // an encryption is at least one block long.
      hr = NTE_BAD_DATA;
    } else {
      // DecryptInto rather than Decrypt, so that one call enters once and audits once. The
      // caller's buffer must hold the decoded length `n`, not just the plaintext.
      hr = DecryptInto(decoded.data(), static_cast<DWORD>(n), pbOut, pcbOut, text);
    }
  }
  if (SUCCEEDED(hr)) AuditSuccess(2018);
  else AuditFailure(2019, hr);
  return hr;
}

}  // namespace
}  // namespace wy

using wy::Export;

HRESULT EncryptDataBlobBinary(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut) {
  return Export(u"EncryptDataBlobBinary", 2016, [&] { return wy::EncryptBinary(pbIn, cbIn, pbOut, pcbOut); });
}

// The null check has to come before TextBytes, which walks the text up to its NUL. The terminator
// is not encrypted; the decryption of text puts a new one in.
HRESULT EncryptDataBlobText(const WCHAR* szText, BYTE* pbOut, DWORD* pcbOut) {
  return Export(u"EncryptDataBlobText", 2016, [&]() -> HRESULT {
    if (!szText || !pcbOut) return E_INVALIDARG;
    if (HRESULT hr = wy::Enter(false); FAILED(hr)) return hr;
    wy::SecureBytes bytes = wy::TextBytes(szText);
    return EncryptDataBlobBinary(bytes.data(), static_cast<DWORD>(bytes.size()), pbOut, pcbOut);
  });
}

HRESULT EncryptBinaryBase64(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut) {
  return Export(u"EncryptBinaryBase64", 2016, [&] { return wy::EncryptBase64(pbIn, cbIn, szOut, pcbOut); });
}

HRESULT EncryptTextBase64(const WCHAR* szText, WCHAR* szOut, DWORD* pcbOut) {
  return Export(u"EncryptTextBase64", 2016, [&]() -> HRESULT {
    if (!szText || !pcbOut) return E_INVALIDARG;
    if (HRESULT hr = wy::Enter(false); FAILED(hr)) return hr;
    wy::SecureBytes bytes = wy::TextBytes(szText);
    return wy::EncryptBase64(bytes.data(), static_cast<DWORD>(bytes.size()), szOut, pcbOut);
  });
}

HRESULT DecryptDataBlobBinary(const BYTE* pbIn, DWORD cbIn, BYTE* pbOut, DWORD* pcbOut) {
  return Export(u"DecryptDataBlobBinary", 2019, [&] { return wy::Decrypt(pbIn, cbIn, pbOut, pcbOut, false); });
}

// The buffer is wide characters, but its needed size and the count returned are in bytes: cbIn
// bytes are enough, the NUL included.
HRESULT DecryptDataBlobText(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut) {
  return Export(u"DecryptDataBlobText", 2019,
                [&] { return wy::Decrypt(pbIn, cbIn, reinterpret_cast<BYTE*>(szOut), pcbOut, true); });
}

HRESULT DecryptTextBase64(const WCHAR* szBase64, WCHAR* szOut, DWORD* pcbOut) {
  return Export(u"DecryptTextBase64", 2019,
                [&] { return wy::DecryptBase64(szBase64, reinterpret_cast<BYTE*>(szOut), pcbOut, true); });
}

HRESULT DecryptBinaryBase64(const WCHAR* szBase64, BYTE* pbOut, DWORD* pcbOut) {
  return Export(u"DecryptBinaryBase64", 2019, [&] { return wy::DecryptBase64(szBase64, pbOut, pcbOut, false); });
}

// Same arguments and results as EncryptBinaryBase64, under a second exported name.
HRESULT EncryptBinaryBase64Vb(const BYTE* pbIn, DWORD cbIn, WCHAR* szOut, DWORD* pcbOut) {
  return EncryptBinaryBase64(pbIn, cbIn, szOut, pcbOut);
}

HRESULT DecryptBinaryBase64Vb(const WCHAR* szBase64, BYTE* pbOut, DWORD* pcbOut) {
  return DecryptBinaryBase64(szBase64, pbOut, pcbOut);
}

