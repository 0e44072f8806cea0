/*
 * Defines the ids by which callers ask objects for these shell interfaces, each made by SystemGuid
 * from one number; an object's Supports compares the requested id with its own.
 */
#include "compat/shell/shell_interfaces.h"

namespace compat {
const Guid kIidIPersist = SystemGuid(0x0000010C);
const Guid kIidIEnumIDList = SystemGuid(0x000214F2);
const Guid kIidIOleWindow = SystemGuid(0x00000114);
const Guid kIidIExtractIconA = SystemGuid(0x000214EB);
const Guid kIidIDataObject = SystemGuid(0x0000010E);
const Guid kIidIEnumFORMATETC = SystemGuid(0x00000103);
const Guid kIidIDropSource = SystemGuid(0x00000121);
const Guid kIidIDropTarget = SystemGuid(0x00000122);
const Guid kIidIShellBrowser = SystemGuid(0x000214E2);

}  // namespace compat
