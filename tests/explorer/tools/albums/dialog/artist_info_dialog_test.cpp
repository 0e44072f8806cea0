// "Albums by this Artist": pages of the album web service's reply from a loopback server, the check
// mark for albums the player holds, paging, details links by position, and a failed load keeping its
// rows.
#include "explorer/tools/albums/artist_info_dialog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compat/ui/ui_services.h"
#include "explorer/media/album_service.h"
#include "explorer/session/namespace_device.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/media/loopback_http_server.h"
#include "testsupport/memory_device.h"

namespace {

using album_test::HttpReply;
using album_test::LoopbackHttpServer;

// One product of a reply, as the service writes it.
std::string Product(const std::string& title, const std::string& date, const std::string& label, const std::string& url) {
  // The link is an attribute of Details and the other values are elements. The arguments are
  // pasted in unescaped, so they must not hold markup characters.
  return "  <Details url=\"" + url + "\">\r\n    <ProductName>" + title + "</ProductName>\r\n    <ReleaseDate>" + date +
         "</ReleaseDate>\r\n    <Manufacturer>" + label + "</Manufacturer>\r\n  </Details>\r\n";
}

// Each test fills pages_ with the replies it needs and then drives a dialog, whose requests go
// through the real settings to the loopback server.
class ArtistInfoDialogTest : public ::testing::Test {
 protected:
  // The members are complete when the body runs, so the server already has its port and the
  // settings can be written before a dialog is created.
  ArtistInfoDialogTest() : scopedDevice_(device_) {
    compat::SetCurrentUiServices(ui_);
    device_.LoadJson(R"({ "tracks": [
        { "id": 5, "artist": "Ann", "album": "First", "title": "One" },
        { "id": 6, "artist": "Other", "album": "Second", "title": "Two" } ] })");
    world_.SetText(std::string(kAlbumServiceHostSetting), "127.0.0.1");
    world_.SetNumber(std::string(kAlbumServicePortSetting), static_cast<uint32_t>(server_.Port()));
    world_.SetText(std::string(kAlbumServiceTagSetting), "vbqe-20");
    world_.SetText(std::string(kAlbumServiceTokenSetting), "Q4VXN7TBRK2LWP");
  }
  // The current UI services are set globally. Resetting them here keeps this test's scripted ones
  // from serving the next test.
  ~ArtistInfoDialogTest() override { compat::SetCurrentUiServices(nullptr); }

  // Picks the reply by the number after "&page=", which is 6 characters long; atoi stops at the
  // '&' that follows. A path without a page gives 0, and a page that the test did not fill in
  // answers 404.
  HttpReply Answer(const std::string& path) {
    const std::size_t at = path.find("&page=");
    const int page = at == std::string::npos ? 0 : std::atoi(path.c_str() + at + 6);
    const auto found = pages_.find(page);
    return found != pages_.end() ? found->second : HttpReply{404, ""};
  }
  // Reads by column index, not by the order in which the columns are shown. The dialog must have
  // been created, since the list pointer is used unchecked.
  std::vector<std::string> Row(CArtistInfoDlg& dialog, int row) {
    const compat::ListViewModel& list = *dialog.ListView(kArtistInfoList);
    std::vector<std::string> texts;
    for (int column = 0; column < 4; ++column) texts.push_back(list.ItemText(row, column));
    return texts;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  // The scripted services record other kinds of call too, so only the shell opens are kept, in
  // call order.
  std::vector<std::string> Opened() const {
    std::vector<std::string> files;
    for (const auto& call : ui_->Calls()) {
      if (call.kind == compat::ScriptedUiServices::Kind::kShellOpen) files.push_back(call.text);
    }
    return files;
  }

  explorer_test::World world_;
  MemoryDevice device_;
  ScopedNamespaceDevice scopedDevice_;
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  std::map<int, HttpReply> pages_;
  // Declared last, so that pages_ exists before the handler can be called and the server is gone
  // before pages_ is destroyed.
  LoopbackHttpServer server_{[this](const std::string& path) { return Answer(path); }};
};

TEST_F(ArtistInfoDialogTest, PagesListTheAlbumsAndMarkThoseOnThePlayer) {
  pages_[1] = {200, "<ProductInfo>\r\n<TotalPages>3</TotalPages>\r\n" +
                        Product("First", "1 May, 2001", "Label A", "http://albums.example/first") +
                        Product("Elsewhere", "2003", "Label B", "file:///etc/passwd") + "</ProductInfo>\r\n"};
  pages_[2] = {200, Product("Middle", "2005", "Label C", "http://albums.example/middle")};
  // The last product name stands outside a Details element, so it makes a row without a link and
  // the page ends with more rows than links.
  pages_[3] = {200, "<TotalPages>3</TotalPages>\n" + Product("Last", "2009", "Label D", "https://albums.example/last") +
                        "<ProductName>Unlinked</ProductName>\n"};
  CArtistInfoDlg dialog("Ann");
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.Caption(), "Albums by 'Ann'");
  const compat::ListViewModel& list = *dialog.ListView(kArtistInfoList);
  ASSERT_EQ(list.ColumnCount(), 4);
  EXPECT_EQ(list.Column(0)->title, "Album Title");
  EXPECT_EQ(list.Column(0)->width, 275);
  EXPECT_EQ(list.Column(2)->width, 30);
  // The number column is shown first but keeps index 2, which is why the row texts below have the
  // number in third place.
  EXPECT_EQ(list.ColumnOrder(), (std::vector<int>{2, 0, 1, 3}));
  ASSERT_EQ(list.ItemCount(), 2);
  EXPECT_EQ(Row(dialog, 0), (std::vector<std::string>{"First", "1 May, 2001", "1", "Label A"}));
  EXPECT_EQ(Row(dialog, 1), (std::vector<std::string>{"Elsewhere", "2003", "2", "Label B"}));
  EXPECT_EQ(list.Item(0)->image, kAlbumOnPlayerImage);  // the player holds "First" by Ann
  EXPECT_EQ(list.Item(1)->image, kAlbumNotOnPlayerImage);
  EXPECT_EQ(dialog.GetItemText(kArtistInfoPageLabel), "1/3");
  // Host and port come from the settings and do not show here; the path carries the two tags, the
  // artist and the page. Create alone has sent this request.
  EXPECT_EQ(server_.Paths().front(),
            "/onca/xml3?t=vbqe-20&dev-t=Q4VXN7TBRK2LWP&ArtistSearch=Ann&mode=music&type=lite&page=1&f=xml");

  // Rows open the details link of the same position; only web addresses are opened.
  dialog.ListActivate(kArtistInfoList, 0);
  // This row's link is a file: address, so the list of opened links below holds just the one from
  // row 0.
  dialog.ListActivate(kArtistInfoList, 1);
  EXPECT_EQ(Opened(), std::vector<std::string>{"http://albums.example/first"});

  dialog.Click(kArtistInfoPrevPage);  // already on the first page
  EXPECT_EQ(server_.Paths().size(), 1u);
  dialog.Click(kArtistInfoNextPage);
  // A reply without TotalPages leaves the label.
  EXPECT_EQ(dialog.Page(), 2);
  EXPECT_EQ(dialog.GetItemText(kArtistInfoPageLabel), "1/3");
  // Numbers count ten to a page, however many rows came before: page 2 starts at (2 - 1) * 10 + 1
  // = 11 although page 1 had two rows, and page 3 starts at 21.
  EXPECT_EQ(Row(dialog, 0), (std::vector<std::string>{"Middle", "2005", "11", "Label C"}));
  dialog.Click(kArtistInfoNextPage);
  EXPECT_EQ(dialog.GetItemText(kArtistInfoPageLabel), "3/3");
  ASSERT_EQ(list.ItemCount(), 2);
  EXPECT_EQ(Row(dialog, 0)[2], "21");
  EXPECT_EQ(Row(dialog, 1), (std::vector<std::string>{"Unlinked", "", "22", ""}));
  // One link for two rows, so activating row 1 asks for a position past the end of this list.
  EXPECT_EQ(dialog.DetailsUrls(), std::vector<std::string>{"https://albums.example/last"});
  dialog.ListActivate(kArtistInfoList, 1);  // beyond the links: nothing
  dialog.Click(kArtistInfoNextPage);        // the last page: nothing
  // One request for each page shown. The clicks at both ends of the range sent nothing.
  EXPECT_EQ(server_.Paths().size(), 3u);
  EXPECT_EQ(Opened().size(), 1u);
  EXPECT_TRUE(Messages().empty());
  dialog.Click(compat::kIdOk);
  EXPECT_EQ(dialog.Result(), compat::kIdOk);
}

TEST_F(ArtistInfoDialogTest, AFailedLoadKeepsTheRowsReadAndThePage) {
  pages_[1] = {200, "<TotalPages>2</TotalPages>\n" + Product("First", "2001", "A", "http://a/1")};
  const std::string second = Product("Half", "2002", "B", "http://a/2") + Product("Lost", "2003", "C", "http://a/3");
  // The third value cuts the reply where the text "Lost" begins, so the first product arrives
  // whole and the second breaks off before its title.
  pages_[2] = {200, second, second.find("Lost")};  // the connection ends inside the second product
  CArtistInfoDlg dialog("Ann");
  ASSERT_TRUE(dialog.Create());
  dialog.Click(kArtistInfoNextPage);
  const std::string failed = "The album web service could not be reached to get the album list for this artist.";
  EXPECT_EQ(Messages(), std::vector<std::string>{failed});
  // The page has already moved on when the load fails and is not set back, while the total still
  // comes from page 1.
  EXPECT_EQ(dialog.Page(), 2);
  EXPECT_EQ(dialog.TotalPages(), 2);
  ASSERT_EQ(dialog.ListView(kArtistInfoList)->ItemCount(), 1);
  // The complete product read before the break stays listed, and it is numbered for page 2.
  EXPECT_EQ(Row(dialog, 0), (std::vector<std::string>{"Half", "2002", "11", "B"}));
  // The buttons still work.
  dialog.Click(kArtistInfoPrevPage);
  EXPECT_EQ(dialog.Page(), 1);
  EXPECT_EQ(Row(dialog, 0)[0], "First");

  // No service set up: the same message, an empty list.
  ui_->Clear();
  // Without a host no request can be made. The setting is removed before the new dialog is
  // created, because Create loads the first page.
  world_.Store().Delete(theEdition.RegistryRoot, std::string(kAlbumServiceHostSetting));
  CArtistInfoDlg unset("Ann");
  ASSERT_TRUE(unset.Create());
  EXPECT_EQ(Messages(), std::vector<std::string>{failed});
  EXPECT_EQ(unset.ListView(kArtistInfoList)->ItemCount(), 0);
  // No reply has supplied a total, so the label shows the starting values.
  EXPECT_EQ(unset.GetItemText(kArtistInfoPageLabel), "1/1");
}

}  // namespace
