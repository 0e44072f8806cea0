// The shell's services as this layer models them: the file-type table, change notifications, global
// memory and file-drop blocks, the memory data object, the shared clipboard and the scripted drag loop.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "compat/isolation.h"
#include "compat/ipc/runtime_dir.h"
#include "compat/shell/change_notify.h"
#include "compat/shell/clipboard.h"
#include "compat/shell/clipboard_formats.h"
#include "compat/shell/drag_drop.h"
#include "compat/shell/file_types.h"
#include "compat/shell/global_memory.h"
#include "compat/shell/host_platform.h"
#include "compat/shell/memory_data_object.h"
#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"

namespace {

using compat::ClipboardEntry;

TEST(FileTypes, TypeNamesAndIconsByExtension) {
  struct Row {
    const char* name;
    uint32_t attributes, flags;
    const char* type;
    const char* icon;
  };
  // With kShgfiUseFileAttributes the answer comes from the name and the attributes given, so none
  // of these files has to exist.
  const uint32_t icon = compat::kShgfiIcon | compat::kShgfiUseFileAttributes;
  const uint32_t both = icon | compat::kShgfiTypeName;
  // The type name puts the extension in capitals, while the icon keeps it as written: "Song.Flac"
  // gives "FLAC File" but "type .Flac@16". The small icon flag picks 16 instead of 32, and the
  // directory attribute outweighs the name.
  const Row rows[] = {
      {"a.mp3", compat::kFileAttributeNormal, both, "MP3 File", "type .mp3@32"},
      {"Song.Flac", compat::kFileAttributeNormal, both | compat::kShgfiSmallIcon, "FLAC File", "type .Flac@16"},
      {"README", compat::kFileAttributeNormal, both, "File", "type@32"},
      {"dir.v2/notes", compat::kFileAttributeNormal, both, "File", "type@32"},  // a dot in a folder name
      {"x.m3u", compat::kFileAttributeNormal, both | compat::kShgfiLinkOverlay, "M3U File", "type .m3u link@32"},
      {"Music", compat::kFileAttributeDirectory, both, "File Folder", "folder@32"},
  };
  for (const Row& row : rows) {
    // A fresh record for each row, so nothing left from the row before can pass for an answer.
    compat::ShellFileInfo info;
    ASSERT_EQ(compat::ShellGetFileInfo(row.name, row.attributes, &info, row.flags), 1) << row.name;
    EXPECT_EQ(info.typeName, row.type) << row.name;
    EXPECT_EQ(info.icon.Describe(), row.icon) << row.name;
  }
  compat::ShellFileInfo nothing;
  // Neither an icon nor a type name is asked for, so there is nothing to fill in and the call
  // answers 0.
  EXPECT_EQ(compat::ShellGetFileInfo("a.mp3", 0, &nothing, compat::kShgfiUseFileAttributes), 0);
}

TEST(FileTypes, RecordingTableKeepsEveryRequest) {
  // Held here as well as by the scope, so the test can read the requests from it.
  auto recording = std::make_shared<compat::RecordingFileTypes>();
  compat::ScopedFileTypes scoped(compat::FileTypes(), recording);
  compat::ShellFileInfo info;
  compat::ShellGetFileInfo("b.wma", compat::kFileAttributeNormal, &info, compat::kShgfiIcon | compat::kShgfiSmallIcon);
  EXPECT_EQ(info.icon.Describe(), "type .wma@16");
  // The flags are printed as one number: 0x100 for the icon and 0x1 for the small size.
  EXPECT_EQ(recording->Lines(), std::vector<std::string>{"file-info b.wma attributes=0x80 flags=0x101"});
}

TEST(ChangeNotify, RecorderKeepsCopiesOfTheListsAndPrintsThem) {
  std::vector<uint8_t> list = {4, 0, 7, 7, 0, 0};
  // Sent before the recorder is in place, so it must not be among the three notices counted below.
  compat::ShellChangeNotify(compat::kShcneRmDir, compat::kShcnfFlush, compat::AsItemIdList(list.data()), nullptr);
  auto recorder = std::make_shared<compat::RecordingChangeNotifier>();
  {
    compat::ScopedChangeNotifySink scoped(compat::ChangeNotifications(), recorder);
    compat::ShellChangeNotify(compat::kShcneRmDir, compat::kShcnfFlush, compat::AsItemIdList(list.data()), nullptr);
    // Changes the first content byte of the item after the notice was sent. The first notice must
    // still show 7, and the second one 9.
    list[2] = 9;  // the notice holds its own copy
    compat::ShellChangeNotify(compat::kShcneMkDir, compat::kShcnfIdList, compat::AsItemIdList(list.data()), nullptr);
    // An event without a known name is printed as its number, and null lists add nothing to the
    // line.
    compat::ShellChangeNotify(0x40000, compat::kShcnfFlush, nullptr, nullptr);
  }
  compat::ShellChangeNotify(compat::kShcneUpdateDir, compat::kShcnfFlush, nullptr, nullptr);  // nobody listens
  const auto notices = recorder->Notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].first, (std::vector<uint8_t>{4, 0, 7, 7, 0, 0}));
  EXPECT_TRUE(notices[0].second.empty());
  EXPECT_EQ(recorder->Lines(), (std::vector<std::string>{"RMDIR flush [4]", "MKDIR [4]", "0x40000 flush"}));
  // The caller can supply its own way to print a list. Here it is the content byte at offset 2,
  // which turns the second line into "MKDIR 9".
  EXPECT_EQ(recorder->Lines([](const compat::ItemIdList* l) { return std::to_string(compat::ItemBytes(l)[2]); })[1],
            "MKDIR 9");
}

TEST(GlobalMemory, BlocksAndReleaseOfMedia) {
  compat::HGlobal block = compat::GlobalAlloc(8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(compat::GlobalSize(block), 8u);
  uint8_t* bytes = compat::GlobalLock(block);
  // A new block starts out filled with zeros.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>(8, 0));
  bytes[3] = 42;
  // False is the normal answer here: as in Windows, it means that no lock is left on the block.
  EXPECT_FALSE(compat::GlobalUnlock(block));
  EXPECT_EQ(compat::GlobalBytes(block)[3], 42);
  // The null last member says that no other object owns the block, so releasing the medium frees
  // it.
  compat::StgMedium medium{compat::kTymedHGlobal, block, nullptr};
  compat::ReleaseStgMedium(&medium);  // frees the block (ASan would see a leak otherwise)
  EXPECT_EQ(medium.Global, nullptr);
  // Locking a null handle gives null.
  EXPECT_EQ(compat::GlobalLock(nullptr), nullptr);
}

TEST(GlobalMemory, FileDropBlocksRoundTripAndDamagedOnesAreRefused) {
  const std::vector<std::string> paths = {"/home/u/a b.mp3", "/tmp/\xC3\xA9t\xC3\xA9.ogg"};
  const std::vector<uint8_t> block = compat::MakeDropFiles(paths);
  // A header of 20 bytes, each path with its closing zero, and one more zero to end the list: 20 +
  // 16 + 15 + 1 = 52. Lengths are in bytes, so each accented letter counts twice.
  ASSERT_EQ(block.size(), 20 + paths[0].size() + 1 + paths[1].size() + 1 + 1);
  // The block begins with the offset of the path list, which follows the header directly.
  EXPECT_EQ(block[0], 20);
  EXPECT_EQ(compat::ReadDropFiles(block), paths);
  // An empty drop is valid and reads as a list without paths. A damaged block gives no value at
  // all, and callers can tell the two apart.
  EXPECT_EQ(compat::ReadDropFiles(compat::MakeDropFiles({})), std::vector<std::string>());

  std::vector<uint8_t> unended = block;
  // Takes away the zero that ends the list, leaving only the one that closes the last path.
  unended.pop_back();
  std::vector<uint8_t> wide = block;
  // Sets the header's flag for wide characters, which this reader refuses.
  wide[16] = 1;
  std::vector<uint8_t> outside = block;
  // An offset of 255 lies past the 52 bytes of the block.
  outside[0] = 0xFF;
  std::vector<uint8_t> inside = block;
  inside[0] = 4;  // the list would start inside the header
  // The last case is one byte too short to hold the header.
  for (const auto& damaged : {unended, wide, outside, inside, std::vector<uint8_t>(19, 0)}) {
    EXPECT_FALSE(compat::ReadDropFiles(damaged).has_value());
  }
}

TEST(MemoryDataObject, GivesItsFormatsAsGlobalMemory) {
  // One format is given twice. It stays a single entry at its first position with the later bytes,
  // as the enumeration further down confirms.
  compat::IDataObject* data = compat::CreateMemoryDataObject(
      {{compat::kCfHDrop, {1, 2}}, {0xC001, {3}}, {compat::kCfHDrop, {4, 5, 6}}});
  ASSERT_NE(data, nullptr);
  compat::FormatEtc drop{compat::kCfHDrop};
  compat::StgMedium medium;
  ASSERT_EQ(data->GetData(&drop, &medium), compat::kSOk);
  EXPECT_EQ(compat::GlobalBytes(medium.Global), (std::vector<uint8_t>{4, 5, 6}));  // the later block replaced
  // Each medium that GetData fills belongs to the caller and is released before the variable is
  // used again.
  compat::ReleaseStgMedium(&medium);

  // Asks for a known format, but as a file. This and the two requests after it each fail for one
  // reason, and each reason has its own error code.
  compat::FormatEtc file{compat::kCfHDrop, nullptr, compat::kDvAspectContent, -1, compat::kTymedFile};
  compat::FormatEtc other{compat::kCfText};
  compat::FormatEtc aspect{compat::kCfHDrop, nullptr, 4, -1, compat::kTymedHGlobal};
  EXPECT_EQ(data->GetData(&file, &medium), compat::kDvETymed);
  EXPECT_EQ(data->GetData(&other, &medium), compat::kDvEFormatEtc);
  EXPECT_EQ(data->QueryGetData(&drop), compat::kSOk);
  EXPECT_EQ(data->QueryGetData(&other), compat::kDvEFormatEtc);
  EXPECT_EQ(data->QueryGetData(&aspect), compat::kDvEDvAspect);

  compat::IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(compat::kDataDirGet, &formats), compat::kSOk);
  compat::FormatEtc got[3];
  uint32_t fetched = 0;
  // Three are asked for and two exist: the call hands over what there is, reports the number in
  // fetched and answers kSFalse.
  EXPECT_EQ(formats->Next(3, got, &fetched), compat::kSFalse);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0].Format, compat::kCfHDrop);
  EXPECT_EQ(got[1].Format, 0xC001);
  EXPECT_EQ(formats->Reset(), compat::kSOk);
  // After the reset both entries can be skipped. One more step finds the end and gives kSFalse.
  EXPECT_EQ(formats->Skip(2), compat::kSOk);
  EXPECT_EQ(formats->Skip(1), compat::kSFalse);
  formats->Release();
  EXPECT_EQ(compat::RenderDataObject(data).size(), 2u);
  data->Release();
}

// Gives each test a prefix of its own, and with it a clipboard that starts empty and is not mixed
// up with another test's.
class Clipboard : public ::testing::Test {
 protected:
  compat_test::ScopedPrefix prefix_{"clip"};
};

TEST_F(Clipboard, SharedByProcessesOfOnePrefix) {
  EXPECT_EQ(compat::DescribeClipboard(), std::vector<std::string>{"empty"});
  // The child fills the clipboard and is gone before the parent reads it, so the content has to
  // outlive the process and the data object that supplied it.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child leaves by _exit, so it does not unwind into the fixture's destructor or run the
    // remaining tests a second time. Its exit code carries the result to the parent.
    compat::IDataObject* data = compat::CreateMemoryDataObject(
        {{compat::kCfHDrop, compat::MakeDropFiles({"/music/a.mp3", "/music/b.wma"})}, {0xC002, {1, 2, 3}}});
    ::_exit(compat::OleSetClipboard(data) == compat::kSOk ? 0 : 1);
  }
  int status = 0;
  // Waiting first makes sure that the clipboard has been written before it is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A file drop is listed with its paths, any other format with its size. Number 15 is printed in
  // decimal, the registered one in hexadecimal.
  EXPECT_EQ(compat::DescribeClipboard(),
            (std::vector<std::string>{"format 15 file-drop /music/a.mp3 /music/b.wma", "format 0xC002 3 bytes"}));
  compat::IDataObject* pasted = nullptr;
  // The pasted object is a reference of the caller's own and is released when its content has been
  // read.
  ASSERT_EQ(compat::OleGetClipboard(&pasted), compat::kSOk);
  compat::FormatEtc drop{compat::kCfHDrop};
  compat::StgMedium medium;
  ASSERT_EQ(pasted->GetData(&drop, &medium), compat::kSOk);
  EXPECT_EQ(compat::ReadDropFiles(compat::GlobalBytes(medium.Global)),
            (std::vector<std::string>{"/music/a.mp3", "/music/b.wma"}));
  compat::ReleaseStgMedium(&medium);
  pasted->Release();

  EXPECT_TRUE(compat::EmptyClipboard());
  EXPECT_TRUE(compat::ClipboardContents().empty());
}

// A user interface with a desktop's clipboard: its files are the clipboard (a file drop that does not
// read as one when they could not be read, none when it offers no files), not the clipboard file.
TEST_F(Clipboard, TheDesktopsClipboardServesWhereTheFrontHasOne) {
  // Stands for a front end with a desktop clipboard. It answers with whatever the files member
  // holds at that moment, so each case below only has to set that member.
  class DesktopUi : public compat::ScriptedUiServices {
   public:
    std::optional<compat::DesktopClipboardFiles> DesktopClipboard() override { return files; }
    compat::DesktopClipboardFiles files;
  };
  // Fills the layer's own clipboard first. If that were used instead of the desktop's,
  // "/own/file.mp3" would appear in the results.
  ASSERT_TRUE(compat::SetClipboardContents({{compat::kCfHDrop, compat::MakeDropFiles({"/own/file.mp3"})}}));
  auto ui = std::make_shared<DesktopUi>();
  compat::ScopedUiServices scoped(ui);
  struct Case {
    compat::DesktopClipboardFiles files;
    std::vector<std::string> described;
  };
  // No files offered gives no format at all. Files that could not be read give a drop of 0 bytes,
  // while files read with none in the list give a well-formed empty drop.
  const Case cases[] = {
      {{false, false, {}}, {"empty"}},
      {{true, false, {}}, {"format 15 0 bytes"}},
      {{true, true, {}}, {"format 15 file-drop"}},
      {{true, true, {"/a b.mp3", "/c.flac"}}, {"format 15 file-drop /a b.mp3 /c.flac"}},
  };
  for (const Case& c : cases) {
    ui->files = c.files;
    compat::IDataObject* pasted = nullptr;
    ASSERT_EQ(compat::OleGetClipboard(&pasted), compat::kSOk);
    std::vector<std::string> described;
    for (const compat::ClipboardEntry& entry : compat::RenderDataObject(pasted)) {
      // Zero bytes do not read as a drop, so that case takes the branch that prints the size. An
      // empty but valid drop has a value and prints no paths.
      const auto paths = compat::ReadDropFiles(entry.bytes);
      std::string line = "format " + std::to_string(entry.format);
      if (paths) {
        line += " file-drop";
        for (const std::string& path : *paths) line += " " + path;
      } else {
        line += " " + std::to_string(entry.bytes.size()) + " bytes";
      }
      described.push_back(line);
    }
    if (described.empty()) described.push_back("empty");
    EXPECT_EQ(described, c.described);
    pasted->Release();
  }
}

TEST_F(Clipboard, DamagedFileReadsAsEmpty) {
  ASSERT_TRUE(compat::SetClipboardContents({ClipboardEntry{1, {9, 9}}}));
  const auto path = compat::RuntimeDir() / "clipboard";
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Tries every shorter length, from an empty file to one missing just its last byte. Each must
  // read as empty and not as part of the content.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    // The stream is a temporary, so the file is closed and its bytes are written out before the
    // next statement reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(cut));
    EXPECT_TRUE(compat::ClipboardContents().empty()) << cut;
  }
  std::string huge = bytes;
  // The file has its full length here, so only the check of the stored size against the bytes
  // present can refuse it.
  huge[12] = '\xFF';  // a block size past the end
  std::ofstream(path, std::ios::binary | std::ios::trunc) << huge;
  EXPECT_TRUE(compat::ClipboardContents().empty());
}

// A drop target that logs nothing itself and answers with a fixed effect.
class Target : public compat::RefCounted<compat::IDropTarget> {
 public:
  // The effect is given back as it is from enter, over and drop, even when the source does not
  // allow it. Limiting it is left to the drag loop.
  explicit Target(uint32_t effect) : effect_(effect) {}
  compat::HRESULT DragEnter(compat::IDataObject*, uint32_t, compat::Point, uint32_t* effect) override {
    *effect = effect_;
    return compat::kSOk;
  }
  compat::HRESULT DragOver(uint32_t, compat::Point, uint32_t* effect) override {
    *effect = effect_;
    return compat::kSOk;
  }
  compat::HRESULT DragLeave() override { return compat::kSOk; }
  compat::HRESULT Drop(compat::IDataObject*, uint32_t, compat::Point, uint32_t* effect) override {
    *effect = effect_;
    // The counter shows which of several targets received the drop.
    ++drops;
    return compat::kSOk;
  }
  int drops = 0;

 protected:
  bool Supports(const compat::Guid& iid) const override { return iid == compat::kIidIDropTarget; }

 private:
  uint32_t effect_;
};

// A drop source that behaves as OLE's default one: Escape cancels, a release drops.
class Source : public compat::RefCounted<compat::IDropSource> {
 public:
  compat::HRESULT QueryContinueDrag(int32_t escape, uint32_t keys) override {
    // Escape is looked at before the button, so a drag that is cancelled and released at once
    // counts as cancelled.
    if (escape != 0) return compat::kDragDropSCancel;
    // The drag goes on while the left button is down.
    return (keys & compat::kMkLButton) != 0 ? compat::kSOk : compat::kDragDropSDrop;
  }
  // Appears in the drag log as 0x40102.
  compat::HRESULT GiveFeedback(uint32_t) override { return compat::kDragDropSUseDefaultCursors; }

 protected:
  bool Supports(const compat::Guid& iid) const override { return iid == compat::kIidIDropSource; }
};

// A prefix of its own gives each test an empty list of formats, which is why the numbers below can
// be expected to start at 0xC000.
class ClipboardFormats : public ::testing::Test {
 protected:
  compat_test::ScopedPrefix prefix_{"cfmt"};
};

TEST_F(ClipboardFormats, NumbersAreSharedByProcessesInTheOrderOfFirstRegistration) {
  // The child registers two names and ends. The parent must then find the same numbers, so they
  // have to be kept outside either process.
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = compat::RegisterClipboardFormat("Ferrow No Transfer to Self") == 0xC000 &&
                    compat::RegisterClipboardFormat("Ferrow Kernel ID List") == 0xC001;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(compat::FindClipboardFormat("Ferrow Kernel ID List"), 0xC001);
  EXPECT_EQ(compat::RegisterClipboardFormat("ferrow kernel id list"), 0xC001);  // names are case-blind
  // A new name gets the next free number, while a name already known keeps the one it has,
  // whichever process registered it.
  EXPECT_EQ(compat::RegisterClipboardFormat("Shell IDList Array"), 0xC002);
  EXPECT_EQ(compat::RegisterClipboardFormat("Ferrow No Transfer to Self"), 0xC000);
  EXPECT_EQ(compat::ClipboardFormatName(0xC002), "Shell IDList Array");
  EXPECT_EQ(compat::ClipboardFormatName(0xC003), "");
  // Format 15 is a predefined number and not a registered one, so it has no name here.
  EXPECT_EQ(compat::ClipboardFormatName(15), "");
  EXPECT_EQ(compat::FindClipboardFormat("never registered"), 0);
  // Refused with 0, which is no valid format: an empty name, one of 256 characters and one with a
  // line break. The formats are stored one to a line, so a break would split an entry. The longest
  // name accepted has 255 characters.
  for (const std::string& bad : {std::string(), std::string(256, 'n'), std::string("two\nlines")}) {
    EXPECT_EQ(compat::RegisterClipboardFormat(bad), 0) << bad.size();
  }
  EXPECT_NE(compat::RegisterClipboardFormat(std::string(255, 'n')), 0);
}

TEST_F(ClipboardFormats, ADamagedTailIsCutAndNumberingGoesOn) {
  ASSERT_EQ(compat::RegisterClipboardFormat("first"), 0xC000);
  const auto path = compat::RuntimeDir() / "clipboard-formats";
  // Adds one good line with the next number, one whose number skips ahead, and one without its
  // line end, as an interrupted write would leave it.
  std::ofstream(path, std::ios::app) << "C001 second\nC005 out of order\nC002 half";
  const pid_t child = ::fork();  // a fresh process reads the file, not a cache
  if (child == 0) {
    // "second" counts because 0xC001 follows 0xC000. Reading stops at C005, so the half line after
    // it is dropped too and "third" gets 0xC002.
    const bool ok = compat::FindClipboardFormat("second") == 0xC001 && compat::FindClipboardFormat("out of order") == 0 &&
                    compat::RegisterClipboardFormat("third") == 0xC002 && compat::ClipboardFormatName(0xC002) == "third";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(path);
  // Registering "third" also removed the damaged lines from the file, so the new line directly
  // follows the last good one.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "C000 first\nC001 second\nC002 third\n");
}

TEST(HostPlatform, OnlyAWholePlatformOfThisLayoutIsAdopted) {
  compat::FakeWindowSystem windows;
  compat::ScopedWindowSystem scoped(windows);
  // Taken before the states are cleared below, so it still holds the pointers that adoption has to
  // put back.
  const compat::HostPlatform host = compat::CurrentHostPlatform();
  EXPECT_FALSE(compat::AdoptPlatformOfHostProgram());  // a test program exports none
  // Clears two of the states. The comparisons after adoption then show that it set them, and not
  // that they were there all along.
  compat::SetModalScripts(nullptr);
  compat::SetDragDropState(nullptr);
  ASSERT_NE(compat::CurrentModalScripts(), host.modalScripts);
  compat::HostPlatform other = host;
  // A different size means a platform of another layout, whose members could not be relied on to
  // be where this code reads them.
  other.size += 8;
  EXPECT_FALSE(compat::AdoptHostPlatform(other));
  other = host;
  // One missing member is enough to refuse the whole platform.
  other.notifyLending = nullptr;
  EXPECT_FALSE(compat::AdoptHostPlatform(other));
  EXPECT_NE(compat::CurrentDragDropState(), host.dragDrop);  // nothing of a refused platform installed
  EXPECT_TRUE(compat::AdoptHostPlatform(host));
  EXPECT_EQ(compat::CurrentModalScripts(), host.modalScripts);
  EXPECT_EQ(compat::CurrentDragDropState(), host.dragDrop);
  EXPECT_EQ(&compat::TheWindowSystem(), &windows);
}

TEST(HostPlatform, ALibrarysChangeNoticesReachTheSinkTheHostHasThen) {
  // Plays the host's slot for its sink, which is empty to begin with.
  compat::ProcessWide<compat::ChangeNotifySink> host_slot([] { return std::shared_ptr<compat::ChangeNotifySink>(); });
  compat::HostPlatform host = compat::CurrentHostPlatform();
  // The platform carries the address of the slot and not the sink inside it, which is what lets a
  // later change of sink be seen.
  EXPECT_EQ(host.changeNotifications, &compat::ChangeNotifications());
  host.changeNotifications = nullptr;
  EXPECT_FALSE(compat::AdoptHostPlatform(host));
  host.changeNotifications = &host_slot;
  // host_slot lives only as long as this test, so the module's own sink is kept here and put back
  // at the end. Without that, later notices could still be passed to the slot.
  const std::shared_ptr<compat::ChangeNotifySink> before = compat::ChangeNotifications().Get();
  ASSERT_TRUE(compat::AdoptHostPlatform(host));
  const std::vector<std::uint8_t> bytes = {4, 0, 'a', 'b', 0, 0};
  compat::OwnedItemIdList list(compat::ItemIdListFromBytes(compat::ShellMalloc(), bytes));
  // With no sink in the host's slot this notice is dropped and not kept for later, so only the
  // next one is counted.
  compat::ShellChangeNotify(compat::kShcneRmDir, 0, list.Get(), nullptr);  // the host listens to nothing yet
  const auto sink = std::make_shared<compat::RecordingChangeNotifier>();
  // The sink has to be looked up at each notice. One fetched at adoption would have been null and
  // would have missed the next call.
  host_slot.Set(sink);  // installed after the library adopted the platform
  compat::ShellChangeNotify(compat::kShcneMkDir, 0, list.Get(), nullptr);
  ASSERT_EQ(sink->Notices().size(), 1u);
  EXPECT_EQ(sink->Notices()[0].event, compat::kShcneMkDir);
  EXPECT_EQ(sink->Notices()[0].first, bytes);
  compat::ChangeNotifications().Set(before);
}

// The host's pointer and keys, as another module's layer keeps them.
compat::InputState& HostProgramInput() {
  // Created on first use and kept until the program ends, so the reference stays valid for as long
  // as the platform's function pointer may be called.
  static compat::InputState state;
  return state;
}

TEST(HostPlatform, ALibraryReadsThePointerAndKeysTheHostSets) {
  compat::HostPlatform host = compat::CurrentHostPlatform();
  // The platform passes a function that returns the state, not the state itself.
  EXPECT_EQ(host.input, &compat::CurrentInputState);
  host.input = nullptr;
  EXPECT_FALSE(compat::AdoptHostPlatform(host));
  // Marks the module's own state with a position the host never has, so it can be recognised when
  // sharing ends.
  compat::SetCursorPos({3, 4});  // the module's own state, before it adopts the host's
  host.input = &HostProgramInput;
  ASSERT_TRUE(compat::AdoptHostPlatform(host));
  // Written straight into the host's state and not through the module's functions, so the reads
  // below can only succeed if the module looks there.
  HostProgramInput().cursor = {120, 25};
  HostProgramInput().keys.set(compat::kVkControl);
  EXPECT_EQ(compat::GetCursorPos().x, 120);
  EXPECT_EQ(compat::GetCursorPos().y, 25);
  EXPECT_TRUE(compat::IsKeyDown(compat::kVkControl));
  compat::SetCursorPos({7, 8});  // the library sets the host's pointer
  EXPECT_EQ(HostProgramInput().cursor.x, 7);
  // The module's own platform adopted again leaves the host's in place (no state reads itself).
  EXPECT_TRUE(compat::AdoptHostPlatform(compat::CurrentHostPlatform()));
  // Still the host's position of {7, 8}, so the second adoption changed nothing.
  EXPECT_EQ(compat::GetCursorPos().y, 8);
  // Ends the sharing, which also keeps later tests away from the host's state. The module's own
  // {3, 4} comes back, and Control is not down because it was pressed only in the host's state.
  compat::ShareInputStates(nullptr);
  EXPECT_EQ(compat::GetCursorPos().x, 3);
  EXPECT_FALSE(compat::IsKeyDown(compat::kVkControl));
}

// Puts one drop target on window 5 and another on window 6, ready for scripted drags. The drag
// state is shared by the process, so it is reset before the targets are registered. Afterwards
// both windows are revoked before the test's own references are released.
class DragLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    compat::ResetDragState();
    ASSERT_EQ(compat::RegisterDragDrop(5, copy_), compat::kSOk);
    ASSERT_EQ(compat::RegisterDragDrop(6, move_), compat::kSOk);
  }
  void TearDown() override {
    compat::RevokeDragDrop(5);
    compat::RevokeDragDrop(6);
    copy_->Release();
    move_->Release();
    source_->Release();
    data_->Release();
  }
  using Step = compat::DragStep;
  Target* copy_ = new Target(compat::kDropEffectCopy);
  // Answers with two effects at once, 0x2 and 0x4, so the loop has something to filter out.
  Target* move_ = new Target(compat::kDropEffectMove | compat::kDropEffectLink);
  Source* source_ = new Source;
  // A data object without formats is enough, since the targets do not look at it.
  compat::IDataObject* data_ = compat::CreateMemoryDataObject({});
};

TEST_F(DragLoop, MovesOverTargetsThenDropsOnTheLastOne) {
  // Enters window 5, moves within it, goes over to window 6 and lets go there.
  compat::QueueDragScript({Step{Step::Action::kMove, 5}, Step{Step::Action::kMove, 5}, Step{Step::Action::kMove, 6},
                           Step{Step::Action::kRelease}});
  // A value the loop would not produce, so a call that leaves the effect unwritten is noticed.
  uint32_t effect = 99;
  EXPECT_EQ(compat::DoDragDrop(data_, source_, compat::kDropEffectCopy | compat::kDropEffectMove, &effect),
            compat::kDragDropSDrop);
  // The target answers 0x6 and the source allows 0x3, which leaves 0x2, the move.
  EXPECT_EQ(effect, compat::kDropEffectMove);  // the link effect is not allowed
  EXPECT_EQ(move_->drops, 1);
  EXPECT_EQ(copy_->drops, 0);
  // The source is asked before each step is acted on. A second move in the same window gives
  // DragOver, and a change of window leaves the old target before entering the new one. On release
  // the source sees no keys and answers 0x40100, and the drop follows without another DragOver.
  EXPECT_EQ(compat::DragLog(), (std::vector<std::string>{
                                   "DoDragDrop allowed=0x3 steps=4",
                                   "QueryContinueDrag escape=0 keys=0x1 -> 0x0",
                                   "DragEnter window=5 keys=0x1 -> 0x0 effect=0x1",
                                   "GiveFeedback effect=0x1 -> 0x40102",
                                   "QueryContinueDrag escape=0 keys=0x1 -> 0x0",
                                   "DragOver window=5 keys=0x1 -> 0x0 effect=0x1",
                                   "GiveFeedback effect=0x1 -> 0x40102",
                                   "QueryContinueDrag escape=0 keys=0x1 -> 0x0",
                                   "DragLeave window=5 -> 0x0",
                                   "DragEnter window=6 keys=0x1 -> 0x0 effect=0x2",
                                   "GiveFeedback effect=0x2 -> 0x40102",
                                   "QueryContinueDrag escape=0 keys=0x0 -> 0x40100",
                                   "Drop window=6 keys=0x0 -> 0x0 effect=0x2",
                               }));
}

TEST_F(DragLoop, EscapeNoScriptAndAnUnregisteredWindowCancel) {
  compat::QueueDragScript({Step{Step::Action::kMove, 5}, Step{Step::Action::kEscape}});
  uint32_t effect = 99;
  EXPECT_EQ(compat::DoDragDrop(data_, source_, compat::kDropEffectCopy, &effect), compat::kDragDropSCancel);
  EXPECT_EQ(effect, compat::kDropEffectNone);
  // A target that was entered is told that the drag has left it, also when the drag is cancelled.
  EXPECT_EQ(compat::DragLog().back(), "DragLeave window=5 -> 0x0");

  // The script was used up by the drag before. With no step left the loop cancels and does not
  // wait.
  EXPECT_EQ(compat::DoDragDrop(data_, source_, compat::kDropEffectCopy, &effect), compat::kDragDropSCancel);

  // Window 77 has no target. The release still ends the drag as a drop, but the effect is none and
  // neither target is called.
  compat::QueueDragScript({Step{Step::Action::kMove, 77}, Step{Step::Action::kRelease}});
  EXPECT_EQ(compat::DoDragDrop(data_, source_, compat::kDropEffectCopy, &effect), compat::kDragDropSDrop);
  EXPECT_EQ(effect, compat::kDropEffectNone);  // dropped on no target
  EXPECT_EQ(copy_->drops + move_->drops, 0);
}

TEST_F(DragLoop, RegistrationRules) {
  // SetUp has already registered window 5, and a second registration does not replace the first.
  EXPECT_EQ(compat::RegisterDragDrop(5, copy_), compat::kDragDropEAlreadyRegistered);
  EXPECT_EQ(compat::RegisterDragDrop(compat::kNoWindow, copy_), compat::kDragDropEInvalidHwnd);
  EXPECT_EQ(compat::RevokeDragDrop(8), compat::kDragDropENotRegistered);
  compat::IDropTarget* found = compat::RegisteredDropTarget(5);
  EXPECT_EQ(found, copy_);
  // The lookup adds a reference for the caller, which has to be released here.
  found->Release();
  EXPECT_EQ(compat::RegisteredDropTarget(8), nullptr);
}

}  // namespace
