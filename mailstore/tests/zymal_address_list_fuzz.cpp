// Coverage-guided fuzz of the address list reader and writer (libFuzzer). The input's bytes are
// code units: each byte below 0xF0 stands for itself (Latin-1), a byte 0xF0 to 0xFF with the next
// byte makes one unit from 0x0100 up (names, lone surrogates). Oracles: the reader reads only inside
// its text (the sanitizers watch) and ends (the fuzzer's -timeout), it keeps each piece's text within
// the input, and what the writer writes of the readable pieces reads back as the same mailboxes. Read
// as one mailbox text (a stored sender), a text that names one address is written as a mailbox that
// the list reader reads back as that address alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mailstore/zymal_address_list.h"

namespace {

std::u16string Units(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < 0xF0 || i + 1 == size) {
      text += static_cast<char16_t>(data[i]);
      continue;
    }
    text += static_cast<char16_t>(0x100 + ((data[i] & 0x0F) << 8 | data[i + 1]) * 15);
    ++i;
  }
  return text;
}

bool Same(const zy::mal::ListMailbox& a, const zy::mal::ListMailbox& b) {
  return a.Address() == b.Address() && a.display == b.display && a.group == b.group;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return -1;  // the cost of a long list is the hostile-list test's
  const std::u16string text = Units(data, size);
  std::vector<zy::mal::ListMailbox> mailboxes;
  for (const zy::mal::ListPiece& p : zy::mal::ReadAddressList(text)) {
    if (p.text.size() > text.size()) std::abort();
    if (p.readable) mailboxes.push_back(p.mailbox);
  }
  const std::u16string written = zy::mal::WriteAddressList(mailboxes);
  const std::vector<zy::mal::ListPiece> again = zy::mal::ReadAddressList(written);
  if (again.size() != mailboxes.size()) std::abort();
  for (size_t i = 0; i < again.size(); ++i)
    if (!again[i].readable || !Same(again[i].mailbox, mailboxes[i])) std::abort();
  const zy::mal::MailboxText read = zy::mal::ReadMailboxText(text);
  zy::mal::ListMailbox one;
  if (read.kind != zy::mal::MailboxText::kNameAlone && zy::mal::IsOneAddress(read.address, one)) {
    one.display = read.display;
    const std::vector<zy::mal::ListPiece> back = zy::mal::ReadAddressList(zy::mal::WriteMailbox(one));
    if (back.size() != 1 || !back[0].readable || back[0].mailbox.Address() != read.address) std::abort();
  }
  return 0;
}
