/*
 * Guesses missing track texts from a path and trims the texts of a record. TagsFromPath joins the
 * folders (if wanted) and the bare name into one string, cuts it at the separators and hands the
 * pieces out from the last backwards. A field that already holds text keeps it but still uses up
 * its piece, so later pieces do not shift.
 */
#include "explorer/tags/path_tags.h"

#include <string_view>
#include <vector>

#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/trim.h"
#include "explorer/tags/id3_fields.h"

namespace {

bool IsDigitsOnly(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

int TagsFromPath(const std::string& path, _AUDIODATA& record) {
  uint32_t useFolders = 0;
  ReadRegistryDword("ATM_UseFolders", useFolders);
  std::string delimiters = "-";
  ReadRegistryString("ATM_DelimiterList", delimiters);
  std::string defaultAlbum = "Single";
  ReadRegistryString("ATM_DefaultAlbum", defaultAlbum);

  const size_t slash = path.rfind('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  std::string text = useFolders != 0 && slash != std::string::npos ? path.substr(0, slash + 1) : std::string();
  text += name.substr(0, dot);

  std::string separators = "/\\";
  for (char c : delimiters) {
    if (kAsciiBlanks.find(c) == std::string_view::npos) separators += c;
  }
  std::vector<std::string> split;
  SplitTokens(text, separators, split);
  // The pieces are views into `split`, which must stay unchanged while they are used.
  std::vector<std::string_view> pieces;
  for (const std::string& piece : split) {
    if (!TrimText(piece).empty()) pieces.push_back(TrimText(piece));
  }

  const bool albumWasEmpty = record.Album.empty();
  FixedText* const counted[] = {&record.Title, &record.Album, &record.Artist};
  size_t taken = 0;
  bool albumFromPath = false;
  // With folders on and "-" as delimiter, "/Artist/Album/01-Song.mp3" gives Title "Song", track 1,
  // Album "Album" and Artist "Artist".
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
    if (IsDigitsOnly(*piece)) {
      if (record.TrackNumber == 0) record.TrackNumber = LeadingNumber(*piece);
      continue;
    }
    // Surplus texts are skipped without ending the loop, as a piece of digits further left can
    // still give the track number.
    if (taken == std::size(counted)) continue;
    FixedText& field = *counted[taken++];
    if (field.empty()) {
      field.Assign(*piece);
      albumFromPath = albumFromPath || &field == &record.Album;
    }
  }
  // For "Artist-Song.mp3" and an empty record the loop puts "Artist" into Album; here it moves to
  // Artist. An album the record already had is left alone.
  if (record.Artist.empty() && (albumFromPath || albumWasEmpty)) {
    record.Artist = record.Album;
    record.Album.Assign(defaultAlbum);
  }
  return 1;
}

void TrimTrackTextFields(_AUDIODATA& record) {
  for (FixedText* field : {&record.Title, &record.Album, &record.Artist, &record.Genre, &record.Comment}) {
    const std::string_view text = field->View();
    const std::string_view trimmed = TrimText(text);
    if (trimmed.size() != text.size()) field->Assign(std::string(trimmed));
  }
}
