/*
 * Passes files copied to the clipboard on to the launcher. The target folder is checked before the
 * clipboard is opened, so a wrong folder is refused first, and every refusal ends in one message
 * box.
 */
#include "explorer/shell/commands/paste_command.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "compat/shell/clipboard.h"
#include "core/util/message_box.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/hand_off.h"
#include "explorer/common/item_record.h"
#include "explorer/session/namespace_device.h"
#include "explorer/shell/dragdrop/data_object.h"

namespace {

constexpr const char* kPasteToSegment = "Please paste files to either the Internal Memory or SmartMedia Card folders.";
constexpr const char* kNothingToPaste = "There is nothing in the clipboard that can be pasted to your device.";
constexpr const char* kInvalidPaste = "Paste object is invalid.";
constexpr const char* kNoFiles = "Did not find any files to paste.";

void Paste(const compat::ItemIdList* folder) {
  // Without segments the root is a valid target; with them it is refused like any folder that is
  // no segment.
  const bool root = folder == nullptr || compat::LastItem(folder) == nullptr;
  KernelId target;
  if (NamespaceDevice().HasMemorySegments() != 0) {
    // Stays empty for the root and for an unreadable folder, so one test below refuses both.
    std::optional<CPidlLast> segment;
    try {
      if (!root) segment.emplace(folder);
    } catch (const CPidlException&) {
      // An unreadable folder is no segment.
    }
    if (!segment || segment->Kind() != ItemKind::SegmentFolder) {
      Inform(kPasteToSegment);
      return;
    }
    target = segment->Id();
  } else if (!root) {
    // Constructed only for its exception; the target keeps its default id.
    const CPidlLast own(folder);  // the folder must be readable
    (void)own;
  }
  compat::IDataObject* data = nullptr;
  if (compat::OleGetClipboard(&data) != compat::kSOk || data == nullptr) {
    Inform(kNothingToPaste);
    return;
  }
  // Unset means the drop could not be read, an empty list that it held no files.
  std::optional<std::vector<std::string>> files;
  const bool offered = OffersFormat(data, compat::kCfHDrop);
  if (offered) files = DroppedFiles(data);
  // The paths are already copied, so the object can go before any box opens.
  data->Release();
  if (!offered) {
    Inform(kNothingToPaste);
  } else if (!files) {
    Inform(kInvalidPaste);
  } else if (files->empty()) {
    Inform(kNoFiles);
  } else {
    HandOffToLauncher(target, *files);
  }
}

}  // namespace

void PasteFromClipboard(const compat::ItemIdList* folder) {
  try {
    Paste(folder);
  } catch (const CPidlException&) {
    throw;  // the caller names the unreadable items
  } catch (const std::exception& error) {
    // The device did not answer (the Manager stopped or the player went away meanwhile).
    ShowKernelError("Could not perform paste transfer.", error);
  }
}
