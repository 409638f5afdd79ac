/*
 * Finds the system's English text for an error code in two constant tables, one keyed by Win32
 * number and one by whole result code. SystemMessageText picks the table, first reducing a failure
 * code that wraps a Win32 number to that number, and Find then searches it by halves. Nothing is
 * allocated or changed: the result points at a string literal, so it stays valid for the life of
 * the program and must not be freed. A code with no row gives a null pointer, which callers have
 * to expect.
 */
#include "platform/base/system_messages.h"

#include <algorithm>
#include <iterator>

#include "platform/base/hresult.h"

namespace {

struct Message {
  uint32_t code;
  const char16_t* text;
};

// Sorted by code.
constexpr Message kWin32[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {11, u"An attempt was made to load a program with an incorrect format.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {29, u"The system cannot write to the specified device.\r\n"},
    {30, u"The system cannot read from the specified device.\r\n"},
    {31, u"A device attached to the system is not functioning.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {33, u"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {53, u"The network path was not found.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {234, u"More data is available.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {259, u"No more data is available.\r\n"},
    {998, u"Invalid access to memory location.\r\n"},
    {1009, u"The configuration registry database is corrupt.\r\n"},
    {1010, u"The configuration registry key is invalid.\r\n"},
    {1011, u"The configuration registry key could not be opened.\r\n"},
    {1012, u"The configuration registry key could not be read.\r\n"},
    {1013, u"The configuration registry key could not be written.\r\n"},
    {1015, u"The registry is corrupted. The structure of one of the files containing registry data is corrupted, or "
           u"the system's memory image of the file is corrupted, or the file could not be recovered because the "
           u"alternate copy or log was absent or corrupted.\r\n"},
    {1016, u"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
           u"write out, or flush, one of the files that contain the system's image of the registry.\r\n"},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1168, u"Element not found.\r\n"},
    {1332, u"No mapping between account names and security IDs was done.\r\n"},
    {1336, u"The access control list (ACL) structure is invalid.\r\n"},
    {1338, u"The security descriptor structure is invalid.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
};

// Needs ascending unsigned order just as kWin32 does, because Find searches by halves; a misplaced
// row can make itself or its neighbours impossible to find. A FACILITY_WIN32 failure code would be
// useless here, since SystemMessageText sends those to kWin32.
constexpr Message kResults[] = {
    {0x80004001u, u"Not implemented\r\n"},
    {0x80004002u, u"No such interface supported\r\n"},
    {0x80004003u, u"Invalid pointer\r\n"},
    {0x80004004u, u"Operation aborted\r\n"},
    {0x80004005u, u"Unspecified error\r\n"},
    {0x8000FFFFu, u"Catastrophic failure\r\n"},
    {0x80020005u, u"Type mismatch.\r\n"},
    {0x80020008u, u"Bad variable type.\r\n"},
    {0x8002000Au, u"Out of present range.\r\n"},
    {0x8002000Bu, u"Invalid index.\r\n"},
    {0x80020012u, u"Division by zero.\r\n"},
    {0x80090003u, u"Bad Key.\r\n"},
    {0x80090005u, u"Bad Data.\r\n"},
    {0x8009000Bu, u"Key not valid for use in specified state.\r\n"},
    {0x80090016u, u"Keyset does not exist\r\n"},
};

// N is deduced from the array, so one body serves both tables and a new row needs no count to be
// updated.
template <std::size_t N>
const char16_t* Find(const Message (&table)[N], uint32_t code) {
  const auto it = std::lower_bound(std::begin(table), std::end(table), code,
                                   [](const Message& m, uint32_t c) { return m.code < c; });
  // The end test must come first: a code above the last row, such as 2000 in kWin32, yields the
  // end, which may not be read. A code in a gap stops at the next larger row: 7 lands on 8, the
  // codes differ, and the result is null.
  return it != std::end(table) && it->code == code ? it->text : nullptr;
}

}  // namespace

const char16_t* SystemMessageText(uint32_t code) {
  if (code <= 0xFFFF) return Find(kWin32, code);
  const auto hr = static_cast<HRESULT>(code);
  // 0x80070005 is a failure of facility 7, so its low word 5 gives "Access is denied."; 0x80090005
  // has another facility and is looked up whole in kResults. A success code such as 0x00070005 is
  // not unwrapped and finds no row.
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) return Find(kWin32, HRESULT_CODE(hr));
  return Find(kResults, code);
}
