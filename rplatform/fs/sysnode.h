// "sysnode", the module that serves the name tree: its file-system nodes are directories on the name tree's
// own mount whose module data is the tree node. Looking up an entry that leads into a mount opens that
// mount's root; renaming an entry of "/root" renames the mount's volume.
#pragma once

#include "rplatform/fs/fs_module.h"

namespace oru {

extern const RFSModule kSysnodeModule;

// Opens a tree node as a directory of the name tree's mount, reusing its node when one is open.
int32_t SysnodeOpenTreeNode(RFSRequest* request, RFSHandle** out, NameTreeNode* tree_node, uint32_t mode);

}  // namespace oru
