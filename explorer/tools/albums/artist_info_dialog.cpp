/*
 * Shows one page of an artist's albums at a time and marks the ones found on the player. Each page
 * change sends a new query, and the reply arrives line by line in TakeLine, which adds a row for a
 * title and fills in further columns from later lines. The current page, the page total and the
 * collected links are shared between the buttons, the loader and the row activation. The total
 * stays at 1 until a reply announces another one.
 */
#include "explorer/tools/albums/artist_info_dialog.h"

#include <charconv>
#include <exception>

#include "core/device/kernel_device.h"
#include "core/util/message_box.h"
#include "core/util/shell_open.h"
#include "explorer/media/album_service.h"
#include "explorer/session/namespace_device.h"

using compat::ControlClass;

namespace {

// The most pages a reply may announce.
constexpr int kMaxPages = 100000;
// Used only to number the rows across pages, so it has to match the page size of the service's
// replies.
constexpr int kRowsPerPage = 10;

compat::DialogTemplate ArtistInfoTemplate() {
  return {kArtistInfoTemplate,
          "Albums by this Artist",
          {{compat::kIdStatic, ControlClass::kStatic,
            "The albums of this artist known to the album web service.  (Albums you already have on your player are "
            "denoted with a green checkmark.)",
            0},
           {kArtistInfoList, ControlClass::kListView, "", compat::kStyleTabStop},
           {kArtistInfoPrevPage, ControlClass::kButton, "Prev Page", compat::kStyleTabStop},
           {kArtistInfoPageLabel, ControlClass::kStatic, "1/1", 0},
           {kArtistInfoNextPage, ControlClass::kButton, "Next Page", compat::kStyleTabStop},
           {compat::kIdOk, ControlClass::kButton, "Close", compat::kStyleTabStop}}};
}

}  // namespace

CArtistInfoDlg::CArtistInfoDlg(const std::string& artist)
    : compat::Dialog(ArtistInfoTemplate()), artist_(artist), device_(NamespaceDevice()) {}

bool CArtistInfoDlg::OnInitDialog() {
  SetCaption("Albums by '" + artist_ + "'");
  compat::ListViewModel& list = *ListView(kArtistInfoList);
  list.InsertColumn(0, {"Album Title", 275});
  list.InsertColumn(1, {"Release Date", 125});
  list.InsertColumn(2, {"", 30});
  list.InsertColumn(3, {"Record Label", 125});
  // The third column, which holds the running number, is displayed first; texts are still
  // addressed by insertion index, so the title remains column 0.
  list.SetColumnOrder({2, 0, 1, 3});
  LoadPage();
  return compat::Dialog::OnInitDialog();
}

void CArtistInfoDlg::OnCommand(int id, int code) {
  if (code == compat::kBnClicked && id == kArtistInfoPrevPage) {
    // page_ stays at 1 or above, and a click on the first page sends no query.
    if (page_ > 1) {
      --page_;
      LoadPage();
    }
    return;
  }
  if (code == compat::kBnClicked && id == kArtistInfoNextPage) {
    if (page_ < total_) {
      ++page_;
      LoadPage();
    }
    return;
  }
  compat::Dialog::OnCommand(id, code);
}

int CArtistInfoDlg::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id != kArtistInfoList || info.code != compat::kLvnItemActivate) return 0;
  // The row number is used as an index into urls_, so a row beyond the last collected link is
  // ignored.
  if (info.item < 0 || static_cast<std::size_t>(info.item) >= urls_.size()) return 0;
  // Only web addresses from the reply are opened.
  if (IsWebAddress(urls_[info.item])) ShellOpenDocument(urls_[info.item]);
  return 0;
}

void CArtistInfoDlg::LoadPage() {
  ListView(kArtistInfoList)->DeleteAllItems();
  // Links are dropped together with the rows, otherwise a row of the new page would open an album
  // of the previous one.
  urls_.clear();
  const std::optional<AlbumServiceSettings> settings = ReadAlbumServiceSettings();
  // Missing settings count as no answer, and the query is then not sent. TakeLine runs during the
  // call, so rows can already be listed when it reports a failure.
  const bool answered = settings && QueryAlbumService(*settings, AlbumListQuery(*settings, artist_, page_),
                                                      [this](const std::string& line) { TakeLine(line); });
  if (!answered) {
    ShowMessage("The album web service could not be reached to get the album list for this artist.",
                compat::kMbIconInformation);
  }
}

void CArtistInfoDlg::TakeLine(const std::string& line) {
  compat::ListViewModel& list = *ListView(kArtistInfoList);
  // The last row before this line is handled, or -1 for an empty list; a date or label that comes
  // before the first title is therefore dropped.
  const int current = list.ItemCount() - 1;
  if (const std::optional<std::string> title = AlbumServiceElement(line, "ProductName")) {
    KernelId first;
    int32_t held = 0;
    try {
      held = device_.FirstTrackMatching(first, artist_.c_str(), title->c_str(), "");
    } catch (const std::exception&) {
      held = 0;  // a device that cannot answer holds nothing
    }
    compat::ListItem item;
    const int row = list.ItemCount();
    // The number continues over the pages: the first row of page 3 gets 0 + 1 + 10 * 2 = 21. Date
    // and label stay empty until a later line supplies them.
    item.texts = {*title, "", std::to_string(row + 1 + kRowsPerPage * (page_ - 1)), ""};
    item.image = held != 0 ? kAlbumOnPlayerImage : kAlbumNotOnPlayerImage;
    list.InsertItem(row, std::move(item));
  }
  if (const std::optional<std::string> date = AlbumServiceElement(line, "ReleaseDate"); date && current >= 0) {
    list.SetItemText(current, 1, *date);
  }
  if (const std::optional<std::string> label = AlbumServiceElement(line, "Manufacturer"); label && current >= 0) {
    list.SetItemText(current, 3, *label);
  }
  if (const std::optional<std::string> url = AlbumServiceDetailsUrl(line)) urls_.push_back(*url);
  if (const std::optional<std::string> pages = AlbumServiceElement(line, "TotalPages")) {
    int total = 0;
    const auto [end, error] = std::from_chars(pages->data(), pages->data() + pages->size(), total);
    // The whole text must be a number in range: "12" is taken, while "12x", "0" or an overflowing
    // value leaves the total and the label as they were.
    if (error == std::errc() && end == pages->data() + pages->size() && total >= 1 && total <= kMaxPages) {
      total_ = total;
      SetItemText(kArtistInfoPageLabel, std::to_string(page_) + "/" + std::to_string(total_));
    }
  }
}

void ShowArtistAlbumsDialog(const std::string& artist) {
  CArtistInfoDlg dialog(artist);
  dialog.DoModal();
}
