// The edition identity: which product edition this module serves, decided from its own file name,
// and every name derived from it (titles, settings keys, request-channel object names).
//
// Each module has exactly one instance, theEdition, filled once by the module's start-up code and read
// field by field afterwards; the Send-To export fills it a second time from the launcher's path.
// Filling is not thread-safe: it runs before other threads read the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Any address inside a module stands for the module (the place of a Windows module handle).
using ModuleHandle = const void*;

class EditionIdentity {
 public:
  // Kind 0, every text empty but ProductName ("Tollwick"); IconId and ModuleInstance untouched.
  EditionIdentity();
  EditionIdentity(const EditionIdentity&) = delete;
  EditionIdentity& operator=(const EditionIdentity&) = delete;

  // Takes the file name of the module that contains `instance` (null: the module that contains this
  // code): /proc/self/exe for the program, the loaded file for a shared library. Stores the instance
  // in ModuleInstance, then runs InitFromModulePath on that name.
  void Init(ModuleHandle instance);
  // InitFromModulePath on a caller's path; ModuleInstance is left as it is.
  void InitFromPath(std::string_view path);
  // Selects the kind from the path's file name and fills every field. Never fails.
  void InitFromModulePath(std::string_view path);

  int32_t Kind;                 // 0 to 9; 0 when nothing matched (served like 1)
  std::string ModuleTitle;      // file name without folder and last extension, lower case
  std::string ManagerExe;       // file name of the edition's Manager program (pemdok)
  std::string ExplorerTitle;    // ProductName + " Explorer"
  std::string ManagerTitle;     // ProductName + " Manager"
  std::string ServerTitle;      // ProductName + " Zintaro"
  std::string RandomFillTitle;  // ProductName + " Lottrel"
  std::string ProductName2;     // a second copy of ProductName
  std::string RegistryRoot;     // "Software\Tollwick Software\" + ExplorerTitle
  std::string SharedRegistryRoot;  // "Software\Tollwick Software\Shared"
  std::string EditionCode;      // suffix of the request-channel object names
  std::string WindowClassName;  // "KDPWNC" + EditionCode
  std::string MappingName;      // "KDPMAP" + EditionCode
  std::string SemCompleteName;  // "KDPSEMCMP" + EditionCode
  std::string SemTakenName;     // "KDPSEMPRE" + EditionCode
  std::string SemExtendedName;  // "KDPSEMEXT" + EditionCode
  std::string SemTriggerName;   // "KDPSEMTRG" + EditionCode (no object of this name is made)
  std::string SkinExtension;    // web skin file extension, dot included
  std::string DeviceFamily;     // player family name
  int32_t IconId;               // icon resource id, 110 to 142
  std::string ProductName;
  ModuleHandle ModuleInstance;  // the module Init was given
};

// The module's edition record.
extern EditionIdentity theEdition;

// The selection of step 2 alone: the kind a module title selects, `previous` when nothing matches.
int32_t SelectEditionKind(std::string_view moduleTitle, int32_t previous);

// The full file name of the module that contains `address` (the program: /proc/self/exe resolved);
// empty when it cannot be found.
std::string ModuleFileName(ModuleHandle address);
