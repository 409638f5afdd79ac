// jetgen: writes an empty Jet database holding the tables of a schema text file.
//   jetgen <schema-file> <output.mdb>
// The output is built beside its final name and moved into place, so a failed run leaves any
// earlier file untouched.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/jet/database.h"
#include "platform/jet/schema_text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jetgen <schema-file> <output.mdb>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "jetgen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string out = argv[2];
  std::string tmp = out + ".tmp";
  try {
    auto schema = zy::jet::ParseSchemaText(text.str());
    std::remove(tmp.c_str());
    zy::jet::Database::Create(tmp, schema)->Close();
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      std::fprintf(stderr, "jetgen: cannot move %s to %s\n", tmp.c_str(), out.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "jetgen: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
