/*
 * Saves a record's fields into the tags of an MP3 file through TagLib. WriteMp3Tag picks the tags
 * to touch, has SetFields and SetPlainComment change them in memory, and writes to disk in one
 * final save.
 */
#include "explorer/tags/mp3_writer.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <algorithm>

namespace {

TagLib::String Utf8(const FixedText& text) { return TagLib::String(text.str(), TagLib::String::UTF8); }

// Without the clamp, -1 would become 4294967295.
unsigned int Unsigned(int32_t number) { return static_cast<unsigned int>(std::max(number, 0)); }

// Replaces the text of the comment without description, or removes it for an empty text; comments
// with a description (other programs' data) stay.
void SetPlainComment(TagLib::ID3v2::Tag& tag, const TagLib::String& text) {
  for (TagLib::ID3v2::Frame* frame : tag.frameList("COMM")) {
    auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
    if (comment == nullptr || !comment->description().isEmpty()) continue;
    if (text.isEmpty()) {
      tag.removeFrame(comment);
    } else {
      comment->setText(text);
    }
    // Only the first match is changed, and leaving at once matters after a removal, which alters
    // the list being walked.
    return;
  }
  if (text.isEmpty()) return;
  // The tag takes ownership in addFrame, so nothing is deleted here.
  auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::Latin1);
  comment->setLanguage("eng");
  comment->setText(text);
  tag.addFrame(comment);
}

// Leaves out the comment, which each kind of tag sets in its own way.
void SetFields(TagLib::Tag& tag, const _AUDIODATA& record) {
  tag.setArtist(Utf8(record.Artist));
  tag.setAlbum(Utf8(record.Album));
  tag.setTitle(Utf8(record.Title));
  tag.setTrack(Unsigned(record.TrackNumber));
  tag.setYear(Unsigned(record.Year));
  tag.setGenre(Utf8(record.Genre));
}

}  // namespace

int WriteMp3Tag(const _AUDIODATA& record, bool v1, bool v2) {
  try {
    TagLib::MPEG::File file(record.FileName.c_str(), false);
    if (!file.isValid()) return 0;
    int tags = TagLib::MPEG::File::NoTags;
    TagLib::ID3v2::Version version = TagLib::ID3v2::v3;
    if (v2 || file.hasID3v2Tag()) {
      TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
      // A tag just created in memory does not count as present in the file, so it stays at 2.3.
      if (file.hasID3v2Tag() && tag->header()->majorVersion() == 4) version = TagLib::ID3v2::v4;
      SetFields(*tag, record);
      SetPlainComment(*tag, Utf8(record.Comment));
      tags |= TagLib::MPEG::File::ID3v2;
    }
    if (v1) {
      TagLib::ID3v1::Tag* tag = file.ID3v1Tag(true);
      SetFields(*tag, record);
      tag->setComment(Utf8(record.Comment));
      tags |= TagLib::MPEG::File::ID3v1;
    }
    // StripNone keeps tags that were not selected, and DoNotDuplicate stops TagLib from copying
    // values between ID3v1 and ID3v2.
    return file.save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
