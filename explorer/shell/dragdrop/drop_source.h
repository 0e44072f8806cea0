// CDropSource: goes with every drag out of a device folder. At the release over a target that is not one
// of the extension's own it has the data object copy the device files for CF_HDROP.
#pragma once

#include <atomic>
#include <cstdint>

#include "compat/shell/shell_interfaces.h"

class CDataObject;

// 1 while a drag that carries a KernelId list is over one of the extension's own drop targets.
extern std::atomic<int32_t> DragOverOwnTarget;

class CDropSource : public compat::ComObject<compat::IDropSource> {
 public:
  // `data` is not referenced: the drag's starter holds it for the drag.
  explicit CDropSource(CDataObject* data);

  compat::HRESULT QueryContinueDrag(int32_t escapePressed, uint32_t keyState) override;
  compat::HRESULT GiveFeedback(uint32_t effect) override;

 protected:
  ~CDropSource() override;
  void* Find(const compat::Guid& iid) override;

 private:
  CDataObject* data_;
  uint32_t last_effect_ = compat::kDropEffectNone;
};
