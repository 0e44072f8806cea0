/*
 * Runs the editors behind the item commands: it reads records from the namespace's device, shows a
 * dialog, and writes back what the user confirmed. EditSelectedItem picks the editor by the kind
 * of the first selected item and commits afterwards, while AutoFillTrackNumbers commits for
 * itself. The track editor works in two passes, first comparing the tracks to fill one shared
 * dialog, then reading each record again to apply the edits. Exceptions from device calls are
 * caught here and shown to the user.
 */
#include "explorer/shell/commands/tag_commands.h"

#include <exception>
#include <optional>
#include <string>

#include "core/util/edition.h"
#include "core/util/explorer_refresh.h"
#include "core/util/message_box.h"
#include "core/util/message_pump.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/common/player_answer.h"
#include "explorer/common/tag_edit_dialog.h"
#include "explorer/media/album_art.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/tool_commands.h"

namespace {

bool IsTrackKind(ItemKind kind) {
  return kind == ItemKind::Track || kind == ItemKind::PlaylistEntry || kind == ItemKind::IndexEntry;
}

// Writes the fields the dialog returned checked into the record.
void ApplyEdits(const TagEditDlg& dialog, _AUDIODATA& record) {
  // Fields left unchecked keep each track's own value. With two tracks and only the genre checked,
  // both get the new genre while their titles and artists stay as they were.
  const TagEditValues& v = dialog.Values;
  const auto& checked = dialog.Checks;
  if (checked[kTagTrackNumber]) record.TrackNumber = v.TrackNumber;
  if (checked[kTagYear]) record.Year = v.Year;
  if (checked[kTagArtist]) record.Artist.Assign(v.Artist);
  if (checked[kTagTitle]) record.Title.Assign(v.Title);
  if (checked[kTagAlbum]) record.Album.Assign(v.Album);
  if (checked[kTagComment]) record.Comment.Assign(v.Comment);
  if (checked[kTagGenre]) record.Genre.Assign(v.Genre);
  if (checked[kTagComposer]) record.Composer.Assign(v.Composer);
  if (checked[kTagBpm]) record.Bpm = static_cast<uint16_t>(v.Bpm);
  if (checked[kTagRating]) record.Rating = static_cast<uint8_t>(v.Rating);
  if (checked[kTagVolumeAdjust]) record.DeviceVolumeAdjust = v.VolumeAdjust;
  // The play count has a change flag of its own instead of an entry in Checks.
  if (dialog.PlayCountChanged != 0) record.PlayCount = v.PlayCount;
}

}  // namespace

void EditSelectedItem(const compat::ItemIdList*, const CPidlList& selection) {
  if (selection.empty()) return;
  // Only the first item's kind decides which editor runs; the kinds of the other items are not
  // compared with it.
  const ItemKind kind = selection.front().Kind();
  const bool editable = IsTrackKind(kind) || kind == ItemKind::FmPreset || kind == ItemKind::Note || kind == ItemKind::Contact;
  if (!editable) {
    Inform("This item cannot be edited.");
    return;
  }
  // Only the track editor can merge several records into one dialog, so a multiple selection of
  // another kind stops here.
  if (selection.size() > 1 && !IsTrackKind(kind)) {
    Inform("Please edit one item at a time.");
    return;
  }
  if (IsTrackKind(kind)) {
    EditTrackTags(selection);
  } else if (kind == ItemKind::Note) {
    EditNoteItem(selection);
  } else if (kind == ItemKind::Contact) {
    EditContactItem(selection);
  } else {
    EditPresetFrequency(selection);
  }
  // The editors return nothing and report their own failures, so the commit follows whether the
  // user confirmed, cancelled or met an error.
  try {
    NamespaceDevice().CommitChanges();
  } catch (const std::exception& error) {
    ShowKernelError("Could not save the changes on the device.", error);
  }
}

void EditTrackTags(const CPidlList& selection) {
  if (selection.empty()) return;
  KernelDevice& device = NamespaceDevice();
  // Built inside the try block, because its template and contents depend on device reads, but
  // shown after it; hence the optional.
  std::optional<TagEditDlg> dialog;
  try {
    // The texts these three calls return are dropped. An exception from one of them still ends the
    // edit with the message below.
    FixedText unused;
    device.FirstArtist(unused);
    device.FirstAlbum(unused, "");
    device.FirstGenre(unused);
    _AUDIODATA first;
    device.GetTrackInfo(selection.front().Id(), first);
    std::array<int32_t, kTagFieldCount> same;
    // Every field starts as shared, and each further track is compared with the first. A single
    // track therefore keeps all flags at 1 and shows all its values.
    same.fill(1);
    int32_t allMp3 = first.FileType == AudioTypeMp3 ? 1 : 0;
    for (std::size_t k = 1; k < selection.size(); ++k) {
      _AUDIODATA other;
      device.GetTrackInfo(selection[k].Id(), other);
      if (other.FileType != AudioTypeMp3) allMp3 = 0;
      ClearDifferingTagFields(first, other, same);
    }
    int templateId = kTagEditTemplate;
    int32_t artAllowed = 0;
    std::string artworkPath;
    if (theEdition.Kind == 4) {
      // Stays 0 if the setting is not written by the read, which selects the full template without
      // art.
      uint32_t albumArt = 0;
      ReadRegistryDword("JB_EnableAlbumArt", albumArt);
      if (albumArt != 0) {
        templateId = kTagEditArtTemplate;
        // One picture is offered for the whole selection only when artist and album are shared.
        // Two tracks of one artist from different albums leave artAllowed at 0 and the path empty.
        if (same[kTagArtist] && same[kTagAlbum]) {
          artAllowed = 1;
          artworkPath = device.GetArtworkPath(selection.front().Id());
        }
      } else {
        templateId = kTagEditFullTemplate;
        // Clearing this keeps the embedding step below from running for this template.
        allMp3 = 0;
      }
    } else if (theEdition.Kind == 7 || theEdition.Kind == 8) {
      templateId = kTagEditSmallTemplate;
    } else if (device.GetLauncherSuffix(KernelId()) == "m2") {
      templateId = kTagEditSmallTemplate;
    }
    dialog.emplace(templateId, same, GetMessageOwnerWnd());
    dialog->Values = SharedTagValues(first, same);
    dialog->ArtworkPath = artworkPath;
    dialog->AllMp3 = allMp3;
    dialog->ArtAllowed = artAllowed;
    dialog->ArtPresent = device.GetTrackArtworkState(selection.front().Id());
  } catch (const std::exception& error) {
    ShowKernelError("Could not read tag.", error);
    return;
  }
  // Nothing has been written yet, so cancelling leaves the tracks as they are.
  if (dialog->DoModal() != compat::kIdOk) return;
  CDeleteDialog progress(GetMessageOwnerWnd());
  try {
    progress.Start("Updating tag information", static_cast<int>(selection.size()));
    const AlbumArtCache artCache;
    for (const CPidlLast& item : selection) {
      // The record is read afresh for each track so that SetTrackInfo writes back that track's own
      // values in the fields the user did not check.
      _AUDIODATA record;
      device.GetTrackInfo(item.Id(), record);
      progress.SetText(record.Title.str());
      ApplyEdits(*dialog, record);
      // A locked record is not written, yet its progress step still counts, so the bar reaches the
      // selection's size.
      if (record.Locked == 0) device.SetTrackInfo(item.Id(), record);
      if (dialog->AllMp3 != 0 && !dialog->ChosenImage.empty()) {
        const std::string mp3 = device.GetArtworkPath(item.Id());
        // Both the cache being ready and a nonzero embedding result are needed before the device
        // is told. A failure is reported for this track alone and the loop goes on.
        if (artCache.Ready() && EmbedCoverArtInMp3(mp3, dialog->ChosenImage) != 0) {
          // A notice that the track's art changed: its answer says nothing of the art, which is in the file.
          (void)device.UpdateTrackArtwork(item.Id(), 1);
        } else {
          // A player that gives no file for the track: the track is named by its title.
          const std::string name = !mp3.empty() ? mp3 : "\"" + record.Title.str() + "\"";
          Inform("Could not embed the album art: " + name + " keeps its old art.");
        }
      }
      progress.Step();
      // The loop runs on the command's own thread, so messages are pumped here to let the progress
      // dialog repaint.
      PumpMessages();
    }
    progress.Finish();
    RefreshExplorerViewsAfterTransfer();
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    // The progress dialog is closed before the error is shown. Tracks written before the failure
    // keep their new tags.
    progress.Finish();
    ShowKernelError("Could not write tag.", error);
  }
}

void EditNoteItem(const CPidlList& selection) {
  if (selection.size() != 1) {
    Inform("Please select one note to edit.");
    return;
  }
  try {
    KernelDevice& device = NamespaceDevice();
    const KernelId id = selection.front().Id();
    EditNoteDialog dialog(compat::kNoWindow);
    dialog.Text = device.GetNoteText(id);
    if (dialog.DoModal() == compat::kIdOk) PlayerTook(device.SetNoteText(id, dialog.Text.c_str()), "Could not edit note.");
  } catch (const std::exception& error) {
    ShowKernelError("Could not edit note.", error);
  }
}

void EditContactItem(const CPidlList& selection) {
  if (selection.size() != 1) {
    Inform("This contact field cannot be edited.");
    return;
  }
  try {
    KernelDevice& device = NamespaceDevice();
    const KernelId id = selection.front().Id();
    ContactRecord contact;
    device.GetContact(id, contact);
    // The record given to the dialog is the one sent back on OK, so fields the user leaves alone
    // return as they were read.
    EditContactDialog dialog(contact, compat::kNoWindow);
    if (dialog.DoModal() == compat::kIdOk) PlayerTook(device.SetContact(id, contact), "Could not edit contact.");
  } catch (const std::exception& error) {
    ShowKernelError("Could not edit contact.", error);
  }
}

void EditPresetFrequency(const CPidlList& selection) {
  if (selection.size() != 1) return;
  try {
    KernelDevice& device = NamespaceDevice();
    const KernelId id = selection.front().Id();
    CFrequencyDlg dialog(GetMessageOwnerWnd());
    const int32_t current = device.GetFmPresetFrequency(id);
    // The dialog is prefilled only if the current frequency, written as text, parses again.
    // Otherwise it keeps its own default instead of showing a value it would not accept.
    if (ParseFrequency(FrequencyText(current))) dialog.Frequency = current;
    if (dialog.DoModal() != compat::kIdOk) return;
    PlayerTook(device.SetFmPresetFrequency(id, dialog.Frequency), "Could not change frequency.");
    RefreshExplorerViews();
  } catch (const std::exception& error) {
    ShowKernelError("Could not change frequency.", error);
  }
}

void AutoFillTrackNumbers(const CPidlList& selection) {
  CAutoFillTrackNumDialog dialog(GetMessageOwnerWnd());
  if (dialog.DoModal() != compat::kIdOk) return;
  try {
    KernelDevice& device = NamespaceDevice();
    int32_t number = dialog.Start;
    std::size_t refused = 0;
    for (const CPidlLast& item : selection) {
      // The number advances even when the player refuses a track, so later tracks keep their
      // planned numbers. Start 5 and increment 2 give 5, 7 and 9; if the second is refused, the
      // third is still 9.
      if (device.SetTrackNumber(item.Id(), number) != 0) ++refused;
      number += dialog.Increment;
    }
    device.CommitChanges();
    RefreshExplorerViews();
    if (refused != 0) {
      Inform("Could not change track numbers: the player refused " + std::to_string(refused) + " of " +
             std::to_string(selection.size()) + " tracks.");
    }
  } catch (const std::exception& error) {
    // Tracks before the failure may already have new numbers, so the views are refreshed here too.
    RefreshExplorerViews();
    ShowKernelError("Could not change track numbers.", error);
  }
}

void ShowArtistAlbums(const compat::ItemIdList*, const CPidlList& selection) {
  if (selection.empty()) return;
  _AUDIODATA track;
  try {
    NamespaceDevice().GetTrackInfo(selection.front().Id(), track);
  } catch (const std::exception& error) {
    ShowKernelError("Could not read tag.", error);
    return;
  }
  // The command is a hook that may be unset; then nothing is shown.
  if (theToolCommands.ShowArtistAlbums != nullptr) theToolCommands.ShowArtistAlbums(track.Artist.str());
}
