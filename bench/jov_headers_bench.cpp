// Decoding the subjects and senders of 100,000 stored header rows, in one run:
//   - Jov: each row's two values (BSTR VARIANTs, as the message store hands them over) cached on a
//     CZyJovMessage, then read as callers read them: GetSubject, and GetSender into a CZyJovAddress
//     with its display name and address.
//     The process's logger knows the component "Jov" with every flag off, as on a server, so each
//     traced call costs its flag tests.
//   - GMime: the same texts (UTF-8) through GMime's header decoder and address parser, with the
//     first mailbox's name and address read.
// Target: Jov within 2x of GMime.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstring>

#include <string>
#include <vector>

#include "diagnostics/logger/qeloggerdll.h"
#include "messaging/zyjovmessage.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "platform/os/temp_machine_root.h"
#include "ratio.h"

namespace {

constexpr int kRows = 100000;

std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Word(const std::string& utf8) { return "=?UTF-8?B?" + Base64(utf8) + "?="; }

struct Rows {
  std::vector<std::string> subjects, senders;  // UTF-8
  std::vector<zy::UniqueVariant> subjectValues, senderValues;
  Rows() {
    const char* names[] = {"Ann Smith", "J\xc3\xb6rg M\xc3\xbcller", "Zo\xc3\xab", "\xe5\xbc\xa0\xe4\xbc\x9f"};
    for (int i = 0; i < kRows; ++i) {
      const std::string n = std::to_string(i);
      std::string subject;
      switch (i % 4) {
        case 0: subject = "Voice message from extension " + n; break;
        case 1: subject = Word("R\xc3\xbc" "ckruf " + n); break;
        case 2: subject = "Re: " + Word("Caf\xc3\xa9") + " " + Word("men\xc3\xbc " + n); break;
        default: subject = Word("\xf0\x9f\x93\x9e \xe9\x9b\xbb\xe8\xa9\xb1 " + n); break;
      }
      const std::string name = names[i % 4];
      std::string sender;
      switch (i % 3) {
        case 0: sender = "\"" + name + "\" <User" + n + "@Orvane.Example.Test>"; break;
        case 1: sender = Word(name) + " <user" + n + "@orvane.example.test>"; break;
        default: sender = "user" + n + "@orvane.example.test"; break;
      }
      subjects.push_back(subject);
      senders.push_back(sender);
      subjectValues.emplace_back(Value(subject));
      senderValues.emplace_back(Value(sender));
    }
  }
  static VARIANT Value(const std::string& utf8) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(zy::ToU16(utf8).c_str());
    return v;
  }
};

const Rows& TheRows() {
  static const Rows rows;
  return rows;
}

// A machine root whose logger grid lists "Jov" with no flag on.
void LoggerKnowsJov() {
  static zy::TempMachineRoot* root = [] {
    auto* r = new zy::TempMachineRoot;  // kept to the end of the run
    zy::UniqueKey key;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane\\QeLogMgr\\Diagnostic Grid\\Jov", 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    const DWORD flags = 0;
    RegSetValueExW(key.get(), u"Flags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
    CQeLoggerDLL().FetchDiagnosticGrid(nullptr, nullptr);
    return r;
  }();
  (void)root;
}

void BM_JovHeaders(benchmark::State& state) {
  LoggerKnowsJov();
  const Rows& rows = TheRows();
  for (auto _ : state) {
    size_t chars = 0;
    for (int i = 0; i < kRows; ++i) {
      CZyJovMessage message;
      message.SetHeader(CZyJovMessage::HDR_SUBJECT, rows.subjectValues[i].get());
      message.SetHeader(CZyJovMessage::HDR_SENDER, rows.senderValues[i].get());
      std::u16string subject;
      message.GetSubject(subject);
      CZyJovAddress sender;
      message.GetSender(sender);
      chars += subject.size() + sender.GetDisplayName().size() + sender.GetRFC822Address().size();
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_GMimeHeaders(benchmark::State& state) {
  static const bool ready = (g_mime_init(), true);
  (void)ready;
  const Rows& rows = TheRows();
  for (auto _ : state) {
    size_t chars = 0;
    for (int i = 0; i < kRows; ++i) {
      char* subject = g_mime_utils_header_decode_text(nullptr, rows.subjects[i].c_str());
      chars += std::strlen(subject);
      g_free(subject);
      InternetAddressList* list = internet_address_list_parse(nullptr, rows.senders[i].c_str());
      if (list != nullptr) {
        if (internet_address_list_length(list) > 0) {
          InternetAddress* first = internet_address_list_get_address(list, 0);
          const char* name = internet_address_get_name(first);
          if (name != nullptr) chars += std::strlen(name);
          if (INTERNET_ADDRESS_IS_MAILBOX(first))
            chars += std::strlen(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
        }
        g_object_unref(list);
      }
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_JovHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GMimeHeaders)->Unit(benchmark::kMillisecond);
ZY_BENCH_RATIO("BM_JovHeaders", "BM_GMimeHeaders", 2);

}  // namespace
