// The folder builder: the children of each kind of folder.
#include "explorer/shell/namespace/enum_id_list.h"

void CEnumIDList::BuildItems(const compat::ItemIdList*) {}
