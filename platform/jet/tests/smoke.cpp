/*
 * Creates a two-table database at the path given as first argument, fills it, closes it, reopens
 * it and prints the table and row counts, "tables 2 rows 1000" when all went well.
 */
#include <cstdio>
#include "platform/jet/database.h"
using namespace zy::jet;
int main(int argc, char** argv) {
  // Create refuses an existing file, so the result of an earlier run has to go first.
  std::remove(argv[1]);
  auto db = Database::Create(argv[1], {TableSpec{u"T1", {ColumnSpec{u"A", ColumnType::Long}}},
    TableSpec{u"T2", {ColumnSpec{u"N", ColumnType::Long}, ColumnSpec{u"S", ColumnType::Text, 50}, ColumnSpec{u"B", ColumnType::Boolean},
                      ColumnSpec{u"D", ColumnType::Double}, ColumnSpec{u"M", ColumnType::Memo}, ColumnSpec{u"O", ColumnType::Ole}}}});
  auto* t = db->GetTable(u"T1");
  for (int i = 0; i < 1000; ++i) t->Append({int64_t(i)});
  auto* t2 = db->GetTable(u"T2");
  t2->Append({int64_t(1), std::u16string(u"héllo ☃"), true, 2.5, std::u16string(u"memo"), Bytes{1,2,3}});
  // This row pairs NULLs with a 5,000-character memo and 10,000 bytes of binary.
  t2->Append({int64_t(2), std::monostate{}, false, std::monostate{}, std::u16string(5000, u'x'), Bytes(10000, 7)});
  db->Close();
  auto db2 = Database::Open(argv[1]);
  printf("tables %zu rows %zu\n", db2->TableNames().size(), db2->GetTable(u"T1")->Rows().size());
}
