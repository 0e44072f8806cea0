// The folder builder: the start checks, the listings that explain a failure, and the children of each
// kind of folder. Every child is made by CEnumIDList::AddItem; every device request goes to the
// namespace device (the extension's client of the Manager).
#include "explorer/shell/namespace/folder_builder.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "compat/settings/settings_store.h"
#include "compat/ui/ui_services.h"
#include "core/device/device_exception.h"
#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "core/util/locale_format.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "core/util/version.h"
#include "explorer/client/kernel_device_client.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/session/tool_commands.h"
#include "explorer/common/last_transfer.h"
#include "explorer/common/short_digest.h"
#include "explorer/shell/namespace/enum_id_list.h"
#include "explorer/shell/namespace/shell_folder.h"

namespace {

// Bounds for the First/Next walks below. Without them, a device that kept answering nonzero would
// keep the loop running forever.
constexpr std::size_t kChildLimit = 100000;
constexpr std::size_t kSegmentLimit = 5;
constexpr std::size_t kSegmentTrackLimit = 256;
constexpr std::size_t kSegmentDataLimit = 256;
constexpr std::size_t kFmPresetLimit = 40;

// One slot for each root folder, null until a root listing fills it. A filled slot is neither
// replaced nor freed, so RootFolderList can hand out the pointer without a lock.
std::array<std::atomic<compat::ItemIdList*>, kRootFolderCount> theRootFolderLists{};

// Guards the one failure text of the process. It belongs to the latest listing that set it,
// whichever folder or window that was.
std::mutex theListingFailureMutex;
std::string theListingFailure;

void SetListingFailure(std::string text) {
  std::lock_guard<std::mutex> hold(theListingFailureMutex);
  theListingFailure = std::move(text);
}

// Keeps `list` as the folder's remembered list when none is kept yet; frees it otherwise.
void Remember(RootFolder folder, compat::ItemIdList* list) {
  compat::ItemIdList* expected = nullptr;
  // The exchange succeeds just when the slot is still null, so the first list wins. Either way the
  // caller has given `list` away and must not use or free it afterwards.
  if (list != nullptr && !theRootFolderLists[static_cast<int>(folder)].compare_exchange_strong(expected, list)) {
    compat::ShellMalloc().Free(list);
  }
}

// A text value of the edition, std::nullopt when it is absent.
std::optional<std::string> TextSetting(std::string_view name) {
  const compat::ReadResult read = compat::CurrentSettingsStore()->Read(theEdition.RegistryRoot, name);
  // A value of another type, such as a number, counts as absent too.
  if (read.status != compat::ReadStatus::Found ||
      (read.value.type != compat::SettingType::Text && read.value.type != compat::SettingType::ExpandText)) {
    return std::nullopt;
  }
  return read.value.text;
}
std::string Address(std::string_view name) { return TextSetting(name).value_or(""); }

// Calls `each` for the ids of a First/Next list pair, at most `limit` of them.
void ForEachId(const std::function<int32_t(KernelId&)>& first, const std::function<int32_t(KernelId&)>& next,
               std::size_t limit, const std::function<void(const KernelId&)>& each) {
  KernelId id;
  std::size_t count = 0;
  // The same variable goes to every request, so `next` receives the id that the call before it
  // left there. `first` is asked even when the limit is 0.
  for (int32_t more = first(id); more != 0 && count < limit; more = next(id)) {
    each(id);
    // Leaves before another `next`, so no request is spent on an id that would be dropped: with a
    // limit of 5, a longer list costs one `first` and four `next` calls.
    if (++count == limit) break;
  }
}

// The same for the lists whose operations give names (artists, albums, genres).
void ForEachName(const std::function<int32_t(FixedText&)>& first, const std::function<int32_t(FixedText&)>& next,
                 const std::function<void(const std::string&)>& each) {
  FixedText name;
  std::size_t count = 0;
  // Callbacks may send device requests of their own while this walk is open, as the artist and
  // album listings do. They must therefore stay off the First/Next pair being walked.
  for (int32_t more = first(name); more != 0 && count < kChildLimit; more = next(name)) {
    each(name.str());
    if (++count == kChildLimit) break;
  }
}

// The failure report of the information folders: a box with the sentence, then the exception's own.
void ReportListingFailure(const char* sentence, const std::exception& error) {
  // One try covers both boxes: if the first cannot be shown, the second is not attempted, and the
  // listing still returns normally to its caller.
  try {
    ShowMessage(sentence, compat::kMbIconInformation);
    ShowMessage(error.what(), compat::kMbOk);
  } catch (const std::exception&) {
    // With no box to show, nothing is left to tell the user.
  }
}

// Fills one enumerator for one BuildItems call. Start has to return true before ListRoot or
// ListFolder is called, because they take a connected and opened device for granted. The builder
// owns nothing: the enumerator, the absolute list and the device must outlive it.
class FolderBuilder {
 public:
  FolderBuilder(CEnumIDList& list, const compat::ItemIdList* absolute)
      : list_(list), absolute_(absolute), device_(NamespaceDevice()) {}

  // The start checks; false when they listed the failure (or nothing) instead of the children.
  bool Start(int32_t& deviceOpened);
  void ListRoot();
  void RootFailure(const std::exception& error);
  void ListFolder(const CPidlLast& folder);

 private:
  // For the fixed folders the id carries a small number that comes back as the sub-kind when the
  // folder is opened: "Search" is added with KernelId(3), and ListTracks lists search results
  // under case 3. The result can be null, so a caller that uses it has to check.
  const compat::ItemIdList* Add(ItemKind kind, const KernelId& id, int32_t ordinal, std::string_view name,
                                int32_t number = 0, std::string_view detail = {}, const _AUDIODATA* track = nullptr) {
    return list_.AddItem(kind, id, ordinal, name, number, detail, track);
  }
  void Lines(std::initializer_list<std::pair<ItemKind, std::string>> lines, const std::vector<int32_t>& ordinals,
             std::string_view address);
  void TimedOutListing();
  void VersionListing(const std::string& own, const std::string& manager);
  void WrongDeviceListing(const std::string& expected, const std::string& connected);
  void NotOpenListing();
  void RootRows();
  void ListSegment(const CPidlLast& folder);
  void ListFmPresets();
  void ListPlaylist(const CPidlLast& folder);
  void ListCategory(const CPidlLast& folder);
  void ListTracks(const CPidlLast& folder);
  void EmptyTracksListing();
  void ListDeviceInfo();
  void ListUtilities();
  void ListTree(const CPidlLast& folder);

  CEnumIDList& list_;
  const compat::ItemIdList* absolute_;
  KernelDevice& device_;
};

// Adds the rows of an explanation and keeps the same sentences as the listing failure, one to a
// line. `ordinals` needs a number for every line, since it is indexed without a check. The address
// goes to the help link as its detail; the other rows get none.
void FolderBuilder::Lines(std::initializer_list<std::pair<ItemKind, std::string>> lines,
                          const std::vector<int32_t>& ordinals, std::string_view address) {
  std::size_t k = 0;
  std::string failure;
  for (const auto& [kind, text] : lines) {
    Add(kind, KernelId(), ordinals[k++], text, 0, kind == ItemKind::HelpLink ? address : std::string_view());
    // A link to double-click is no reason.
    if (kind != ItemKind::HelpLink) failure += text + "\n";
  }
  SetListingFailure(std::move(failure));
}

// Used when the version request came back with an empty text.
void FolderBuilder::TimedOutListing() {
  Lines({{ItemKind::MessageTitle, "It appears " + theEdition.ManagerTitle + " timed out while counting items on your device."},
         {ItemKind::MessageLine, "Please try closing this Explorer window and opening a new one."},
         {ItemKind::HelpLink, "If this problem persists, please contact us by double-clicking here."}},
        {0, 1, 3}, Address("URL_SupportMail"));
}

// Both versions go into one row, so with 3.1 here and 3.0 in the Manager it reads "Explorer: 3.1,
// Manager: 3.0".
void FolderBuilder::VersionListing(const std::string& own, const std::string& manager) {
  const std::string& product = theEdition.ProductName2;
  Lines({{ItemKind::MessageTitle, "The installed versions of " + theEdition.ExplorerTitle + " and " +
                                      theEdition.ManagerTitle + " are different:"},
         {ItemKind::MessageLine, "Explorer: " + own + ", " + "Manager: " + manager},
         {ItemKind::MessageLine, "If you just upgraded, please reboot so " + product + " can update the remaining files."},
         {ItemKind::HelpLink, "If this message persists, please follow the clean-reinstall steps in section 2.2.4 of the " +
                                  product + " Folvane."}},
        {0, 1, 2, 4}, Address("URL_Help"));
}

void FolderBuilder::WrongDeviceListing(const std::string& expected, const std::string& connected) {
  Lines({{ItemKind::MessageTitle, "The device currently connected is not a '" + expected + "'."},
         {ItemKind::MessageLine, "It is a '" + connected + "'."},
         {ItemKind::MessageLine, ConnectingIconText(connected, theEdition.ManagerTitle, theEdition.ManagerExe)},
         {ItemKind::HelpLink, "For more help, double-click here to browse section 2.3.2 of the " +
                                  theEdition.ProductName2 + " Folvane."}},
        {0, 1, 2, 3}, Address("URL_Help"));
}

void FolderBuilder::NotOpenListing() {
  // The general help address steps in when the troubleshooter setting is absent. A setting that is
  // present but empty is used as it is.
  const std::optional<std::string> troubleshooter = TextSetting("URL_HelpTshooter");
  Lines({{ItemKind::MessageTitle, theEdition.ProductName2 + " cannot currently establish communication with your device."},
         {ItemKind::MessageLine, "Please make sure that " + theEdition.ManagerTitle + " is running in the systray and"},
         {ItemKind::MessageLine, "verify that your device is on and properly connected."},
         {ItemKind::HelpLink, "For more help, double-click here to browse to our online Troubleshooter."}},
        {0, 1, 2, 3}, troubleshooter ? *troubleshooter : Address("URL_Help"));
}

// The checks run from the outside in: the Manager answers, its version matches, the device is the
// expected one, the device is open. The first that fails ends the listing. `deviceOpened` belongs
// to the enumerator and outlives this call.
bool FolderBuilder::Start(int32_t& deviceOpened) {
  // The explanations are non-folder rows, so an enumeration that asks for folders alone gets an
  // empty list. It also leaves the stored failure text as it was.
  const bool explain = list_.WantsNonFolders();
  int32_t open = 0;
  try {
    // Just the channel client has a connection to renew; another kind of device skips this step.
    if (auto* client = dynamic_cast<KernelChannelClient*>(&device_)) client->Reconnect();
    const std::string manager = device_.GetVersionText();
    const std::string own = GetOwnVersionString();
    // Has to come before the comparison, or a Manager that timed out would be shown as one with a
    // different version.
    if (manager.empty()) {
      if (explain) TimedOutListing();
      return false;
    }
    // The texts must be equal; a newer version on either side is refused just like an older one.
    if (manager != own) {
      if (explain) VersionListing(own, manager);
      return false;
    }
    FixedText expected, connected;
    // Zero means another device is connected. The call also fills in the two names that the
    // explanation shows.
    if (device_.VerifyDevice(device_.DriverId, expected, connected) == 0) {
      if (explain) WrongDeviceListing(expected.str(), connected.str());
      return false;
    }
    if (deviceOpened == 0) {
      // The flag is set before the request, so an enumerator asks for the opening once, even if
      // the request throws.
      deviceOpened = 1;
      device_.OpenDevice(0);
    }
    open = device_.IsOpen();
  } catch (const std::exception&) {
    // An exception from any step above, a lost connection included, ends in the not-open
    // explanation and does not leave this method.
    open = 0;
  }
  if (open == 0) {
    if (explain) NotOpenListing();
    return false;
  }
  // A good start wipes the failure of an earlier listing, so LastListingFailure does not return a
  // stale reason. Later steps may set a new one.
  if (explain) SetListingFailure({});
  return true;
}

// ---- The root -------------------------------------------------------------------------------------

void FolderBuilder::ListRoot() {
  // Rows added before a failure stay in the list, so the user can see part of the root behind the
  // message box.
  try {
    RootRows();
  } catch (const KernelDeviceClientException& error) {
    // A timeout gets a box of its own, because the Manager is there but slow; the sentence about
    // it not running would mislead.
    if (error.Source() != "Device Timeout") {
      RootFailure(error);
      return;
    }
    const int32_t code = error.RecordCode();
    // The failed operation tells what was being counted. Three operations have their own word and
    // the others become "items": a timeout while asking for the first artist reads "the number of
    // items".
    const char* word = code == KernelOp::FirstTrack      ? "audio tracks"
                       : code == KernelOp::FirstDataItem ? "data files"
                       : code == KernelOp::FirstPlaylist ? "playlists"
                                                         : "items";
    char text[512];
    // The text is cut at 511 characters, so a very long Manager title shortens the end of the
    // advice.
    std::snprintf(text, sizeof text,
                  "%s timed out while counting the number of %s\non your device (op: %d).\n\nPlease try closing the "
                  "Explorer window and opening a new one.\nIf this problem persists, please contact Tollwick support.",
                  theEdition.ManagerTitle.c_str(), word, code);
    ShowMessage(text, compat::kMbIconInformation);
  } catch (const std::exception& error) {
    RootFailure(error);
  }
}

// The root not listed: the device busy (another program's transfer holds it) or the Manager not answering.
void FolderBuilder::RootFailure(const std::exception& error) {
  // The parameter is the general exception type. An error from elsewhere casts to null and gets
  // the sentence about the Manager.
  const auto* client = dynamic_cast<const KernelDeviceClientException*>(&error);
  const std::string sentence =
      client != nullptr && client->Code() == static_cast<uint32_t>(request_channel::kReplyBusyCode)
          ? "Could not access device.  " + std::string(request_channel::kReplyBusyDetail)
          : "Could not access device.  " + theEdition.ManagerTitle + " may not be running.";
  // Stored before the box appears, so the reason can be read while the user still has the box
  // open. The line break at the end matches the form that Lines gives.
  SetListingFailure(KernelErrorText(sentence, error) + "\n");
  ShowKernelError(sentence, error);
}

// Asks the device for each feature and adds a row for those it has. The answer of a First request
// doubles as the folder's item count, so no list is walked just to count it. An exception goes up
// to ListRoot.
void FolderBuilder::RootRows() {
  CPidlAllocator allocator;
  // Joins the folder's own absolute list and the new item into a full list and gives it to
  // Remember. An item that was not added is not remembered, so its slot stays empty until a later
  // listing.
  const auto remember = [&](RootFolder folder, const compat::ItemIdList* item) {
    if (item != nullptr) Remember(folder, allocator.Concatenate(absolute_, item));
  };
  // Kept before any request, so the root's own list is known even if a request below throws.
  Remember(RootFolder::Root, allocator.Copy(absolute_));
  KernelDevice& d = device_;
  int32_t position = 1;
  const bool lines = list_.WantsNonFolders();
  const bool database = d.HasTrackDatabase() != 0;
  if (d.HasMemorySegments() != 0) {
    ForEachId([&](KernelId& id) { return d.FirstMemorySegment(id); }, [&](KernelId& id) { return d.NextMemorySegment(id); },
              kSegmentLimit, [&](const KernelId& id) {
                Add(ItemKind::SegmentFolder, id, position++, d.GetMemorySegmentName(id));
              });
  }
  uint32_t hideTuner = 0;
  ReadRegistryDword("N2_HideFMTuner", hideTuner);
  // The tuner needs both the feature and a setting of 0; any other value hides it.
  if (d.HasFmPresets() != 0 && hideTuner == 0) Add(ItemKind::FmTunerFolder, KernelId(99), position++, "FM Radio Tuner");
  // The ids given here must agree with the cases that list them. Track lists use 1 all tracks, 3
  // search, 4 queue and 8 last transfer; categories use 1 playlists, 2 artists, 3 albums and 4
  // genres.
  if (database) remember(RootFolder::AudioTracks, Add(ItemKind::TrackListFolder, KernelId(1), position++, "Audio Tracks"));
  if (d.HasDataFiles() != 0) {
    KernelId root, first;
    d.GetDataRoot(root);
    const int32_t count = d.FirstDataItem(root, first);
    // The device's root id becomes the folder's id, which ListTree later uses as the parent to
    // walk from.
    remember(RootFolder::DataFiles, Add(ItemKind::DataFolder, root, position++, "Data Files", count));
  }
  if (d.HasDataFilesNotice() != 0 && lines) {
    // Example without segments and tuner: Audio Tracks is 1, Data Files is 2, this row would be 3,
    // and Search is 4 on every device that has them.
    Add(ItemKind::ActionLine, KernelId(kActionOpenNotice), position, "Data Files", 0, d.GetDataFilesNotice());
  }
  ++position;  // the notice row's number is taken whether or not it was added
  if (database && d.CanSearch() != 0) {
    remember(RootFolder::Search, Add(ItemKind::TrackListFolder, KernelId(3), position++, "Search"));
  }
  if (d.CanPlayOnDevice() != 0) {
    remember(RootFolder::ActiveQueue, Add(ItemKind::TrackListFolder, KernelId(4), position++, "Active Queue"));
  }
  if (d.HasPlaylists() != 0) {
    KernelId first;
    const int32_t count = d.FirstPlaylist(first);
    remember(RootFolder::Playlists, Add(ItemKind::CategoryFolder, KernelId(1), position++, "Playlists", count));
  }
  if (database) {
    FixedText name;
    int32_t count = d.FirstArtist(name);
    remember(RootFolder::Artists, Add(ItemKind::CategoryFolder, KernelId(2), position++, "Artists", count));
    // The empty artist asks for the albums of all artists; ListCategory passes a name here to
    // narrow them.
    count = d.FirstAlbum(name, "");
    remember(RootFolder::Albums, Add(ItemKind::CategoryFolder, KernelId(3), position++, "Albums", count));
    count = d.FirstGenre(name);
    remember(RootFolder::Genres, Add(ItemKind::CategoryFolder, KernelId(4), position++, "Genres", count));
  }
  if (d.HasContacts() != 0) {
    KernelId root, first;
    d.GetContactsRoot(root);
    const int32_t count = d.FirstContact(root, first);
    remember(RootFolder::Contacts, Add(ItemKind::ContactsFolder, root, position++, "Contacts", count));
  }
  if (d.HasNotes() != 0) {
    KernelId root, first;
    d.GetNotesRoot(root);
    const int32_t count = d.FirstNote(root, first);
    remember(RootFolder::Notes, Add(ItemKind::NotesFolder, root, position++, "Notes", count));
  }
  if (database && d.HasPlaylists() != 0) {
    const auto count = static_cast<int32_t>(LastTransferTracks(d).size());
    Add(ItemKind::TrackListFolder, KernelId(8), position++, "Last Transfer", count);
  }
  if (d.HasMemorySegments() != 0 && lines) {
    // This action row has the fixed ordinal 0 and uses up no position, so the folders after it
    // keep their numbers whether it is listed or not.
    Add(ItemKind::ActionLine, KernelId(kActionRandomFill), 0, "Open " + theEdition.RandomFillTitle + "...");
  }
  // Must agree with the rows of ListUtilities: three for a library database, one for reorganizing
  // and one for empty playlists. A device with a database and playlists but no reorganizing gets
  // 4; one with none of them gets no Utilities folder.
  const int32_t utilities = (d.HasLibraryDatabase() != 0 ? 3 : 0) + (d.CanReorganizeFiles() != 0 ? 1 : 0) +
                            (d.HasPlaylists() != 0 ? 1 : 0);
  if (utilities > 0) Add(ItemKind::UtilitiesFolder, KernelId(0), position++, "Utilities", utilities);
  // Worked out without building the rows: four, plus one for each of the seven features below, so
  // from 4 to 11. ListDeviceInfo's version rows depend on answers that are not asked for here.
  int32_t rows = 4;
  for (const auto has : {&KernelDevice::HasDeviceClock, &KernelDevice::HasAudioTracks, &KernelDevice::HasTrackDatabase,
                         &KernelDevice::HasPlaylists, &KernelDevice::HasDataFiles, &KernelDevice::HasFmPresets,
                         &KernelDevice::CanPlayOnDevice}) {
    if ((d.*has)() != 0) ++rows;
  }
  Add(ItemKind::DeviceInfoFolder, KernelId(), position++, "Device Information", rows);
}

// ---- Music folders --------------------------------------------------------------------------------

void FolderBuilder::ListFolder(const CPidlLast& folder) {
  // Each of these methods catches its own exceptions and reports them in a box, so rows added
  // before the failure stay listed. A kind without children falls to the default and gives an
  // empty folder.
  switch (folder.Kind()) {
    case ItemKind::SegmentFolder: return ListSegment(folder);
    case ItemKind::FmTunerFolder: return ListFmPresets();
    case ItemKind::PlaylistFolder: return ListPlaylist(folder);
    case ItemKind::CategoryFolder: return ListCategory(folder);
    case ItemKind::TrackListFolder: return ListTracks(folder);
    case ItemKind::DeviceInfoFolder: return ListDeviceInfo();
    case ItemKind::UtilitiesFolder: return ListUtilities();
    case ItemKind::DataFolder:
    case ItemKind::NotesFolder:
    case ItemKind::ContactsFolder: return ListTree(folder);
    default: return;
  }
}

// Data files of a memory that the player keeps for itself.
bool IsAuxiliaryFile(const std::string& name) {
  // A match at position 0 means the name begins with "N0"; ".AUX" may stand anywhere in it. Case
  // counts: "N0001.AUX" is hidden, "n0001.aux" is listed.
  return name.rfind("N0", 0) == 0 && name.find(".AUX") != std::string::npos;
}

void FolderBuilder::ListSegment(const CPidlLast& folder) {
  KernelDevice& d = device_;
  const KernelId segment = folder.Id();
  try {
    // Must come first: the track and data requests below name no segment and depend on the one
    // selected here.
    d.SelectMemorySegment(segment);
    int32_t position = 1;
    // One position counter runs through the tracks and then the files, so with 3 tracks the first
    // file shown gets 4.
    ForEachId([&](KernelId& id) { return d.FirstTrack(id); }, [&](KernelId& id) { return d.NextTrack(id); },
              kSegmentTrackLimit, [&](const KernelId& id) { Add(ItemKind::Track, id, position++, d.GetTrackName(id)); });
    KernelId root;
    d.GetDataRoot(root);
    ForEachId([&](KernelId& id) { return d.FirstDataItem(root, id); },
              [&](KernelId& id) { return d.NextDataItem(root, id); }, kSegmentDataLimit, [&](const KernelId& id) {
                const std::string name = d.GetDataItemName(id);
                // A hidden file takes no position but does count towards the walk's limit of 256.
                if (!IsAuxiliaryFile(name)) Add(ItemKind::DataFile, id, position++, name);
              });
    // The count covers both walks, so the hint appears when neither left a row.
    if (list_.Count() == 0) {
      Add(ItemKind::ActionLine, KernelId(kActionNone), 0, "Memory is empty. Drag and drop your audio files here to transfer.");
    }
  } catch (const std::exception& error) {
    std::string name;
    try {
      name = d.GetMemorySegmentName(segment);
    } catch (const std::exception&) {
      // The device has just failed and may fail again, so the name stored in the item is the
      // fallback and the user still gets a message.
      name = folder.GetName();
    }
    ShowKernelError("Could not access " + name + ".", error);
  }
}

void FolderBuilder::ListFmPresets() {
  KernelDevice& d = device_;
  try {
    int32_t position = 1;
    ForEachId([&](KernelId& id) { return d.FirstFmPreset(id); }, [&](KernelId& id) { return d.NextFmPreset(id); },
              kFmPresetLimit, [&](const KernelId& id) {
                char name[64];
                // The frequency comes in hundredths of a megahertz: 10170 becomes "101.70 MHz".
                std::snprintf(name, sizeof name, "%.2f MHz", d.GetFmPresetFrequency(id) * 0.01);
                Add(ItemKind::FmPreset, id, position++, name);
              });
  } catch (const std::exception& error) {
    ShowKernelError("Could not access FM presets.", error);
  }
}

void FolderBuilder::ListPlaylist(const CPidlLast& folder) {
  KernelDevice& d = device_;
  const KernelId playlist = folder.Id();
  try {
    int32_t position = 1;
    ForEachId([&](KernelId& id) { return d.FirstPlaylistTrack(playlist, id); },
              [&](KernelId& id) { return d.NextPlaylistTrack(playlist, id); }, kChildLimit,
              [&](const KernelId& id) { Add(ItemKind::PlaylistEntry, id, position++, ""); });
  } catch (const std::exception& error) {
    ShowKernelError("Could not access playlist items.", error);
  }
}

// Lists the level below a category: playlists, artists, albums, genres, or the albums of one
// artist. The rows for albums, genres and "[ All ]" are track lists, which ListTracks reads back
// through name and detail, so both methods must agree on which text goes where.
void FolderBuilder::ListCategory(const CPidlLast& folder) {
  KernelDevice& d = device_;
  const int32_t sub = folder.SubKind();
  // Gives the number of tracks that match; an empty text leaves that field open. The first id is
  // dropped, since just the count is wanted.
  const auto matching = [&](const std::string& artist, const std::string& album, const std::string& genre) {
    KernelId first;
    return d.FirstTrackMatching(first, artist.c_str(), album.c_str(), genre.c_str());
  };
  try {
    int32_t position = 1;
    switch (sub) {
      case 1:
        // Where this row is added, the playlists start at position 2; for family code 8 they start
        // at 1.
        if (d.FamilyCode != 8) Add(ItemKind::TrackListFolder, KernelId(9), position++, "[ Playlist Index ]");
        ForEachId([&](KernelId& id) { return d.FirstPlaylist(id); }, [&](KernelId& id) { return d.NextPlaylist(id); },
                  kChildLimit,
                  [&](const KernelId& id) { Add(ItemKind::PlaylistFolder, id, position++, d.GetPlaylistName(id)); });
        break;
      case 2:
        ForEachName([&](FixedText& name) { return d.FirstArtist(name); }, [&](FixedText& name) { return d.NextArtist(name); },
                    [&](const std::string& artist) {
                      FixedText album;
                      // This runs while the artist walk is still open, so it depends on the device
                      // keeping the artist and album walks apart. It costs one more request for
                      // each artist.
                      const int32_t albums = d.FirstAlbum(album, artist.c_str());
                      Add(ItemKind::CategoryFolder, KernelId(5), position++, artist, albums, artist);
                    });
        break;
      case 3:
        ForEachName([&](FixedText& name) { return d.FirstAlbum(name, ""); }, [&](FixedText& name) { return d.NextAlbum(name); },
                    [&](const std::string& album) {
                      // No artist is put in the detail, so ListTracks matches on the album name
                      // alone: two artists' albums called "Live" become one folder with the tracks
                      // of both.
                      Add(ItemKind::TrackListFolder, KernelId(6), position++, album, matching("", album, ""));
                    });
        break;
      case 4:
        ForEachName([&](FixedText& name) { return d.FirstGenre(name); }, [&](FixedText& name) { return d.NextGenre(name); },
                    [&](const std::string& genre) {
                      Add(ItemKind::TrackListFolder, KernelId(7), position++, genre, matching("", "", genre));
                    });
        break;
      case 5: {
        const std::string artist = folder.GetName();
        // The name is a label in brackets, so the plain artist name travels in the detail, where
        // ListTracks finds it for sub-kind 5.
        Add(ItemKind::TrackListFolder, KernelId(5), position++, "[ All: " + artist + " ]", matching(artist, "", ""), artist);
        ForEachName([&](FixedText& name) { return d.FirstAlbum(name, artist.c_str()); },
                    [&](FixedText& name) { return d.NextAlbum(name); }, [&](const std::string& album) {
                      // With the artist in the detail, opening this album lists that artist's
                      // tracks alone, unlike an album opened from the Albums folder.
                      Add(ItemKind::TrackListFolder, KernelId(6), position++, album, matching(artist, album, ""), artist);
                    });
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& error) {
    static const char* const kWords[] = {"", "playlists", "artists", "albums", "genres", "artist"};
    // The range is checked before the table is indexed, because the sub-kind comes from the item
    // and could be any number.
    ShowKernelError(std::string("Could not access ") + (sub >= 1 && sub <= 5 ? kWords[sub] : "") + ".", error);
  }
}

// Lists the tracks of one track-list folder, with the sub-kind saying where they come from: the
// whole database, search results, the queue, a match on artist, album or genre, or the last
// transfer. The rows are added without names, which saves a name request for each track.
void FolderBuilder::ListTracks(const CPidlLast& folder) {
  KernelDevice& d = device_;
  const int32_t sub = folder.SubKind();
  const auto matching = [&](const std::string& artist, const std::string& album, const std::string& genre) {
    ForEachId([&](KernelId& id) { return d.FirstTrackMatching(id, artist.c_str(), album.c_str(), genre.c_str()); },
              [&](KernelId& id) { return d.NextTrackMatching(id); }, kChildLimit,
              [&](const KernelId& id) { Add(ItemKind::Track, id, id.Id[0], ""); });
  };
  try {
    switch (sub) {
      case 1:
      case 9: {
        // The full list and the playlist index walk the same tracks and differ just in the kind of
        // their rows.
        const ItemKind kind = sub == 1 ? ItemKind::Track : ItemKind::IndexEntry;
        _AUDIODATA record;
        std::size_t count = 0;
        KernelId id;
        int32_t more = d.FirstTrackWithInfo(id, &record);
        // An empty database gets an explanation in the Audio Tracks folder; the playlist index
        // simply stays empty.
        if (more == 0 && sub == 1) return EmptyTracksListing();
        // This walk brings the track's record along with its id, which ForEachId cannot carry. The
        // record goes into the item at once, before the next request overwrites it.
        for (; more != 0 && count < kChildLimit; more = d.NextTrackWithInfo(id, &record)) {
          Add(kind, id, id.Id[0], "", 0, "", &record);
          if (++count == kChildLimit) break;
        }
        break;
      }
      case 3: {
        // Works on a copy, so results replaced by a new search while the device is being asked do
        // not disturb the loop.
        const std::vector<KernelId> results = theSearchResults;
        for (std::size_t k = 0; k < results.size(); ++k) {
          // A track deleted since the search is left out, but the others keep their place in the
          // results: if the second of three is gone, the ordinals are 0 and 2.
          if (d.IsTrackPresent(results[k]) != 0) Add(ItemKind::Track, results[k], static_cast<int32_t>(k), "");
        }
        break;
      }
      case 4: {
        const int32_t current = d.GetQueuePosition();
        int32_t index = 0;
        ForEachId([&](KernelId& id) { return d.FirstQueueItem(id); }, [&](KernelId& id) { return d.NextQueueItem(id); },
                  kChildLimit, [&](const KernelId& id) {
                    // The sign tells played, current and waiting apart. With the current position
                    // at 2, items 0 and 1 get -1, item 2 gets 0 and item 3 gets 1. The index
                    // starts at 0 here to match the device's position.
                    const int32_t state = index < current ? -1 : index == current ? 0 : 1;
                    Add(ItemKind::QueueEntry, id, index++, "", state);
                  });
        break;
      }
      case 5: matching(folder.GetDetail(), "", ""); break;
      // The detail is empty for an album opened from the Albums folder, and the match then takes
      // in every artist.
      case 6: matching(folder.GetDetail(), folder.GetName(), ""); break;
      case 7: matching("", "", folder.GetName()); break;
      case 8:
        for (const KernelId& id : LastTransferTracks(d)) Add(ItemKind::Track, id, id.Id[0], "");
        break;
      default:
        break;
    }
  } catch (const std::exception& error) {
    std::string word;
    switch (sub) {
      case 1: word = "audio tracks"; break;
      case 2: word = "data files"; break;
      case 4: word = "active queue tracks"; break;
      case 5: word = "artist tracks"; break;
      case 6: word = "album tracks"; break;
      case 7: word = "genre tracks"; break;
      default: break;
    }
    ShowKernelError("Could not access " + word + ".", error);
  }
}

// Picks the advice by edition and device: what the user can do about an empty list depends on
// whether existing tracks can be imported, a wizard has to run first, or dragging files is the one
// way.
void FolderBuilder::EmptyTracksListing() {
  KernelDevice& d = device_;
  const std::string& product = theEdition.ProductName2;
  if (theEdition.Kind == 9) {
    Add(ItemKind::NoticeLine, KernelId(), 0, "No tracks found in the " + product + " database.");
    Add(ItemKind::MessageLine, KernelId(), 1, "To add tracks, drag and drop files or folders here.");
  } else if (d.HasLibraryDatabase() != 0) {
    Add(ItemKind::NoticeLine, KernelId(), 0, " No tracks found in the " + product + " database.");
    // Has the same kind and number as the Import row in ListUtilities, so both stand for the same
    // command.
    Add(ItemKind::UtilityItem, KernelId(kUtilityImport), 1,
        "Double-click here to import tracks and playlists already on your " + theEdition.DeviceFamily + ".");
    Add(ItemKind::MessageLine, KernelId(), 2, "Or, drag and drop here to transfer new tracks.");
  } else if (d.NeedsSetupWizard() != 0) {
    Add(ItemKind::NoticeLine, KernelId(), 0, "No tracks found in the " + product + " database.");
    Add(ItemKind::ActionLine, KernelId(kActionSetupWizard), 1, "Double-click here to run the Setup and Import Wizard.");
    Add(ItemKind::MessageLine, KernelId(), 2, "Or, drag and drop new tracks here.");
  } else {
    Add(ItemKind::ActionLine, KernelId(kActionNone), 0, "Player is empty. Drag and drop your audio files here to transfer.");
    if (theEdition.Kind == 4) {
      Add(ItemKind::MessageLine, KernelId(), 1,
          "If you think are you missing some tracks, try using the 'Recover Missing Tracks'");
      Add(ItemKind::MessageLine, KernelId(), 2, "utility under 'Vantrel Manager Options' in the systray icon's menu.");
    }
  }
}

// ---- Device information, utilities and the file trees ---------------------------------------------

void FolderBuilder::ListDeviceInfo() {
  KernelDevice& d = device_;
  int32_t position = 1;
  // The label goes in as the item's name and the value as its detail. Positions are given as rows
  // are added, so a row left out leaves no gap.
  const auto row = [&](const std::string& name, const std::string& value) {
    Add(ItemKind::InfoRow, KernelId(), position++, name, 0, value);
  };
  const auto version = [&](const char* name, std::string (KernelDevice::*text)()) {
    // A version of "0" means there is nothing to show, and the row is dropped. The device is asked
    // twice, once for the test and once for the text.
    if ((d.*text)() != "0") row(name, (d.*text)());
  };
  try {
    row("Model", d.GetModelName());
    if (d.HasDeviceClock() != 0) row("Date/Time", FormatLocaleDateTime(static_cast<int64_t>(d.GetDeviceClock())));
    row("Owner", d.GetOwnerName());
    version("Hardware Version", &KernelDevice::GetHardwareVersion);
    version("Firmware Version", &KernelDevice::GetFirmwareVersion);
    version("Driver Version", &KernelDevice::GetDriverVersion);
    // The digest of the device's id is shown, not the id itself.
    row(theEdition.ProductName2 + " Device ID", ShortDigest(d.GetDeviceId()));
    const std::pair<const char*, int32_t (KernelDevice::*)()> supports[] = {
        {"Audio Support", &KernelDevice::HasAudioTracks},       {"Tag/Search Support", &KernelDevice::HasTrackDatabase},
        {"Playlist Support", &KernelDevice::HasPlaylists},      {"Data Support", &KernelDevice::HasDataFiles},
        {"FM Preset Support", &KernelDevice::HasFmPresets},     {"'Play on Vazevev' Support", &KernelDevice::CanPlayOnDevice},
    };
    for (const auto& [name, has] : supports) {
      // A missing feature gets no row at all, so the list holds no "No" entries.
      if ((d.*has)() != 0) row(name, "Yes");
    }
  } catch (const std::exception& error) {
    ReportListingFailure("Could not display Device Info items.", error);
  }
}

void FolderBuilder::ListUtilities() {
  KernelDevice& d = device_;
  const std::string& family = theEdition.DeviceFamily;
  const std::string& product = theEdition.ProductName2;
  int32_t position = 1;
  try {
    const bool library = d.HasLibraryDatabase() != 0;
    // Just the rows that are shown take a position. A change to the conditions below must be
    // repeated in the count that RootRows works out for this folder.
    const auto utility = [&](bool shown, int32_t number, const std::string& name, const std::string& detail) {
      if (shown) Add(ItemKind::UtilityItem, KernelId(number), position++, name, 0, detail);
    };
    utility(library, kUtilityImport, "Import Existing Content",
            "Import existing tracks and playlists on your " + family + " into the " + product + " database.");
    utility(library, kUtilityRemoveOrphans, "Remove Orphans",
            "Remove database entries that refer to files that no longer exist on your " + family + ".");
    utility(d.CanReorganizeFiles() != 0, kUtilityReorganize, "Reorganize Files",
            "Reorganize all music files into the folder structure specified in " + product + " Options.");
    utility(library, kUtilityRebuild, "Rebuild Database",
            "Rebuild " + product + " database entirely by rescanning existing tracks and playlists on your " + family + ".");
    utility(d.HasPlaylists() != 0, kUtilityRemoveEmptyPlaylists, "Remove Empty Playlists",
            "Remove playlists that are empty and contain no music tracks.");
  } catch (const std::exception& error) {
    ReportListingFailure("Could not display Utility items.", error);
  }
}

void FolderBuilder::ListTree(const CPidlLast& folder) {
  KernelDevice& d = device_;
  // The requests that differ between data files, notes and contacts, so that one walk serves the
  // three trees. A new tree needs a full set of these and a case in ListFolder.
  struct Tree {
    int32_t (KernelDevice::*first)(const KernelId&, KernelId&);
    int32_t (KernelDevice::*next)(const KernelId&, KernelId&);
    int32_t (KernelDevice::*isFolder)(const KernelId&);
    std::string (KernelDevice::*name)(const KernelId&);
    ItemKind leaf;
    const char* sentence;
  };
  const ItemKind kind = folder.Kind();
  // Whatever is neither data nor notes is treated as contacts; ListFolder sends no other kind
  // here.
  const Tree tree = kind == ItemKind::DataFolder
                        ? Tree{&KernelDevice::FirstDataItem, &KernelDevice::NextDataItem, &KernelDevice::IsDataFolder,
                               &KernelDevice::GetDataItemName, ItemKind::DataFile, "Could not access data files."}
                    : kind == ItemKind::NotesFolder
                        ? Tree{&KernelDevice::FirstNote, &KernelDevice::NextNote, &KernelDevice::IsNoteFolder,
                               &KernelDevice::GetNoteName, ItemKind::Note, "Could not access notes."}
                        : Tree{&KernelDevice::FirstContact, &KernelDevice::NextContact, &KernelDevice::IsContactFolder,
                               &KernelDevice::GetContactName, ItemKind::Contact, "Could not access contacts."};
  const KernelId parent = folder.Id();
  try {
    // The ids are gathered before anything else is asked, because counting a subfolder calls the
    // same First request again, which could upset a walk still in progress.
    std::vector<KernelId> children;
    ForEachId([&](KernelId& id) { return (d.*tree.first)(parent, id); },
              [&](KernelId& id) { return (d.*tree.next)(parent, id); }, kChildLimit,
              [&](const KernelId& id) { children.push_back(id); });
    for (const KernelId& child : children) {
      if ((d.*tree.isFolder)(child) != 0) {
        // The filter comes before the name and count requests, so a row that is not wanted costs
        // just the folder test.
        if (!list_.WantsFolders()) continue;
        const std::string name = (d.*tree.name)(child);
        KernelId first;
        // A subfolder takes its parent's kind and its own id, so opening it comes back to this
        // method one level down. Its number is the answer of First on the child, 0 for an empty
        // folder.
        Add(kind, child, child.Id[0], name, (d.*tree.first)(child, first));
      } else if (list_.WantsNonFolders()) {
        Add(tree.leaf, child, child.Id[0], (d.*tree.name)(child));
      }
    }
  } catch (const std::exception& error) {
    ShowKernelError(tree.sentence, error);
  }
}

}  // namespace

std::string LastListingFailure() {
  // The text is copied under the lock, so the caller's copy stays whole when another listing
  // replaces the original.
  std::lock_guard<std::mutex> hold(theListingFailureMutex);
  return theListingFailure;
}

void FailLastListing(std::string why) { SetListingFailure(std::move(why)); }

// Null until a root listing has remembered that folder. The list stays owned by the slot, so the
// caller must not free it.
const compat::ItemIdList* RootFolderList(RootFolder folder) {
  return theRootFolderLists[static_cast<int>(folder)].load();
}

void CEnumIDList::BuildItems(const compat::ItemIdList* own) {
  // One build runs at a time in the process, because a listing relies on state kept by the device,
  // such as the segment ListSegment selects. The lock is recursive, so a thread that is already
  // building can enter again. It stays held while message boxes are open, and other listings wait
  // until then.
  std::lock_guard<std::recursive_mutex> hold(theFolderBuildLock);
  // An enumerator without a folder has no absolute list, and the builder then gets null for it.
  FolderBuilder builder(*this, folder_ != nullptr ? folder_->AbsoluteList() : nullptr);
  if (!builder.Start(device_opened_)) return;
  // No list of its own means that the root is being listed; otherwise the last item says which
  // folder it is.
  if (own == nullptr) return builder.ListRoot();
  CPidlLast folder;
  try {
    folder = CPidlLast(own);
  } catch (const CPidlException&) {
    return;  // a list whose last item cannot be read lists nothing
  }
  builder.ListFolder(folder);
}
