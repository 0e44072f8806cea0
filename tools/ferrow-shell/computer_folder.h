// A folder of the computer for a drag out of a view to end on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/com/com.h"
#include "compat/shell/drag_drop.h"
#include "compat/shell/global_memory.h"

namespace shell_host {

// The folder of the computer a drag out of a view ends on: it takes the files the data object offers
// (the copies made for the drop) and keeps their paths.
class ComputerFolder : public compat::ComObject<compat::IDropTarget> {
 public:
  compat::HRESULT DragEnter(compat::IDataObject*, std::uint32_t, compat::Point, std::uint32_t* effect) override {
    *effect &= compat::kDropEffectCopy;
    return compat::kSOk;
  }
  compat::HRESULT DragOver(std::uint32_t, compat::Point, std::uint32_t* effect) override {
    *effect &= compat::kDropEffectCopy;
    return compat::kSOk;
  }
  compat::HRESULT DragLeave() override { return compat::kSOk; }
  compat::HRESULT Drop(compat::IDataObject* data, std::uint32_t, compat::Point, std::uint32_t* effect) override {
    compat::FormatEtc asked;
    asked.Format = compat::kCfHDrop;
    compat::StgMedium medium;
    if (data == nullptr || data->GetData(&asked, &medium) != compat::kSOk) {
      *effect = compat::kDropEffectNone;
      return compat::kSOk;
    }
    offered = compat::ReadDropFiles(compat::GlobalBytes(medium.Global)).value_or(std::vector<std::string>{});
    compat::ReleaseStgMedium(&medium);
    *effect &= compat::kDropEffectCopy;
    return compat::kSOk;
  }
  std::vector<std::string> offered;

 protected:
  void* Find(const compat::Guid& iid) override {
    if (iid == compat::kIidIUnknown || iid == compat::kIidIDropTarget) return static_cast<compat::IDropTarget*>(this);
    return nullptr;
  }
};

}  // namespace shell_host
