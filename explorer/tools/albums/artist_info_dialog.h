// "Albums by '<artist>'" (template 677): the albums of an artist from the album web service, ten to a
// page, each marked with a green check mark when the player holds tracks of it by the artist; a row
// opens the album's details page.
#pragma once

#include <string>
#include <vector>

#include "compat/ui/dialog.h"

class KernelDevice;

inline constexpr int kArtistInfoTemplate = 677;
inline constexpr int kArtistInfoList = 1179;
inline constexpr int kArtistInfoPageLabel = 1250;
inline constexpr int kArtistInfoPrevPage = 1128;
inline constexpr int kArtistInfoNextPage = 1178;
// Row images of the small icon list: the green check mark, and an album not on the player.
inline constexpr int kAlbumOnPlayerImage = 34;
inline constexpr int kAlbumNotOnPlayerImage = 15;

class CArtistInfoDlg : public compat::Dialog {
 public:
  // The device asked which albums the player holds is the namespace's (NamespaceDevice).
  explicit CArtistInfoDlg(const std::string& artist);

  int Page() const { return page_; }
  int TotalPages() const { return total_; }
  // The details links of the shown page, in the order the reply gave them.
  const std::vector<std::string>& DetailsUrls() const { return urls_; }

 protected:
  bool OnInitDialog() override;
  void OnCommand(int id, int code) override;
  int OnNotify(int id, const compat::NotifyInfo& info) override;

 private:
  // Empties the list and fills it from the service's reply for the current page; a failure keeps the
  // rows read so far and tells the user.
  void LoadPage();
  void TakeLine(const std::string& line);

  std::string artist_;
  int page_ = 1;
  int total_ = 1;
  std::vector<std::string> urls_;
  KernelDevice& device_;
};

// Runs the dialog for `artist` (the namespace view's artist command).
void ShowArtistAlbumsDialog(const std::string& artist);
