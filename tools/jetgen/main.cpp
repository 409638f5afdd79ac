// jetgen: writes an empty Jet database holding the tables of one or more schema text files.
//   jetgen <output.mdb> <schema-file>...
// The output is built beside its final name and moved into place, so a failed run leaves any
// earlier file untouched.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/jet/database.h"
#include "platform/jet/schema_text.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: jetgen <output.mdb> <schema-file>...\n");
    return 2;
  }
  std::string out = argv[1];
  std::string tmp = out + ".tmp";
  try {
    std::vector<zy::jet::TableSpec> schema;
    for (int i = 2; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "jetgen: cannot read %s\n", argv[i]);
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      try {
        for (auto& t : zy::jet::ParseSchemaText(text.str())) schema.push_back(std::move(t));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "jetgen: %s: %s\n", argv[i], e.what());
        return 1;
      }
    }
    std::remove(tmp.c_str());
    zy::jet::Database::Create(tmp, schema)->Close();
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      std::fprintf(stderr, "jetgen: cannot move %s to %s\n", tmp.c_str(), out.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "jetgen: %s: %s\n", out.c_str(), e.what());
    return 1;
  }
  return 0;
}
