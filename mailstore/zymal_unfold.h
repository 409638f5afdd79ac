// The one unfolder of header fields (RFC 5322 section 2.2.3) for the store layer and the messaging
// library: a line end (CR LF, LF or CR) followed by a blank or a tab folds the line, and goes; the
// blank stays. What becomes of the other line ends is the caller's: a block of header fields keeps
// them (they end its fields); a field read as an address list has each become a blank; a value a
// draft takes as one line of its own (a subject, a content type) has every line end, fold or not,
// become one blank with the blanks after it. Narrow (the bytes of a file) and wide texts alike.
#pragma once

#include <string>
#include <string_view>

namespace zy::mal {

enum class OtherLineEnds { kKeep, kBlank, kOneBlank };

template <class Char>
std::basic_string<Char> UnfoldHeader(std::basic_string_view<Char> in, OtherLineEnds others) {
  std::basic_string<Char> out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const Char c = in[i];
    if (c != Char('\r') && c != Char('\n')) {
      out += c;
      continue;
    }
    const size_t start = i;
    if (others == OtherLineEnds::kOneBlank) {
      while (i + 1 < in.size() && (in[i + 1] == Char('\r') || in[i + 1] == Char('\n') || in[i + 1] == Char(' ') ||
                                   in[i + 1] == Char('\t')))
        ++i;
      out += Char(' ');
      continue;
    }
    if (c == Char('\r') && i + 1 < in.size() && in[i + 1] == Char('\n')) ++i;
    if (i + 1 < in.size() && (in[i + 1] == Char(' ') || in[i + 1] == Char('\t'))) continue;  // a fold
    if (others == OtherLineEnds::kBlank) out += Char(' ');
    else out.append(in.substr(start, i + 1 - start));
  }
  return out;
}

inline std::u16string UnfoldHeader(std::u16string_view in, OtherLineEnds others) {
  return UnfoldHeader<char16_t>(in, others);
}
inline std::string UnfoldHeader(std::string_view in, OtherLineEnds others) { return UnfoldHeader<char>(in, others); }

}  // namespace zy::mal
