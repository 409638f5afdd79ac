// The call stack of the current thread as text: one line per return address with its module, its
// symbol and displacement, and its source file and line where the module has debugging data. The
// symbols are read with elfutils' libdw from the process's own modules; a module without symbols
// still gives its address and module, a poorer line rather than none.
//
// Addresses are 64-bit. Walks are serialised: one symbol session serves the process, refreshed when
// an address lies in a module loaded after it was made.
#pragma once

#include <cstdint>
#include <vector>

#include "common/qestring.h"

// Appends the return addresses of the current thread, innermost first: at most 512 frames, the
// collector's own frame and the `skip` frames after it left out.
void CollectCallStack(std::vector<uint64_t>& addresses, DWORD skip);
// Appends "0x<16 hex digits> <module>: <symbol> + <n> bytes\r\n\t\t<file>, Line <n>" for one address
// ("<unknown module>: : " and "<unknown symbol>" where it is not known).
void FormatStackFrame(uint64_t address, CQeString& text);
// Every address but the last `dropLast`, each line ended by "\r\n".
void FormatCallStack(const std::vector<uint64_t>& addresses, CQeString& text, DWORD dropLast);
// The current call stack (without the outermost frame).
CQeString& GetCallStackText(CQeString& text);

// The source line of an address: the address itself, else the nearest of the 99 bytes before it
// (a return address lies just past its call); `displacement` is how far back it was found.
bool QeLineFromAddress(uint64_t address, std::u16string& file, DWORD& line, DWORD& displacement);
