// The dialog code's way to the process-wide trace (compat/ui/dialog.h: DialogTrace).
#pragma once

#include <memory>
#include <string>

#include "compat/ui/dialog.h"

namespace compat {

// Hands a line to the installed trace, if any.
inline void TraceDialogLine(const std::string& line) {
  if (const std::shared_ptr<DialogTrace> trace = DialogTraces().Get()) trace->Line(line);
}

}  // namespace compat
