/*
 * Fills a record from an MP3 file in a fixed order: the leading tag, then the ID3v1 tag at the
 * end, then the audio between them. The sizes of both tags are carried along to bound the audio
 * scan.
 */
#include "explorer/tags/mp3_reader.h"

#include <algorithm>
#include <optional>

#include "explorer/tags/id3lib_reader.h"
#include "explorer/tags/id3v2_tag.h"
#include "explorer/tags/mpeg_stream.h"
#include "explorer/tags/taglib_reader.h"

namespace {

std::optional<Id3Fields> ReadLeadingTag(const AudioFile& file, const Id3v2Header& header) {
  if (header.Major == 2 || header.Major == 3) {
    std::optional<std::vector<uint8_t>> tag = RebuildTagForId3lib(file, header);
    return tag ? ReadId3libTag(*tag) : std::nullopt;
  }
  if (header.Major == 4) {
    std::optional<std::vector<uint8_t>> tag = ReadId3v2Bytes(file, header, kMaxWholeTagBytes);
    return tag ? ReadTagLibId3v2(*tag) : std::nullopt;
  }
  return std::nullopt;  // a version no library reads; its size is still skipped
}

}  // namespace

int ReadMp3Info(const AudioFile& file, _AUDIODATA& record) {
  try {
    const int64_t size = file.Size();
    const std::optional<Id3v2Header> header = ReadId3v2Header(file);
    // A tag that claims more than the file holds is cut, so the audio size below cannot go
    // negative.
    const int64_t leading = header ? std::min(header->TagSize, size) : 0;
    std::optional<Id3Fields> v2;
    if (header) v2 = ReadLeadingTag(file, *header);
    // This has to run before the ID3v1 step, which would take old texts in the record for filled
    // ones.
    ApplyId3Fields(v2 ? *v2 : Id3Fields{}, record, false);  // absent frames empty their fields

    int64_t trailing = 0;
    if (size - leading >= static_cast<int64_t>(kId3v1Size)) {
      const std::vector<uint8_t> last = file.Read(size - static_cast<int64_t>(kId3v1Size), kId3v1Size);
      if (HasPatternAt(last, 0, "TAG")) {
        // Set even when the tag's texts are not needed, because its 128 bytes are not audio either
        // way.
        trailing = kId3v1Size;
        if (!v2 || record.Artist.empty() || record.Album.empty() || record.Title.empty()) {
          if (std::optional<Id3Fields> v1 = ReadId3v1Tag(last)) ApplyId3Fields(*v1, record, true);
        }
      }
    }
    return ScanMpegStream(file, leading, size - leading - trailing, record);
  } catch (...) {
    return 0;  // the libraries' exceptions end the reader
  }
}

int ReadMp3Info(const std::string& path, _AUDIODATA& record) {
  AudioFile file;
  return file.Open(path) ? ReadMp3Info(file, record) : 0;
}
