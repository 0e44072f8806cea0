// Album art: finding the cover art of an audio file (an MP4 "covr" item, an MP3's ID3v2 picture, or
// the artwork file beside it), embedding an image into an MP3's ID3v2 tag, and the per-user art folder.
#pragma once

#include <cstdint>
#include <string>

// Copies the cover art of the audio file to the art working folder (GetTempFolder("art")) as `name`
// and the image's extension (".png" for MP4 art, whatever its format). Falls back to the artwork file
// named by JB_AlbumArtFilename (default "cover.jpg") in the audio file's folder. Returns 1 and stores
// the path in `artPath` when a file was produced, else 0 (no file left behind).
int32_t ExtractCoverArt(const std::string& audioPath, const std::string& name, std::string& artPath);

// MP4 extraction alone: the "covr" item of the file's user data into `target`. 1 when written.
int32_t ExtractMp4CoverArt(const std::string& audioPath, const std::string& target);
// ID3v2 extraction alone: the first picture frame into `targetStem` + "." + its extension. 1 when
// written, `artPath` then holding the file's path.
int32_t ExtractId3CoverArt(const std::string& audioPath, const std::string& targetStem, std::string& artPath);

// The largest image file loaded or embedded.
inline constexpr uintmax_t kMaxArtImageBytes = uintmax_t{64} << 20;

// Puts the image (.png, .gif, .jpg or .jpeg, at most kMaxArtImageBytes) into the MP3's first picture
// frame (type 0). The file (a link's target) is written whole to a temporary file beside it that then
// replaces it; a tag that would outgrow the 28-bit size of its header is refused, and on any failure
// the MP3 stays as it was. Returns 1 when the art was embedded, else 0.
int32_t EmbedCoverArtInMp3(const std::string& mp3Path, const std::string& imagePath);

// The per-user art folder: Gen_AppDataDir + "/art", created when built. Without Gen_AppDataDir no
// folder is made and Folder stays empty.
class AlbumArtCache {
 public:
  AlbumArtCache();
  bool Ready() const { return !Folder.empty(); }
  std::string Folder;
  std::string Spare;
};
