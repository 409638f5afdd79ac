// The layout of a signed and encrypted audio file: one LIST "CRYP" inside the RIFF WAVE form.
#pragma once

#include <string>
#include <string_view>

#include "security/riff.h"

namespace zy::sealtone {

constexpr std::string_view kWavePath = "RIFF:WAVE";
constexpr std::string_view kCrypPath = "RIFF:WAVE\\LIST:CRYP";
constexpr std::string_view kSeskPath = "RIFF:WAVE\\LIST:CRYP\\LIST:SESK";
constexpr std::string_view kPubkPath = "RIFF:WAVE\\LIST:CRYP\\LIST:PUBK";
constexpr std::string_view kIdPath = "RIFF:WAVE\\LIST:CRYP\\LIST:ID";
constexpr std::string_view kSignPath = "RIFF:WAVE\\LIST:CRYP\\LIST:SIGN";
constexpr uint32_t kFormatVersion = 0x101;
constexpr uint32_t kMaxRecipients = 9999;
constexpr size_t kCipherBlock = 8;  // room an encryption needs beyond the samples

// Seconds since 1970 UTC of a time (NULL: now); false for a time before 1970 or not a valid time.
bool SecondsSince1970(const SYSTEMTIME* time, LONG& seconds);
// "0000" .. "9998".
std::string RecipientName(DWORD i);
bool ReadLong(const FileRef& file, std::string_view path, std::string_view code, uint32_t& value);
bool HasChunk(const FileRef& file, std::string_view path, std::string_view code);

}  // namespace zy::sealtone
