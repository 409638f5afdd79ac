// Room ahead in a memory stream made by CreateStreamOnHGlobal, for a writer that knows how much will
// come: its writes up to that size then never move what it holds. The room is address space only
// until it is written (nothing is filled in advance).
#pragma once

#include "platform/base/api.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

struct IStream;

// S_OK, or E_OUTOFMEMORY when the room cannot be had (the stream is unchanged); E_INVALIDARG for a
// stream that is not a memory stream.
ZY_PLATFORM_API HRESULT ReserveMemoryStream(IStream* stream, SIZE_T bytes);
