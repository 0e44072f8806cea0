// The Explorer's option pages. Each page reads its settings from the edition key when it is made,
// shows them in its controls and writes them all, in its own order, whenever its values are taken
// from the controls (leaving the page, OK, and the handlers that save at once). A value refused by a
// range check keeps the page open with the standard message and writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compat/ui/property_sheet.h"
#include "core/util/settings.h"

class KernelDevice;

// Texts the pages share.
inline constexpr const char* kDefaultTrackTemplate = "%A - %L - %N - %T";
inline constexpr const char* kDefaultTx2PcTemplate = "%A - %L - %N - %T.%C";
inline constexpr const char* kDefaultFillText = "<Unknown>";
inline constexpr const char* kDefaultDelimiters = "-";
inline constexpr const char* kDefaultAlbum = "Single";
inline constexpr const char* kDefaultFolderTemplate = "%G\\%A\\%L\\%N %T";
inline constexpr const char* kRootFolderText = "ROOT";
inline constexpr const char* kDefaultBrowser = "xdg-open";
inline constexpr const char* kDataFilesRow = "Data Files";
inline constexpr const char* kTemplateLegend =
    "* Legend: %A Artist, %L Album, %N Track#, %T Title, %C Ext, %Y Year, %G Genre";
inline constexpr uint32_t kDefaultRowColour = 16770790;  // red 0xE6, green 0xE6, blue 0xFF
inline constexpr uint32_t kSecondRowColour = 15138790;   // red 0xE6, green 0xFF, blue 0xE6

// The pages store their numbers as the bits of an int.
inline void WriteInt(std::string_view name, int value) { WriteRegistryDword(name, static_cast<uint32_t>(value)); }

// ---- General ------------------------------------------------------------------------------------

class OptGeneral : public compat::PropertyPage {
 public:
  // `device` answers whether tracks play on the player (the double-click choices).
  explicit OptGeneral(KernelDevice& device);

  int DisableCompletion = 0;   // Gen_DisableCompletionConfirmations
  int RightPaneFocus = 0;      // Gen_Acc_RightPaneAutoFocus
  std::string TempPath;        // Gen_TempPath
  std::string BrowserPath = kDefaultBrowser;  // Gen_ExtBrowserPath
  int Spreadsheet = 1;         // Gen_EnableSpreadsheetView
  uint32_t RowColour = kDefaultRowColour;  // Gen_SpreadsheetColor
  int FullRowSelect = 1;       // Gen_EnableFullRowSelect
  int DefaultAction = 0;       // Gen_TrackDefaultAction

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;

 private:
  // "Row Color #RRGGBB" and its sample.
  void ShowRowColour();
  KernelDevice& device_;
};

// The working folder a page may keep: a usable folder of the user's own (the working-folder rule).
bool IsUsableWorkingFolder(const std::string& path);

// ---- Transfers ----------------------------------------------------------------------------------

class OptTransfers : public compat::PropertyPage {
 public:
  OptTransfers();

  int PauseEnable = 0;        // Gen_Tx2PC_PauseEnable
  int PauseLength = 1;        // Gen_Tx2PC_PauseLength, 1 to 7
  int DisableRecursion = 0;   // Gen_Tx_DisableRecursion
  int AutoClose = 0;          // Gen_Tx_AutoCloseDialog
  int StayOpenOnSkips = 0;    // Gen_Tx_DialogStayOpenOnSkips
  int SkipData = 0;           // Gen_Tx_SkipData

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
};

// The six file-name-to-tag values of the two ATM pages.
struct AtmSettings {
  std::string Delimiters = kDefaultDelimiters;  // ATM_DelimiterList
  int UseFolders = 0;                           // ATM_UseFolders
  std::string DefaultAlbum = kDefaultAlbum;     // ATM_DefaultAlbum
  int WriteBack = 0;                            // ATM_TWB_Enable
  int WriteV1 = 0;                              // ATM_TWB_UseV1
  int WriteV2 = 0;                              // ATM_TWB_UseV2
  void Read();
  void Exchange(compat::Dialog& dialog, compat::DataExchange& dx);
  void Write() const;
};

class OptVazevevTagHandling : public compat::PropertyPage {
 public:
  OptVazevevTagHandling();

  AtmSettings Atm;
  // The four radio buttons, one value each: UseATM, ITagPrompt, ITagSkip, ITagFill.
  int UseAtm = 0;
  int ITagPrompt = 0;
  int ITagSkip = 0;
  int ITagFill = 1;
  std::string FillWith = kDefaultFillText;           // JB_Tx_ITagFillWith
  std::string Tx2PcTemplate = kDefaultTx2PcTemplate;  // JB_Tx2PC_FilenameFormat
  int TimedTagReads = 0;                              // JB_EnableTimedTagReads
  int Tx2PcWriteBack = 0;                             // JB_Tx2PC_TagWriteBack

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
};

// The Transfer Manager's fourth page (template 546): the six ATM values alone.
class OptTransfersAdvanced : public compat::PropertyPage {
 public:
  OptTransfersAdvanced();

  AtmSettings Atm;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
};

// ---- Display and synchronisation ----------------------------------------------------------------

class OptVazevev : public compat::PropertyPage {
 public:
  OptVazevev();

  std::string TrackTemplate = kDefaultTrackTemplate;  // JB_TrackDisplayFormat
  int ShowAllColumns = 1;                              // JB_ShowAllColumns
  int NoAutoPlaylists = 0;                             // JB_Tx_DisableAskAutoPlaylistCreation
  int OverwritePlaylists = 0;                          // JB_Tx_OverwritePlaylists

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
};

class OptVazevevSynchro : public compat::PropertyPage {
 public:
  OptVazevevSynchro();

  int OneTouch = 0;           // JB_Tx_EnableOTS
  std::string SyncPath;       // JB_Tx_SyncPath
  std::string SourceFolders;  // JB_Tx_SyncFolderList: each folder followed by "|"
  std::string TargetFolder;   // JB_Tx2PC_SyncPath
  int Logging = 0;            // JB_Tx_SyncLogging

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;

 private:
  void RefreshLists();
  void ResetCache();
};

// ---- Device families ----------------------------------------------------------------------------

// The drive-letter pages of the ZuDa lines: `prefix` "MV" or "MN".
class OptZudaBase : public compat::PropertyPage {
 public:
  int MaxMode = 0;            // <prefix>_EnableMaxMode
  int AutoDetect = 1;         // <prefix>_AutoDetect
  std::string DriveLetter;    // <prefix>_ManualDriveLetter

 protected:
  struct Ids {
    int maxMode, autoDetect, drives;
  };
  OptZudaBase(compat::DialogTemplate templ, std::string prefix, Ids ids, int maxModeDefault);
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;

  std::string prefix_;
  Ids ids_;
};

class OptZuda : public OptZudaBase {
 public:
  OptZuda();
};

class OptZudaNX : public OptZudaBase {
 public:
  OptZudaNX();

 protected:
  void OnCommand(int id, int code) override;
};

class OptVevorII : public compat::PropertyPage {
 public:
  OptVevorII();

  int ForceAlphaSort = 0;      // Gen_Tx_ForceAlphaSort
  int HideInternal = 0;        // N2_HideInternalMemory
  int HideTuner = 0;           // N2_HideFMTuner
  std::string CardReaderPath;  // N2_CardReaderPath

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
};

// The music root of the folder-layout pages: shown as "ROOT" when empty.
class OptFolderLayoutBase : public compat::PropertyPage {
 public:
  std::string AudioRoot = kRootFolderText;  // MS_AudioRoot

 protected:
  explicit OptFolderLayoutBase(compat::DialogTemplate templ);
  bool OnInitDialog() override;
  void ExchangeRoot(compat::DataExchange& dx);
  void WriteRoot();
  void OnCommand(int id, int code) override;
};

class OptIHP : public OptFolderLayoutBase {
 public:
  OptIHP();

  int AlbumSubFolders = 0;  // IH_UseAlbumSubFolders
  // IH_FolderFormat_AT, _AAT, _GAT: the chosen one 1.
  int FormatAT = 1;
  int FormatAAT = 0;
  int FormatGAT = 0;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

class OptZazod : public OptFolderLayoutBase {
 public:
  OptZazod();

  std::string FileTemplate = kDefaultFolderTemplate;  // MS_Tx_FilenameFormat

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
};

class OptPellor : public compat::PropertyPage {
 public:
  OptPellor();

  std::string DatabasePath;   // Gen_DBPath
  int AutoClose = 0;          // Gen_Tx_AutoCloseDialog
  int StayOpenOnSkips = 0;    // Gen_Tx_DialogStayOpenOnSkips

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
};

// The default folder of the Pellor database: $XDG_DATA_HOME (else ~/.local/share) + "/Tollwick Software/".
std::string DefaultPellorDatabaseFolder();

// The removable drives the ZuDa pages offer ("E:" ...); empty on this system unless a test sets them.
std::vector<std::string> RemovableDriveLetters();
void SetRemovableDriveLetters(std::vector<std::string> letters);

// ---- Transcoding --------------------------------------------------------------------------------

class OptVornish : public compat::PropertyPage {
 public:
  OptVornish();

  int Enabled = 0;  // Xc2_On

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
  int OnNotify(int id, const compat::NotifyInfo& info) override;

 private:
  void FillRules();
  void ShowRuleMenu();
  void EnableRules();
  int menuType_ = 0;
  std::vector<uint32_t> menuChoices_;
};

// The slider tables of the encoding page.
extern const std::vector<int> kMp3Bitrates;     // 14 entries, 32 to 320
extern const std::vector<int> kWmaBitrates;     // 10 entries
extern const std::vector<int> kWmaQualities;    // 6 entries

class OptTransfersTranscode : public compat::PropertyPage {
 public:
  OptTransfersTranscode();

  int Mp3Cbr = 1;         // Xc_MP3_RateMode_CBR
  int Mp3Vbr = 0;         // Xc_MP3_RateMode_VBR
  int Mp3BitratePos = 8;  // Xc_MP3_CBRBitrate through kMp3Bitrates
  int Mp3QualityPos = 5;  // 9 - Xc_MP3_VBRQuality
  int WmaCbr = 1;         // Xc_WMA_RateMode_CBR
  int WmaVbr = 0;         // Xc_WMA_RateMode_VBR
  int WmaBitratePos = 5;  // Xc_WMA_CBRBitrate through kWmaBitrates
  int WmaQualityPos = 2;  // Xc_WMA_VBRQuality through kWmaQualities
  int Threshold = 128;    // Xc2_RThr, 32 to 320

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;
  int OnNotify(int id, const compat::NotifyInfo& info) override;
  void OnHScroll(int id, int code, int position) override;

 private:
  void UpdateLabels();
  void ShowSliders();
};

// ---- Playback program ---------------------------------------------------------------------------

class OptFlumera : public compat::PropertyPage {
 public:
  OptFlumera();

  int Compensation = 0;     // Flm_Compensation, 0 to 20
  int ExternalPlayer = 0;   // Flm_ExternalPlayer (written as 1068)
  // j1, j2, j3, jz: whether the plug-in copy exists.
  int PlugIns[4] = {0, 0, 0, 0};
  // The display names the combo offers and what they map to.
  std::map<std::string, std::string> NameToPath;
  std::map<std::string, std::string> KeyToName;
  std::map<std::string, std::string> NameToKey;
  bool FirstIsDefault = false;  // entry 0 is the "* Default: " one

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;

 private:
  void FillPrograms();
  void RegisterApplication();
  void SavePlugIns();
  bool plugInsChanged_ = false;
  int selection_ = 0;
  // The user picked a program since the last saving: only then is the desktop's choice written.
  bool choiceChanged_ = false;
};

// ---- Album art and About ------------------------------------------------------------------------

class OptAlbumArt : public compat::PropertyPage {
 public:
  explicit OptAlbumArt(KernelDevice& device);

  int Enabled = 0;                     // JB_EnableAlbumArt
  std::string ArtFile = "cover.jpg";   // JB_AlbumArtFilename

  // The scan of the player's tracks (button 1273); the rebuild (1276). A device failure throws the
  // client's exception and leaves both buttons disabled; the buttons' handler reports it.
  void ScanTracks();
  void RebuildDatabase();

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;

 private:
  bool Allowed();
  // Runs a button's work; a failure is shown with `failure` and the buttons are enabled again.
  void RunOnDevice(std::string_view failure, const std::function<void()>& run);
  KernelDevice& device_;
};

// "Scan complete.  ..." for the counts of a scan.
std::string AlbumArtScanText(int withArt, int withoutArt);

class OptAbout : public compat::PropertyPage {
 public:
  explicit OptAbout(KernelDevice& device);

  std::string VersionText;  // ExplorerTitle + " " + the module's version

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
  void OnCommand(int id, int code) override;

 private:
  KernelDevice& device_;
};

// Template ids of the pages.
inline constexpr int kOptGeneralTemplate = 550;
inline constexpr int kOptTransfersTemplate = 637;
inline constexpr int kOptTagHandlingTemplate = 638;
inline constexpr int kOptTransfersAdvancedTemplate = 546;
inline constexpr int kOptVazevevTemplate = 549;
inline constexpr int kOptSynchroTemplate = 639;
inline constexpr int kOptZudaTemplate = 643;
inline constexpr int kOptZudaNXTemplate = 644;
inline constexpr int kOptVevorIITemplate = 562;
inline constexpr int kOptIHPTemplate = 6004;
inline constexpr int kOptZazodTemplate = 6005;
inline constexpr int kOptPellorTemplate = 681;
inline constexpr int kOptVornishTemplate = 6002;
inline constexpr int kOptTranscodeTemplate = 636;
inline constexpr int kOptFlumeraTemplate = 563;
inline constexpr int kOptAlbumArtTemplate = 6007;
inline constexpr int kOptAboutTemplate = 522;
