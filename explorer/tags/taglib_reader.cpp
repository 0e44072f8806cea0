/*
 * Turns the bytes of an ID3v2 tag into Id3Fields by opening them in memory as an MPEG file and
 * looking frames up by ID. Where an ID occurs more than once, its first frame counts. Text frames
 * go through FirstText, the others are cast to their TagLib classes, and a missing frame or one of
 * another class leaves its field as it was.
 */
#include "explorer/tags/taglib_reader.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using TagLib::ID3v2::Frame;
using TagLib::ID3v2::FrameList;

// The frame still belongs to the tag, so the pointer is good only while the tag lives; null when
// there is no such frame.
const Frame* First(const TagLib::ID3v2::Tag& tag, const char* id) {
  const FrameList& frames = tag.frameList(id);
  return frames.isEmpty() ? nullptr : frames.front();
}

// The first text of a text frame, as UTF-8.
std::string FirstText(const TagLib::ID3v2::Tag& tag, const char* id) {
  // A cast of null gives null, so a missing frame and one that is no text frame both end as an
  // empty string.
  const auto* frame = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(First(tag, id));
  if (frame == nullptr) return {};
  const TagLib::StringList texts = frame->fieldList();
  return texts.isEmpty() ? std::string() : texts.front().to8Bit(true);
}

}  // namespace

std::optional<Id3Fields> ReadTagLibId3v2(const std::vector<uint8_t>& bytes) {
  TagLib::ByteVectorStream stream(
      TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size())));
  // The file reads through the stream without owning it, so the stream is declared first and
  // destroyed last. The false skips the audio properties, as the bytes are a tag without audio.
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  const TagLib::ID3v2::Tag* tag = file.isValid() ? file.ID3v2Tag(false) : nullptr;
  if (tag == nullptr) return std::nullopt;
  Id3Fields fields;
  fields.Artist = FirstText(*tag, "TPE1");
  if (fields.Artist.empty()) fields.Artist = FirstText(*tag, "TPE2");
  fields.Album = FirstText(*tag, "TALB");
  fields.Title = FirstText(*tag, "TIT2");
  fields.Composer = FirstText(*tag, "TCOM");
  fields.Genre = FirstText(*tag, "TCON");
  fields.Track = FirstText(*tag, "TRCK");
  fields.Year = FirstText(*tag, "TDRC");
  // TDRC is the recording time of ID3v2.4; TYER is the year frame of earlier versions.
  if (fields.Year.empty()) fields.Year = FirstText(*tag, "TYER");
  if (const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(First(*tag, "COMM"))) {
    fields.Comment = comment->text().to8Bit(true);
  }
  if (const auto* popm = dynamic_cast<const TagLib::ID3v2::PopularimeterFrame*>(First(*tag, "POPM"))) {
    fields.Rating = static_cast<uint32_t>(popm->rating()) & 0xFF;
    fields.PlayCount = popm->counter();
  }
  // Read after POPM, so a usable play counter replaces the count taken from there.
  if (const Frame* pcnt = First(*tag, "PCNT")) {
    // TagLib has no class of its own for the play counter: a big-endian number of 4 or more bytes.
    const auto* unknown = dynamic_cast<const TagLib::ID3v2::UnknownFrame*>(pcnt);
    const TagLib::ByteVector data = unknown != nullptr ? unknown->data() : TagLib::ByteVector();
    if (data.size() >= 4) {
      uint64_t count = 0;
      for (unsigned int i = 0; i < data.size(); ++i) {
        // Capping at every byte keeps the shift within 64 bits however long the frame is. 00 00 01
        // 2C gives 300; 01 00 00 00 00 would be 4294967296 and stays at 4294967295.
        count = std::min<uint64_t>((count << 8) | static_cast<uint8_t>(data[i]), UINT32_MAX);
      }
      fields.PlayCount = static_cast<uint32_t>(count);
    }
  }
  if (const auto* rva2 = dynamic_cast<const TagLib::ID3v2::RelativeVolumeFrame*>(First(*tag, "RVA2"))) {
    // Only the master channel is asked for: the channel list holds whatever type bytes the file has,
    // which need not be values of TagLib's channel enumeration.
    using Channel = TagLib::ID3v2::RelativeVolumeFrame;
    // The index is in steps of 1/512 dB, so 1024 stands for +2 dB.
    fields.VolumeAdjust = rva2->volumeAdjustmentIndex(Channel::MasterVolume);
  }
  return fields;
}
