// Test helper: creates a database and appends rows without end, making each one durable, and
// prints the number of rows stored so far after each. The test kills it with SIGKILL.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/text.h"
#include "platform/jet/database.h"

int main(int argc, char** argv) {
  using namespace zy::jet;
  if (argc != 2) return 2;
  // Pad makes rows wide enough that the durability test's 25,000 fill well over a thousand pages.
  auto db = Database::Create(argv[1], {TableSpec{u"Rows", {{u"N", ColumnType::Long}, {u"S", ColumnType::Text, 50},
                                                          {u"Blob", ColumnType::Ole}, {u"Pad", ColumnType::Text, 100}}}});
  const std::u16string pad(100, u'p');
  db->SetFlushEveryRows(1);
  Table* t = db->GetTable(u"Rows");
  for (int64_t i = 0;; ++i) {
    Value blob;
    if (i % 50 == 0) blob = Bytes(9000 + size_t(i), uint8_t(i));  // a chained long value now and then
    t->Append({i, zy::ToU16("row " + std::to_string(i)), blob, pad});
    std::string line = std::to_string(i + 1) + "\n";
    if (::write(1, line.data(), line.size()) < 0) return 1;
  }
}
