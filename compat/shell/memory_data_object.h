// A data object over bytes held in memory: one block per clipboard format, handed out as global
// memory (TYMED_HGLOBAL). The clipboard gives one to its readers; hosts make one to drop files.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "compat/shell/shell_interfaces.h"

namespace compat {

// Formats in the order given; a later block of the same format replaces the earlier one.
struct ClipboardEntry {
  std::uint16_t format = 0;
  std::vector<std::uint8_t> bytes;
};

// A new data object (one reference) over the entries: GetData gives a copy of a format's bytes for
// TYMED_HGLOBAL requests (kDvEFormatEtc for other formats, kDvETymed for other media); EnumFormatEtc
// lists the formats in order. SetData and advise sinks are not supported. Null when out of memory.
IDataObject* CreateMemoryDataObject(std::vector<ClipboardEntry> entries);

// The formats and bytes a data object gives for TYMED_HGLOBAL, in the order it lists them; formats it
// lists but does not give are left out.
std::vector<ClipboardEntry> RenderDataObject(IDataObject* data);

}  // namespace compat
