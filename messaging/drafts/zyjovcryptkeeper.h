// CZyJovCryptKeeper: the handles through which the library encrypts and decrypts recordings with
// the audio encryption library. Every encrypted recording is encrypted for the system mailbox user
// (the setting "System.Messaging.SystemMailbox"): the encryption handle names the first of that
// user's message-encryption certificates as its one recipient; the decryption handle names all of
// them, their private keys taken from the machine's "MY" store. A keeper lives on the stack for one
// operation and terminates what it made when it goes; nothing is cached between keepers.
//
// Also here: the conversion helpers the header decoder and the IMAP back end use too, a lenient
// Base64 decoder and the two converters between wide and 8-bit text (UTF-8, the machine's 8-bit code
// page here).
#pragma once

#include <cstdint>
#include <string>

#include "messaging/jov_api.h"
#include "platform/base/hresult.h"
#include "security/sealtone.h"

class ZY_JOV_API CZyJovCryptKeeper {
 public:
  CZyJovCryptKeeper();
  CZyJovCryptKeeper(const CZyJovCryptKeeper&) = delete;
  CZyJovCryptKeeper& operator=(const CZyJovCryptKeeper&) = delete;
  virtual ~CZyJovCryptKeeper();

  // The handles stay the keeper's: the caller uses them while the keeper lives and never ends them.
  // On failure `handle` is left as it was.
  HRESULT GetEncryptHandle(HSEALTONEO& handle);
  HRESULT GetDecryptHandle(HSEALTONEO& handle);

  // The trace callbacks handed to the audio encryption library: lines below level 4 go to the
  // library's log under flag 20. The text arrives as 8-bit text.
  static BOOL TraceIsEnabled(DWORD context, LONG level, DWORD, DWORD);
  static int TraceWriteString(DWORD context, LONG level, const char* text, DWORD, DWORD flags);

 private:
  // Makes a context and a job into the two members; E_JOV_CRYPTO_INIT_FAILED when either fails.
  ZY_JOV_LOCAL HRESULT InitPair(HCRYPTO& crypto, HSEALTONEO& job, const char16_t* function);

  HCRYPTO m_hEncryptCrypto;
  HSEALTONEO m_hEncrypt;
  HCRYPTO m_hDecryptCrypto;
  HSEALTONEO m_hDecrypt;
};

// Decodes standard Base64 leniently: bytes outside the alphabet ("=", white space, line breaks, bytes
// above 0x7F) are skipped; each group of up to four alphabet characters gives its whole bytes (a last
// group shorter than four ends the input). `*size` holds the capacity of `bytes` on entry and the
// length of the whole decoded text on return; nothing is written past the capacity, and a NULL
// `bytes` is a size query. True when `bytes` was given and every byte fit. A NULL `text` or `size`
// gives false and writes nothing.
bool Base64Decode(const char* text, uint32_t length, unsigned char* bytes, uint32_t* size);

// `result` = `text` read as UTF-8 (an invalid sequence gives U+FFFD).
void ConvertToWide(const std::string& text, std::u16string& result);
// `result` = `text` as UTF-8 (an unpaired surrogate gives U+FFFD).
void ConvertToNarrow(const std::u16string& text, std::string& result);
