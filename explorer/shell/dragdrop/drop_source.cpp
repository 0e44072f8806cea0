/*
 * Decides during a drag whether it goes on, is cancelled or drops, using the effect last reported
 * to GiveFeedback.
 */
#include "explorer/shell/dragdrop/drop_source.h"

#include "explorer/session/process_state.h"
#include "explorer/shell/dragdrop/data_object.h"

std::atomic<int32_t> DragOverOwnTarget{0};

CDropSource::CDropSource(CDataObject* data) : data_(data) { theLiveObjectCount.fetch_add(1); }

CDropSource::~CDropSource() { theLiveObjectCount.fetch_sub(1); }

void* CDropSource::Find(const compat::Guid& iid) {
  if (iid == compat::kIidIUnknown || iid == compat::kIidIDropSource) return static_cast<compat::IDropSource*>(this);
  return nullptr;
}

compat::HRESULT CDropSource::QueryContinueDrag(int32_t escapePressed, uint32_t keyState) {
  if (escapePressed != 0) return compat::kDragDropSCancel;
  if ((keyState & compat::kMkLButton) != 0) return compat::kSOk;
  if (data_ == nullptr) return compat::kDragDropSDrop;
  // A target that accepts nothing cancels the drag before any file is copied.
  if (last_effect_ == compat::kDropEffectNone) return compat::kDragDropSCancel;
  // The copies must exist before the drop is answered, because the target may then ask for the
  // files at once.
  if (DragOverOwnTarget == 0) data_->CopyFilesForDrop();
  return compat::kDragDropSDrop;
}

compat::HRESULT CDropSource::GiveFeedback(uint32_t effect) {
  last_effect_ = effect;
  return compat::kDragDropSUseDefaultCursors;
}
