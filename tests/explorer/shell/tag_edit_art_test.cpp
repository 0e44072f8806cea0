// The tag editor's album art (template 530): the worker that loads the art while the dialog is not
// ready, images dropped on the dialog, and the art lookup through the album web service on a loopback
// server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "compat/ui/console_front.h"
#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/util/paths.h"
#include "explorer/common/tag_edit_dialog.h"
#include "explorer/media/album_service.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/media/art_images.h"
#include "tests/explorer/media/loopback_http_server.h"

namespace {

namespace fs = std::filesystem;
using album_test::HttpReply;
using album_test::LoopbackHttpServer;
using art_images::SolidPng;
using tag_fixtures::Bytes;
using tag_fixtures::WriteFile;

// Drives the tag editor through its whole art cycle: a worker loads the first picture, then a
// dropped file or a looked-up image may replace it. A dialog must be created and its worker
// finished before drops and clicks count, which is why most tests start from ReadyEditor().
// Outcomes are read from ChosenImage, the file picked, and Art(), the decoded picture, while
// refusals show up as recorded message boxes. Settings, files and the art folder live in a test
// world, and requests reach a server inside the test process.
constexpr uint32_t kRed = 0xFF0000;
// Colours are 0xRRGGBB; the tests mask a pixel with 0xFFFFFF before comparing, which leaves its
// top byte out.
constexpr uint32_t kBlue = 0x0000FF;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class TagEditArtTest : public ::testing::Test {
 protected:
  TagEditArtTest() {
    compat::SetCurrentUiServices(ui_);
    // Setting art depends on this folder: with the setting deleted, a drop is refused with a
    // message of its own.
    world_.SetText("Gen_AppDataDir", Path("data"));
    WriteFile(Path("blue.png"), SolidPng(4, 4, 0, 0, 255));
  }
  ~TagEditArtTest() override { compat::SetCurrentUiServices(nullptr); }

  std::string Path(const std::string& name) const { return (world_.Root() / name).string(); }

  // A dialog of template 530 for tracks that are all MP3 of one album, whose art source is `source`.
  std::unique_ptr<TagEditDlg> Editor(const std::string& source) {
    // The dialog is returned before Create(), so a test can still change AllMp3, ArtAllowed or
    // ArtPresent and have the dialog open with them.
    std::array<int32_t, kTagFieldCount> checks{};
    checks.fill(1);
    auto dialog = std::make_unique<TagEditDlg>(kTagEditArtTemplate, checks, compat::kNoWindow);
    dialog->Values.Artist = "The Band";
    dialog->Values.Album = "Best Of";
    dialog->ArtworkPath = source;
    dialog->AllMp3 = 1;
    dialog->ArtAllowed = 1;
    return dialog;
  }
  // Creates it and lets the worker finish.
  std::unique_ptr<TagEditDlg> ReadyEditor(const std::string& source = "") {
    auto dialog = Editor(source);
    dialog->Create();
    // Needed before any drop or click, since the dialog ignores both while the worker runs.
    dialog->WaitForArt();
    return dialog;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  // Points the lookup at a port on this machine. The tag and token written here come back in the
  // request as its t and dev-t parameters.
  void UseService(int port) {
    world_.SetText(std::string(kAlbumServiceHostSetting), "127.0.0.1");
    world_.SetNumber(std::string(kAlbumServicePortSetting), static_cast<uint32_t>(port));
    world_.SetText(std::string(kAlbumServiceTagSetting), std::string(kDefaultAlbumServiceTag));
    world_.SetText(std::string(kAlbumServiceTokenSetting), std::string(kDefaultAlbumServiceToken));
  }

  explorer_test::World world_;
  compat::FakeWindowSystem windows_;
  // Declared after windows_ because it holds on to it; members are destroyed in reverse order, so
  // the fake system is uninstalled while it still exists.
  compat::ScopedWindowSystem scopedWindows_{windows_};
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
};

// Opening a pipe for reading blocks until someone opens it for writing. That holds the worker in
// its load for as long as the test likes, with no sleeps or timing guesses.
TEST_F(TagEditArtTest, TheDialogIsNotReadyWhileTheWorkerLoadsTheArt) {
  // The art source is a pipe: the worker waits in it until the test opens the other end.
  fs::create_directories(world_.Root() / "album");
  const std::string source = Path("album/song.m4a");
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  WriteFile(Path("album/cover.jpg"), SolidPng(2, 2, 255, 0, 0));
  auto dialog = Editor(source);
  dialog->Create();
  EXPECT_EQ(dialog->GetItemText(kTagArtPicture), "Loading Art...");
  EXPECT_TRUE(dialog->Busy());
  // OK, Cancel, Close and a drop are all tried while the worker is busy. None may close the
  // dialog, choose an image or even raise a message.
  dialog->Click(compat::kIdOk);
  dialog->Click(compat::kIdCancel);
  dialog->Close();
  dialog->DropFiles({Path("blue.png")});
  EXPECT_TRUE(dialog->IsOpen());
  EXPECT_FALSE(dialog->Ready());
  EXPECT_TRUE(dialog->ChosenImage.empty());
  EXPECT_TRUE(Messages().empty());

  // The worker reads an empty file, falls back to the cover file beside it, and its result arrives
  // through the dialog thread's message loop.
  ::close(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
  while (dialog->Busy()) windows_.WaitForMessage(std::chrono::milliseconds(100));
  // Handles whatever is still queued, so that the worker's result has been taken in before Ready()
  // is checked.
  windows_.PumpMessages();
  ASSERT_TRUE(dialog->Ready());
  ASSERT_NE(dialog->Art(), nullptr);
  // The 2 by 2 cover has been scaled up to a width of 150. Pixels run row by row, so 75 * 150 + 75
  // = 11325 is row 75, column 75, well inside the picture.
  EXPECT_EQ(dialog->Art()->Width, 150);
  EXPECT_EQ(dialog->Art()->Pixels[75 * 150 + 75] & 0xFFFFFF, kRed);
  // The control that showed "Loading Art..." as text has turned into an image control.
  EXPECT_EQ(dialog->GetControl(kTagArtPicture)->kind, compat::ControlClass::kImage);
  // The same click was ignored earlier; now that the worker is done it closes the dialog.
  dialog->Click(compat::kIdOk);
  EXPECT_EQ(dialog->Result(), compat::kIdOk);
}

// The source file doesn't exist, so the worker comes back without art and the picture control
// falls back to text. ArtPresent alone decides which text it is.
TEST_F(TagEditArtTest, WithoutArtThePictureSaysWhy) {
  for (const int32_t present : {0, 1}) {
    auto dialog = Editor(Path("missing.mp3"));
    dialog->ArtPresent = present;
    dialog->Create();
    dialog->WaitForArt();
    EXPECT_EQ(dialog->GetItemText(kTagArtPicture), present != 0 ? "Art present on player." : "Drag Artwork Here.");
    EXPECT_EQ(dialog->Art(), nullptr);
    dialog->PressEscape();
    EXPECT_EQ(dialog->Result(), compat::kIdCancel);
  }
  // Templates without art are ready at once.
  std::array<int32_t, kTagFieldCount> checks{};
  TagEditDlg plain(kTagEditFullTemplate, checks, compat::kNoWindow);
  // No WaitForArt() here: this template must be ready straight after Create().
  plain.Create();
  EXPECT_TRUE(plain.Ready());
  EXPECT_FALSE(plain.Busy());
}

TEST_F(TagEditArtTest, ADroppedImageBecomesTheArtOnlyWhenItMayBeSet) {
  WriteFile(Path("red.gif"), SolidPng(1, 1, 255, 0, 0));  // the content decides the format
  // Three bytes that no image decoder accepts. This file gets as far as decoding and fails there,
  // while the bitmap below is refused for its format, with a different message.
  WriteFile(Path("broken.png"), Bytes{1, 2, 3});
  WriteFile(Path("cover.bmp"), Bytes{'B', 'M'});
  const struct {
    const char* name;
    std::vector<std::string> files;
    int32_t allMp3, artAllowed;
    const char* message;
  } refused[] = {
      {"two files", {Path("blue.png"), Path("red.gif")}, 1, 1, "Please drag and drop one image file."},
      {"an MP3 and a WMA", {Path("red.gif")}, 0, 1, "Album art insertion is currently only supported for MP3 files."},
      {"two albums", {Path("blue.png")}, 1, 0,
       "You have selected tracks from different albums.  Please select only tracks from a single album to set "
       "artwork."},
      {"a bitmap", {Path("cover.bmp")}, 1, 1, "Only GIF, PNG, and JPEG images are supported."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ui_->Clear();
    auto dialog = Editor("");
    dialog->AllMp3 = c.allMp3;
    dialog->ArtAllowed = c.artAllowed;
    dialog->Create();
    dialog->WaitForArt();
    dialog->DropFiles(c.files);
    // Comparing the full list also shows that a refusal raises exactly one box.
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(dialog->ChosenImage.empty());
    EXPECT_EQ(dialog->Art(), nullptr);
  }

  ui_->Clear();
  // One dialog takes both drops that follow, because the second has to find the first one's image
  // still in place.
  auto dialog = ReadyEditor();
  dialog->DropFiles({Path("red.gif")});
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(dialog->ChosenImage, Path("red.gif"));
  ASSERT_NE(dialog->Art(), nullptr);
  EXPECT_EQ(dialog->Art()->Pixels[0] & 0xFFFFFF, kRed);
  // An image that does not decode keeps the art shown and the image chosen.
  dialog->DropFiles({Path("broken.png")});
  EXPECT_EQ(Messages(), std::vector<std::string>{"The image " + Path("broken.png") + " could not be read."});
  EXPECT_EQ(dialog->ChosenImage, Path("red.gif"));
  EXPECT_EQ(dialog->Art()->Pixels[0] & 0xFFFFFF, kRed);

  // Without the data folder there is no art folder, and art is not set.
  ui_->Clear();
  world_.Store().Delete(theEdition.RegistryRoot, "Gen_AppDataDir");
  auto unset = ReadyEditor();
  unset->DropFiles({Path("blue.png")});
  EXPECT_EQ(Messages(), std::vector<std::string>{"Album art cannot be set: no folder for album art is set up."});
  EXPECT_TRUE(unset->ChosenImage.empty());
}

// The song carries no art of its own and lies beside a red cover, while the dropped image is blue,
// so the final pixel tells which picture won.
TEST_F(TagEditArtTest, AnImageIsDroppedFromTheConsole) {
  // The console waits for the worker before it takes the drop.
  fs::create_directories(world_.Root() / "album");
  WriteFile(Path("album/song.mp3"), Bytes(64, 0));
  WriteFile(Path("album/cover.jpg"), SolidPng(2, 2, 255, 0, 0));
  // The console's whole input: drop the file, then press OK. The path is quoted.
  std::istringstream in("drop \"" + Path("blue.png") + "\"\nok\n");
  std::ostringstream out;
  compat::SetModalFront(std::make_shared<compat::ConsoleFront>(in, out));
  auto dialog = Editor(Path("album/song.mp3"));
  const int result = dialog->DoModal();
  // Reset before the checks, because a failing ASSERT leaves the test at once and would keep the
  // console front, with its references to local streams, installed.
  compat::SetModalFront(nullptr);
  EXPECT_EQ(result, compat::kIdOk);
  EXPECT_EQ(dialog->ChosenImage, Path("blue.png"));
  ASSERT_NE(dialog->Art(), nullptr);
  EXPECT_EQ(dialog->Art()->Pixels[0] & 0xFFFFFF, kBlue);
  const std::string text = out.str();
  // The picture line names the dialog's art source, here the song and not the cover beside it.
  // After the drop it names the dropped file.
  EXPECT_NE(text.find("[1276] image \"" + Path("album/song.mp3") + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[1276] image \"" + Path("blue.png") + "\"\n"), std::string::npos) << text;
  EXPECT_TRUE(Messages().empty());
}

TEST_F(TagEditArtTest, LookUpDownloadsTheAlbumsImage) {
  const Bytes blue = SolidPng(3, 3, 0, 0, 255);
  // The handler captures this by reference because the port is known only once the server exists.
  // It is filled in before the first request, and the handler reads it while answering.
  int port = 0;
  LoopbackHttpServer server([&](const std::string& path) -> HttpReply {
    if (path.rfind("/onca/xml3?", 0) == 0) {
      // The reply carries two image addresses, and only the first may be used.
      return {200, "<ProductInfo>\r\n  <Details url=\"http://x/1\">\r\n    <ImageUrlMedium>http://127.0.0.1:" +
                       std::to_string(port) + "/img/medium.jpg</ImageUrlMedium>\r\n    <ImageUrlMedium>ignored</ImageUrlMedium>\r\n"};
    }
    if (path == "/img/medium.jpg") return {200, Text(blue)};
    return {404, ""};
  });
  port = server.Port();
  UseService(port);
  auto dialog = ReadyEditor();
  // Replaces the starting artist, so the request must take what is in the edit. The slash,
  // ampersand and spaces have to be escaped: "AC/DC & Friends" becomes AC%2FDC%20%26%20Friends.
  // The album is left alone and goes out as Best%20Of.
  dialog->EditText(kTagEdits[kTagArtist], "AC/DC & Friends");
  dialog->Click(kTagArtLookupButton);
  EXPECT_TRUE(Messages().empty());
  // Stops the test on a wrong count, since the lines below index both requests.
  ASSERT_EQ(server.Paths().size(), 2u);
  EXPECT_EQ(server.Paths()[0],
            "/onca/xml3?t=vbqe-20&dev-t=Q4VXN7TBRK2LWP&ArtistSearch=AC%2FDC%20%26%20Friends&keywords=Best%20Of&mode=music"
            "&type=lite&page=1&f=xml");
  EXPECT_EQ(server.Paths()[1], "/img/medium.jpg");
  // The downloaded image is kept under a fixed name in the art folder. It holds PNG data despite
  // its ending and still decodes.
  EXPECT_EQ(dialog->ChosenImage, GetTempFolder("art") + "lookup.jpg");
  ASSERT_NE(dialog->Art(), nullptr);
  EXPECT_EQ(dialog->Art()->Pixels[0] & 0xFFFFFF, kBlue);
}

TEST_F(TagEditArtTest, LookUpRefusesOtherAddressesOversizedImagesAndSaysWhenTheServiceFails) {
  // One server answers for all rows through these two variables, so a row must set them before its
  // click.
  std::string imageUrl;
  HttpReply image;
  LoopbackHttpServer server([&](const std::string& path) -> HttpReply {
    if (path.rfind("/onca/xml3?", 0) == 0) return {200, "<ImageUrlMedium>" + imageUrl + "</ImageUrlMedium>\n"};
    return image;
  });
  const std::string notFound = "Could not find art for this artist and album.";
  const std::string noImage = "The album web service could not be reached to get album art.";
  // The request count tells where a lookup ended: 1 means only the search was sent and the address
  // never fetched, 2 means the image was asked for and turned down. The oversized image is one
  // byte above the cap.
  const struct {
    const char* name;
    std::string url;
    HttpReply image;
    std::string message;
    std::size_t requests;
  } cases[] = {
      {"a file address", "file:///etc/passwd", {}, notFound, 1},
      {"no address", "", {}, notFound, 1},
      {"an image over the cap", server.Url("/big.jpg"), {200, std::string(kMaxAlbumArtDownload + 1, 'x')}, noImage, 2},
      {"a missing image", server.Url("/gone.jpg"), {404, ""}, noImage, 2},
      {"a cut download", server.Url("/cut.jpg"), {200, std::string(1000, 'x'), 10}, noImage, 2},
  };
  UseService(server.Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_->Clear();
    imageUrl = c.url;
    image = c.image;
    // The server's list of paths grows from row to row, so each row counts only what it added.
    const std::size_t before = server.Paths().size();
    auto dialog = ReadyEditor();
    dialog->Click(kTagArtLookupButton);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(server.Paths().size() - before, c.requests);
    EXPECT_TRUE(dialog->ChosenImage.empty());
    EXPECT_EQ(dialog->Art(), nullptr);
    // A failed lookup must leave no file behind, not even a partial one.
    EXPECT_FALSE(fs::exists(GetTempFolder("art") + "lookup.jpg"));
  }

  // The service unreachable or not configured.
  const std::string unreachable = "The album web service could not be reached to look up album art.";
  // A dead port and a missing host give the same message. It ends in "to look up album art",
  // unlike the "to get album art" of a failed image download.
  for (const bool configured : {true, false}) {
    ui_->Clear();
    if (configured) {
      UseService(1);  // nothing listens there
    } else {
      world_.Store().Delete(theEdition.RegistryRoot, std::string(kAlbumServiceHostSetting));
    }
    auto dialog = ReadyEditor();
    dialog->Click(kTagArtLookupButton);
    EXPECT_EQ(Messages(), std::vector<std::string>{unreachable});
  }
  // The guards come first: nothing is asked.
  ui_->Clear();
  // Points back at the live server, so that a request slipping past the guard would be counted.
  UseService(server.Port());
  const std::size_t before = server.Paths().size();
  auto mixed = Editor("");
  mixed->AllMp3 = 0;
  mixed->Create();
  mixed->WaitForArt();
  mixed->Click(kTagArtLookupButton);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Album art insertion is currently only supported for MP3 files."});
  EXPECT_EQ(server.Paths().size(), before);
}

}  // namespace
