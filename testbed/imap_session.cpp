/*
 * Converts recorded IMAP traffic between raw bytes and a line-based text file. WriteImapSession
 * passes the greeting, commands and answers through ImapPeerText, which leaves no line break in a
 * text, so one line can hold one part; ReadImapSession splits the file into lines and turns the
 * texts back with ImapPeerBytes. A command waits in the reader until its answer comes, and the two
 * are stored as one record.
 */
#include "testbed/imap_session.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace zy::testbed {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ImapPeerText(const std::string& bytes) {
  std::string out;
  char hex[8];
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string ImapPeerBytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    if (e == 'r') out += '\r';
    else if (e == 'n') out += '\n';
    else if (e == 't') out += '\t';
    else if (e == 'x' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      // Two hex digits make one byte: \x0d gives 0 * 16 + 13 = 13, a carriage return. With fewer,
      // as in \x4, the branch below keeps the x, and the 4 follows as plain text.
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += e;  // "\\", "\'" and the like: the character itself
    }
  }
  return out;
}

ImapSession ReadImapSession(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the IMAP session " + file.string());
  ImapSession session;
  std::string line, command;
  bool haveCommand = false;
  while (std::getline(in, line)) {
    // A carriage return in the data is written as \x0d, so a raw one here belongs to the line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    const std::string kind = line.substr(0, blank);
    const std::string text = blank == std::string::npos ? std::string() : ImapPeerBytes(line.substr(blank + 1));
    if (kind == "greeting") {
      session.greeting = text;
    } else if (kind == "command") {
      command = text;
      haveCommand = true;
    } else if (kind == "answer" && haveCommand) {
      // An answer with no command waiting is skipped, and a command followed by another command is
      // replaced by it.
      session.records.emplace_back(command, text);
      haveCommand = false;
    }
  }
  if (session.greeting.empty()) throw std::runtime_error("no greeting in the IMAP session " + file.string());
  return session;
}

void WriteImapSession(const ImapSession& session, const std::filesystem::path& file, const std::string& comment) {
  const std::filesystem::path staging = file.string() + ".tmp";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    for (size_t at = 0; at < comment.size();) {
      const size_t end = std::min(comment.find('\n', at), comment.size());
      out << "# " << comment.substr(at, end - at) << "\n";
      at = end + 1;
    }
    out << "greeting " << ImapPeerText(session.greeting) << "\n";
    for (const auto& [command, answer] : session.records)
      out << "command " << ImapPeerText(command) << "\nanswer " << ImapPeerText(answer) << "\n";
    // Flushed here because a failed write in the destructor would go unnoticed; the throw comes
    // before the rename, so the old file stays.
    if (!out.flush()) throw std::runtime_error("cannot write the IMAP session " + staging.string());
  }
  std::filesystem::rename(staging, file);
}

}  // namespace zy::testbed
