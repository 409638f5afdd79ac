// perfdump: prints the performance counters that the server's processes publish in shared memory,
// section by section and block by block, as the collector would read them. Read only; every
// section is checked before anything in it is followed, and a section that fails is reported and
// skipped.
//
//   perfdump [-o FILE] [OBJECT...]      objects 0 to 8, all by default
//
// Exit code 0; 1 when a section was refused or the output cannot be written; 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/perf_internal.h"
#include "diagnostics/perf_section.h"
#include "platform/base/text.h"
#include "platform/os/file_mapping.h"
#include "platform/os/os_owners.h"

namespace {

using namespace qeperf;

void PrintUsage(FILE* to) {
  std::fprintf(to,
               "usage: perfdump [-o FILE] [OBJECT...]\n"
               "Prints the performance counters the server's processes publish, section by section.\n"
               "  OBJECT    a counter object, 0 to 8; all of them by default\n"
               "  -o FILE   write to FILE instead of standard output\n"
               "  --help    this text\n"
               "Exit codes: 0 done, 1 a section was refused or FILE cannot be written, 2 a usage error.\n");
}

std::string U8(const std::u16string& s) { return zy::ToU8(s); }

// Prints one section; false when it was refused.
bool DumpSection(FILE* out, uint32_t object, const std::u16string& name, const Layout& layout) {
  zy::UniqueHandle h(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  if (!h) {
    std::fprintf(out, "section %s: not in use\n", U8(name).c_str());
    return true;
  }
  const SIZE_T size = zy::FileMappingSize(h.get());
  auto* view = static_cast<uint8_t*>(MapViewOfFile(h.get(), FILE_MAP_READ, 0, 0, 0));
  bool ok = view != nullptr;
  if (view) {
    SectionView s(view, size);
    SectionView::Error e = s.Check();
    std::vector<uint32_t> blocks;
    if (e == SectionView::kOk) e = s.List(s.Word(kFirstInUse), blocks);
    if (e != SectionView::kOk) {
      std::fprintf(out, "section %s: refused: %s\n", U8(name).c_str(), SectionErrorText(e));
      ok = false;
    } else {
      const uint32_t slots = s.SlotCount();
      std::fprintf(out, "section %s: %u blocks in use, slot count %u\n", U8(name).c_str(), s.Word(kInUseCount), slots);
      const ObjectDef& def = Object(object);
      for (uint32_t b : blocks) {
        std::fprintf(out, "block %u pid %u name %s\n", b, s.Word(b + kOwnerPid), U8(s.OwnerName(b)).c_str());
        const uint32_t base = b + kSlots;
        if (slots != layout.slotCount) {  // another layout: the words without names
          for (uint32_t k = 0; k < slots; ++k) std::fprintf(out, "  slot %u = %u\n", k, s.Word(base + 4 * k));
          continue;
        }
        for (uint32_t c = 0; c < def.counterCount; ++c) {
          const CounterLayout& cl = layout.counters[c];
          for (uint32_t i = 0; i < cl.instances; ++i) {
            const uint32_t at = base + 4 * SlotIndex(cl, i);
            std::fprintf(out, "  %u.%u.%u %s = %u", object, c, i, U8(def.counters[c].name).c_str(), s.Word(at));
            if (cl.extra > 0) {
              std::fprintf(out, " [");
              for (uint32_t x = 1; x <= cl.extra; ++x) std::fprintf(out, x > 1 ? " %u" : "%u", s.Word(at + 4 * x));
              std::fprintf(out, "]");
            }
            std::fprintf(out, "\n");
          }
        }
      }
    }
    UnmapViewOfFile(view);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  FILE* out = stdout;
  std::vector<uint32_t> objects;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "-o" && i + 1 < argc) {
      out = std::fopen(argv[++i], "w");
      if (!out) {
        std::fprintf(stderr, "perfdump: cannot write %s\n", argv[i]);
        return 1;
      }
    } else if (arg.size() == 1 && arg[0] >= '0' && arg[0] <= '8') {
      objects.push_back(static_cast<uint32_t>(arg[0] - '0'));
    } else {
      std::fprintf(stderr, "perfdump: bad argument: %s\n", arg.c_str());
      PrintUsage(stderr);
      return 2;
    }
  }
  if (objects.empty()) {
    for (uint32_t o = 0; o < kObjectCount; ++o) objects.push_back(o);
  }
  bool ok = true;
  for (uint32_t o : objects) {
    const Layout layout = ComputeObjectLayout(o);
    const std::u16string base = std::u16string(u"Global\\") + Object(o).service + u"_PERF_DATA";
    ok = DumpSection(out, o, base, layout) && ok;
    DWORD alternates = 0;
    RegReadDword(std::u16string(kVariablesKey) + u"\\" + Object(o).service, u"Alternate Shared Memory Count", alternates);
    for (DWORD n = 1; n <= alternates && n <= 64; ++n) {
      ok = DumpSection(out, o, base + u"_" + zy::ToU16(std::to_string(n)), layout) && ok;
    }
  }
  if (out != stdout) std::fclose(out);
  return ok ? 0 : 1;
}
