// Names in STRRET records as 16-bit text in the shell allocator's memory.
#pragma once

#include <string>
#include <string_view>

#include "compat/shell/shell_malloc.h"
#include "compat/shell/shell_types.h"

namespace compat {

// Sets `out` to kStrRetWide with the text plus a terminator in `malloc`'s memory. kEOutOfMemory (out
// untouched) when the block cannot be had; kEInvalidArg for a null `out`.
HRESULT MakeWideStrRet(IMalloc& malloc, std::u16string_view text, StrRet* out);

// The wide text of a kStrRetWide record, freed with `malloc`; the record becomes an empty kStrRetText.
// Other kinds give the empty text and stay as they are.
std::u16string TakeWideStrRet(IMalloc& malloc, StrRet& name);

}  // namespace compat
