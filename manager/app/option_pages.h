// The Manager's own option pages: General, Oru Devices and About. Each page reads its settings when
// it is made and writes them whenever its values are taken from its controls (leaving the page, OK).
#pragma once

#include <string>

#include "compat/ui/property_sheet.h"

class KernelDevice;

// The namespace class whose folder icon the Oru Devices page chooses (the SB edition's).
inline constexpr const char* kSbEditionClassId = "{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED4460}";

class COptionGeneral : public compat::PropertyPage {
 public:
  COptionGeneral();

  int DisableCloseConfirm = 0;    // Gen_DisableQuoDokCloseConfirm
  int EnableContextMenu = 1;      // Gen_Tx_EnableContextMenu (its box is hidden)
  int DisableManagerTimeout = 0;  // Gen_DisableManagerTimeout
  int DisableSystrayProgress = 0; // Gen_DisableSystrayProgress

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

class COptionDevOru : public compat::PropertyPage {
 public:
  COptionDevOru();

  // The five icon choices (SB_UseIcon_RS10, _RS30S, _R600, _R800, _NP60), each its own 0/1 value.
  int UseIcon[5] = {1, 0, 0, 0, 0};
  int AlwaysLibrary = 0;  // Zev_AlwaysLib

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

class CManagerOptionAbout : public compat::PropertyPage {
 public:
  explicit CManagerOptionAbout(KernelDevice* device);

  // ManagerTitle + " " + the program's version.
  std::string VersionText;
  KernelDevice* Device;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};
