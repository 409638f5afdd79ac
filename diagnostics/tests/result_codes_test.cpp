// The result-code table as the library ships it: its shape, its spot values, and what the library
// exports.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/result_codes_named.h"
#include "platform/base/text.h"

namespace {

using Lookup = const char16_t* (*)(int32_t);

// The description is empty for a code that has only a name.
struct Entry {
  std::string name;
  std::string description;
};

// The data file, read apart from the generated code.
std::map<uint32_t, Entry> ReadTable() {
  // Keyed by code, so a repeated code would overwrite the earlier one and show up as a smaller
  // table. A file that cannot be read gives an empty table, which the shape test catches by its
  // size.
  std::map<uint32_t, Entry> table;
  std::ifstream in(ZY_RESULT_CODES_TSV);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The fields are a hexadecimal code, a name and a description. Both tabs are needed even when
    // the description is empty: without the second, b + 1 wraps to 0 and the whole line would
    // become the description.
    const auto a = line.find('\t'), b = line.find('\t', a + 1);
    table[static_cast<uint32_t>(std::stoul(line.substr(0, a), nullptr, 16))] = {line.substr(a + 1, b - a - 1),
                                                                                  line.substr(b + 1)};
  }
  return table;
}

// Loads the built library once for all its tests and looks the function up by its exported name,
// so the tests see what a user of the library sees. The handle stays open until the last test,
// since the literals live in the library.
class ResultCodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(ZY_RESULT_CODES_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    lookup_ = reinterpret_cast<Lookup>(dlsym(handle_, "GetResultCodeLiteral"));
    ASSERT_NE(lookup_, nullptr);
  }
  static void TearDownTestSuite() { dlclose(handle_); }

  static std::string Literal(uint32_t code) {
    const char16_t* text = lookup_(static_cast<int32_t>(code));
    // Copies the text out of the library. The angle brackets keep a miss apart from real literals,
    // which begin with a capital letter.
    return text ? zy::ToU8(text) : "<null>";
  }

  static inline void* handle_ = nullptr;
  static inline Lookup lookup_ = nullptr;
};

TEST_F(ResultCodes, TableHasTheStatedShape) {
  const auto table = ReadTable();
  std::set<uint32_t> blocks;
  std::set<std::string> names;
  size_t success = 0, described = 0;
  const std::regex well_formed("[A-Z][A-Z0-9_]*");
  for (const auto& [code, entry] : table) {
    if (code != 0) {
      // The mask drops the top three bits, so success and failure codes give the same facility:
      // 0x80046506 becomes 0x8004, then 4.
      EXPECT_EQ((code >> 16) & 0x1FFF, 4u) << entry.name;  // the interface facility
      // The block is the second lowest byte, 0x65 for 0x80046506.
      blocks.insert((code >> 8) & 0xFF);
    }
    // The top bit marks failure, so codes below 0x80000000 are the successes, S_OK among them.
    if (code < 0x80000000u) ++success;
    if (!entry.description.empty()) ++described;
    EXPECT_TRUE(std::regex_match(entry.name, well_formed)) << entry.name;
    // insert reports false for a name already seen; the map rules out repeated codes but not
    // repeated names.
    EXPECT_TRUE(names.insert(entry.name).second) << "twice: " << entry.name;
  }
  EXPECT_EQ(table.size(), 898u);
  EXPECT_EQ(success, 64u);  // S_OK and 63 success and warning codes
  EXPECT_EQ(table.size() - success, 834u);
  EXPECT_EQ(blocks.size(), 65u);
  EXPECT_EQ(described, 133u);
}

TEST_F(ResultCodes, EveryEntryIsFoundAsItsLiteral) {
  for (const auto& [code, entry] : ReadTable()) {
    // The colon and space appear only when there is a description.
    const std::string expected = entry.description.empty() ? entry.name : entry.name + ": " + entry.description;
    ASSERT_EQ(Literal(code), expected);
  }
}

// The built library against a list kept apart from its data file: every listed code gives exactly its
// literal, and no other code of the interface facility (success or failure) gives one.
TEST_F(ResultCodes, LibraryMatchesTheListKeptApart) {
  std::map<uint32_t, std::string> expected;
  std::ifstream in(ZY_RESULT_CODES_EXPECTED);
  ASSERT_TRUE(in);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line holds eight hexadecimal digits, a space and at least one character of literal, so the
    // two fixed cuts below stay in range.
    ASSERT_GT(line.size(), 9u) << line;
    ASSERT_EQ(line[8], ' ') << line;
    // emplace keeps the first entry and reports false for a repeated code, which stops the test.
    ASSERT_TRUE(expected.emplace(static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16)), line.substr(9)).second)
        << line;
  }
  ASSERT_EQ(expected.size(), 898u);
  for (const auto& [code, literal] : expected) EXPECT_EQ(Literal(code), literal) << std::hex << code;
  size_t named = 0;
  // Goes through all 65536 low halves under both the success and the failure prefix, 131072 codes.
  // Listed ones were compared above and are only counted here.
  for (uint32_t low = 0; low <= 0xFFFF; ++low) {
    for (uint32_t high : {0x00040000u, 0x80040000u}) {
      const uint32_t code = high | low;
      if (expected.count(code)) {
        ++named;
      } else {
        // An assertion rather than an expectation, so that a broken lookup does not print a
        // failure for every code.
        ASSERT_EQ(Literal(code), "<null>") << std::hex << code;
      }
    }
  }
  EXPECT_EQ(named, 897u);  // all but S_OK lie in the interface facility
}

TEST_F(ResultCodes, SpotValuesAndMisses) {
  // 0x00041A00 and 0x80041A00 differ only in the top bit and have different names, so a lookup by
  // the low 16 bits would fail here.
  const struct {
    uint32_t code;
    const char* literal;
  } cases[] = {
      {0x00000000, "S_OK"},
      {0x00000001, "<null>"},  // S_FALSE is not the table's
      {0x80004005, "<null>"},  // nor E_FAIL
      {0x00041A00, "S_PLAYGREET_MAILBOX_STATUS_OVERLIMIT"},
      {0x80041A00, "E_USER_MAILBOX_NOT_FOUND"},
      {0x80046506, "E_VREL_CAUGHT_EXCEPTION: Vrel encountered an exception while performing the database operation."},
      {0x8004250A, "E_LOGMGR_NAMENOTFOUND"},
      {0x80044A0E, "DCQ_E_SHUTTING_DOWN: Directoy Change Queue is shutting down."},
      {0x80043B05, "E_QE_VM_UPGRADE_INCOMPLETE: Object did not completely execute the upgrade.  The data may be corrupted."},
      {0x80041B0B, "<null>"},  // after the last E_QEMTA_ code of its block
      {0x80071A00, "<null>"},  // another facility, same low 16 bits as an entry
      {0x00041A01, "<null>"},
      {0xFFFFFFFF, "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Literal(c.code), c.literal) << std::hex << c.code;
}

TEST_F(ResultCodes, NamedConstantsMatchTheTable) {
  // The casts compare bit patterns, since a code with the top bit set is negative as a signed
  // 32-bit number.
  EXPECT_EQ(static_cast<uint32_t>(E_VREL_CAUGHT_EXCEPTION), 0x80046506u);
  EXPECT_EQ(static_cast<uint32_t>(E_LOGMGR_FATAL), 0x80042502u);
  EXPECT_EQ(static_cast<uint32_t>(S_PLAYGREET_MAILBOX_STATUS_OVERLIMIT), 0x00041A00u);
}

TEST_F(ResultCodes, LibraryExportsOnlyItsTwoFunctions) {
  // Reads the dynamic symbol table, and --defined-only leaves out what the library merely imports.
  const std::string command = "nm -D --defined-only " + std::string(ZY_RESULT_CODES_LIB);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    char kind = 0;
    char name[400];
    // The skipped address does not count towards the result, hence 2. T, W and i stand for
    // ordinary, weak and indirect functions; data symbols are passed over. The width 399 leaves
    // room for the terminator in name.
    if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 && (kind == 'T' || kind == 'W' || kind == 'i'))
      functions.insert(name);
  }
  pclose(pipe);
  // The toolchain's start and end routines may be exported as well; erasing a name that is absent
  // does nothing.
  functions.erase("_init");
  functions.erase("_fini");
  EXPECT_EQ(functions, (std::set<std::string>{
                           "GetResultCodeLiteral",
                           "Java_com_quorvel_orvane_common_resultcodes_ResultCodeStrings_getResultCodeString"}));
}

}  // namespace
