/*
 * Maps Vorbis comments to track fields through one table, independent of the library that holds
 * them. ApplyVorbisComments walks the table, asks the caller's lookup for each name and leaves the
 * field alone when there is no value.
 */
#include "explorer/tags/vorbis_comment_fields.h"

#include "explorer/tags/id3_fields.h"

namespace {

enum class Target { kTitle, kAlbum, kTrack, kArtistAndComposer, kComposer, kArtist, kComment, kGenre, kYear };

struct Mapping {
  const char* name;
  Target target;
};

// The order settles conflicts: ARTIST also fills Composer, so COMPOSER must follow it to replace
// that copy. ARTIST "A" with COMPOSER "B" ends as Artist "A", Composer "B"; a PERFORMER would then
// replace the "A".
constexpr Mapping kMappings[] = {
    {"TITLE", Target::kTitle},     {"ALBUM", Target::kAlbum},
    {"TRACKNUMBER", Target::kTrack}, {"ARTIST", Target::kArtistAndComposer},
    {"COMPOSER", Target::kComposer}, {"PERFORMER", Target::kArtist},
    {"COMMENT", Target::kComment},   {"DESCRIPTION", Target::kComment},
    {"GENRE", Target::kGenre},       {"DATE", Target::kYear},
};

}  // namespace

void ApplyVorbisComments(const VorbisCommentLookup& lookup, _AUDIODATA& record) {
  for (const Mapping& mapping : kMappings) {
    const std::optional<std::string> value = lookup(mapping.name);
    // Only an absent comment is skipped; one that is present but empty still overwrites its field.
    if (!value) continue;
    switch (mapping.target) {
      case Target::kTitle: record.Title.Assign(*value); break;
      case Target::kAlbum: record.Album.Assign(*value); break;
      case Target::kTrack: record.TrackNumber = LeadingNumber(*value); break;
      case Target::kArtistAndComposer:
        record.Artist.Assign(*value);
        record.Composer.Assign(*value);
        break;
      case Target::kComposer: record.Composer.Assign(*value); break;
      case Target::kArtist: record.Artist.Assign(*value); break;
      case Target::kComment: record.Comment.Assign(*value); break;
      case Target::kGenre: record.Genre.Assign(*value); break;
      case Target::kYear: record.Year = LeadingNumber(*value); break;
    }
  }
}
