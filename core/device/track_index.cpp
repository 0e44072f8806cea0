/*
 * Walks the device's tracks once and answers artist, album, genre and track-filter queries from
 * memory. The pass gives each distinct id a place, its position in LibraryIds and LibraryKeys; the
 * text maps hold places, not ids. The First calls for names and filtered tracks rebuild this index
 * when LibraryIndexStale is set, then hand out the first element and set a cursor; the Next calls
 * only step that cursor, so a First call must come before them. The track-key lookup keeps a
 * separate table, filled by its own pass while it is empty.
 */
#include "core/device/track_index.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cryptopp/sha.h>

#include "core/device/id_ordering.h"
#include "core/device/kernel_device.h"
#include "core/util/utf8.h"

namespace {

// Length of the key white space that starts at `pos` (0 when there is none).
std::size_t KeySpaceAt(std::string_view text, std::size_t pos) {
  // `pos` must lie inside the text. Near the end substr gives fewer than three bytes, so a cut-off
  // U+3000 compares unequal and counts as text.
  const char c = text[pos];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  if (text.substr(pos, 3) == "\xE3\x80\x80") return 3;  // U+3000
  return 0;
}

// Length of the key white space that ends at `end` (0 when there is none).
std::size_t KeySpaceBefore(std::string_view text, std::size_t end) {
  if (end >= 1 && KeySpaceAt(text, end - 1) == 1) return 1;
  if (end >= 3 && text.substr(end - 3, 3) == "\xE3\x80\x80") return 3;
  return 0;
}

// Building a std::string or std::string_view from a null pointer is undefined, so null becomes the
// empty text first.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Writes element `cursor` of `list` to `out` and steps the cursor: 1, or 0 past the end.
int32_t NextName(const CSortableStringArray& list, int32_t& cursor, FixedText& out) {
  // At the end the cursor stays at the list's size, so further calls keep answering 0.
  if (cursor < 0 || static_cast<std::size_t>(cursor) >= list.size()) return 0;
  out.Assign(list[static_cast<std::size_t>(cursor)]);
  ++cursor;
  return 1;
}

// Writes element 0 of `list` and sets the cursor to 1: the list's count, or 0 for an empty list.
int32_t FirstName(const CSortableStringArray& list, int32_t& cursor, FixedText& out) {
  cursor = 0;
  if (list.empty()) return 0;
  out.Assign(list[0]);
  cursor = 1;
  return static_cast<int32_t>(list.size());
}

// The names of a text set, sorted case-blind (CompareIndexNames).
void FillSorted(CSortableStringArray& list, const TextSet& names) {
  list.assign(names.begin(), names.end());
  list.Sort(CompareIndexNames);
}

}  // namespace

std::string TrimTrackKeyText(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const std::size_t n = KeySpaceAt(text.substr(0, end), begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    // The view starts at `begin`, so the backward scan cannot reach into the part already trimmed.
    // For tab, blank, "A", blank, U+3000 (7 bytes) `begin` stops at 2 and `end` goes 7, 4, 3,
    // which leaves "A".
    const std::size_t n = KeySpaceBefore(text.substr(begin, end - begin), end - begin);
    if (n == 0) break;
    end -= n;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string MakeTrackKeyText(std::string_view artist, std::string_view album, std::string_view title) {
  // Each text is trimmed before joining: a blank at a join would sit inside the joined text, where
  // trimming the whole would miss it.
  std::string joined = utf8::ToLower(TrimTrackKeyText(artist));
  joined.append(utf8::ToLower(TrimTrackKeyText(album)));
  joined.append(utf8::ToLower(TrimTrackKeyText(title)));
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(joined.data()), joined.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex(2 * sizeof digest, '0');
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    // High half first: the byte 0x3F gives '3' and then 'F'.
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}

int CompareIndexNames(std::string_view a, std::string_view b) {
  const int blind = CompareStringsNoCase(a, b);
  // The operands are swapped on purpose. For "abc" and "ABC" the blind comparison gives 0, and
  // "ABC".compare("abc") is negative, so "abc" sorts first. Bytes compare as unsigned, which for
  // UTF-8 is code point order. The result is 0 only for identical texts.
  return blind != 0 ? blind : b.compare(a);
}

std::string KernelDevice::MakeTrackKey(const char* artist, const char* album, const char* title) {
  return MakeTrackKeyText(TextOrEmpty(artist), TextOrEmpty(album), TextOrEmpty(title));
}

// ---- Library index ------------------------------------------------------------------------------

void KernelDevice::ClearLibraryIndex() {
  Artists.clear();
  Albums.clear();
  Genres.clear();
  ArtistTracks.clear();
  AlbumTracks.clear();
  GenreTracks.clear();
  ArtistAlbumSets.clear();
  LibraryIds.clear();
  // clear() alone keeps a vector's capacity; this asks for the memory back. MatchingTracks is left
  // alone: it holds copies of ids, not places, so NextTrackMatching can go on after a rebuild.
  LibraryIds.shrink_to_fit();
  LibraryKeys.clear();
  LibraryKeys.shrink_to_fit();
}

void KernelDevice::RebuildLibraryIndex() {
  ClearLibraryIndex();
  TextSet artists, albums, genres;
  // The places of the ids seen so far by their number (ids of one number are told apart in LibraryIds).
  std::unordered_multimap<uint64_t, uint32_t> seen;
  KernelId id;
  const int32_t count = FirstTrack(id);
  if (count > 0) {
    // The device's count is only a hint, capped at 1,048,576 entries so that a huge answer does
    // not reserve memory to match. The containers still grow past it.
    const auto hint = static_cast<std::size_t>(std::min(count, 1 << 20));
    LibraryIds.reserve(hint);
    LibraryKeys.reserve(hint);
    seen.reserve(hint);
  }
  // `more` starts as the count but serves only as a non-zero flag: NextTrack answering 0 ends the
  // loop, not the number of tracks announced.
  for (int32_t more = count; more != 0; more = NextTrack(id)) {
    // The first sight of an id gives its place in the enumeration.
    const auto [begin, end] = seen.equal_range(id.Number());
    // Number() may be the same for different ids, so the full ids are compared. A repeated id is
    // skipped, and `continue` still runs NextTrack.
    if (std::any_of(begin, end, [&](const auto& place) { return LibraryIds[place.second] == id; })) continue;
    const auto place = static_cast<uint32_t>(LibraryIds.size());
    seen.emplace(id.Number(), place);
    LibraryIds.push_back(id);
    // A device whose tracks have no keys: their places, which ascend as keys do.
    const uint64_t key = TellList(DeviceList::Tracks).Key;
    // Pushed together with the id, so one place indexes both vectors. Without a device key the
    // first track gets 1, the second 2; 0 is never stored.
    LibraryKeys.push_back(key != 0 ? key : place + 1);
    _AUDIODATA record;
    GetTrackInfo(id, record);
    const std::string artist = record.Artist.str();
    const std::string album = record.Album.str();
    const std::string genre = record.Genre.str();
    // An empty tag stays out of the sorted lists, but its track is still filed under the empty
    // text below.
    if (!artist.empty()) artists.Add(artist);
    if (!album.empty()) albums.Add(album);
    if (!genre.empty()) genres.Add(genre);
    // Places are handed out in rising order and each is filed once per map, so every list ascends.
    // FillMatchingTracks relies on this for the order of its matches.
    ArtistTracks[artist].push_back(place);
    AlbumTracks[album].push_back(place);
    GenreTracks[genre].push_back(place);
    ArtistAlbumSets[artist].Add(album);
  }
  LibraryIds.shrink_to_fit();
  LibraryKeys.shrink_to_fit();
  ++library_builds_;
  FillSorted(Artists, artists);
  FillSorted(Albums, albums);
  FillSorted(Genres, genres);
}

void KernelDevice::RefreshLibraryIndex() {
  if (LibraryIndexStale == 0) return;
  RebuildLibraryIndex();
  // Reset only after the rebuild: if a device request throws on the way, the flag stays set and
  // the next First call starts again from an empty index.
  LibraryIndexStale = 0;
}

int32_t KernelDevice::FirstArtist(FixedText& out) {
  RefreshLibraryIndex();
  return FirstName(Artists, ArtistCursor, out);
}

int32_t KernelDevice::NextArtist(FixedText& out) { return NextName(Artists, ArtistCursor, out); }

int32_t KernelDevice::FirstGenre(FixedText& out) {
  RefreshLibraryIndex();
  return FirstName(Genres, GenreCursor, out);
}

int32_t KernelDevice::NextGenre(FixedText& out) { return NextName(Genres, GenreCursor, out); }

int32_t KernelDevice::FirstAlbum(FixedText& out, const char* artistFilter) {
  RefreshLibraryIndex();
  AlbumCursor = 0;
  const char* artist = TextOrEmpty(artistFilter);
  if (artist[0] != 0) {
    // Checked before filling, so an unknown artist leaves the ArtistAlbums list as it was.
    if (ArtistAlbumSets.Find(artist) == nullptr) return 0;
    FillArtistAlbums(artist);
    CurrentAlbumList = &ArtistAlbums;
  } else {
    if (Albums.empty()) return 0;
    CurrentAlbumList = &Albums;
  }
  return FirstName(*CurrentAlbumList, AlbumCursor, out);
}

int32_t KernelDevice::NextAlbum(FixedText& out) {
  if (CurrentAlbumList == nullptr) return 0;
  return NextName(*CurrentAlbumList, AlbumCursor, out);
}

void KernelDevice::FillArtistAlbums(const std::string& artist) {
  const TextSet* albums = ArtistAlbumSets.Find(artist);
  if (albums != nullptr) {
    FillSorted(ArtistAlbums, *albums);
  } else {
    ArtistAlbums.clear();
  }
  album_artist_ = artist;
  // Notes which build of the index the list was made from, as the next rebuild raises
  // library_builds_.
  album_build_ = library_builds_;
}

bool KernelDevice::FillMatchingTracks(const std::string& artist, const std::string& album, const std::string& genre) {
  // The smallest list among the filters given.
  constexpr std::size_t kBound = 1000000;
  const std::vector<uint32_t>* candidate = nullptr;
  auto consider = [&candidate](const std::string& text, TextToPlacesMap& map) {
    if (text.empty()) return;
    const std::vector<uint32_t>* places = map.Find(text);
    if (places == nullptr) return;
    // Takes the shortest list, since each candidate costs a GetTrackInfo call. With 40 places for
    // the artist, 12 for the album and 900 for the genre, the album's 12 are read. On a tie the
    // earlier filter stays; a list of kBound places or more is not taken.
    if (places->size() < (candidate != nullptr ? candidate->size() : kBound)) candidate = places;
  };
  consider(artist, ArtistTracks);
  consider(album, AlbumTracks);
  consider(genre, GenreTracks);
  // No filter gave a usable list. If just one of several texts is unknown, another's list is still
  // scanned, and the checks below then turn its tracks away.
  if (candidate == nullptr) return false;

  MatchingTracks.clear();
  match_keys_.clear();
  MatchCursor = 0;
  // The places ascend: the matches come in track-enumeration order.
  for (const uint32_t place : *candidate) {
    const KernelId& id = LibraryIds[place];
    _AUDIODATA record;
    GetTrackInfo(id, record);
    // All given filters are checked against the record, as the candidate list stands for only one
    // of them.
    if (!artist.empty() && record.Artist.View() != artist) continue;
    if (!album.empty() && record.Album.View() != album) continue;
    if (!genre.empty() && record.Genre.View() != genre) continue;
    MatchingTracks.push_back(id);
    // Kept parallel to MatchingTracks: the same index gives a match and its key.
    match_keys_.push_back(LibraryKeys[place]);
  }
  match_texts_[0] = artist;
  match_texts_[1] = album;
  match_texts_[2] = genre;
  match_build_ = library_builds_;
  return true;
}

int32_t KernelDevice::FirstTrackMatching(KernelId& out, const char* artistText, const char* albumText,
                                         const char* genreText) {
  const std::string artist = TextOrEmpty(artistText);
  const std::string album = TextOrEmpty(albumText);
  const std::string genre = TextOrEmpty(genreText);
  // Without a filter the answer is 0, given before the refresh so that it costs no pass over the
  // device.
  if (artist.empty() && album.empty() && genre.empty()) return 0;
  RefreshLibraryIndex();
  if (!FillMatchingTracks(artist, album, genre) || MatchingTracks.empty()) return 0;
  out = MatchingTracks[0];
  // Element 0 has just been handed out, so NextTrackMatching goes on at 1.
  MatchCursor = 1;
  return static_cast<int32_t>(MatchingTracks.size());
}

int32_t KernelDevice::NextTrackMatching(KernelId& out) {
  if (MatchCursor < 0 || static_cast<std::size_t>(MatchCursor) >= MatchingTracks.size()) return 0;
  out = MatchingTracks[static_cast<std::size_t>(MatchCursor++)];
  return 1;
}

// ---- Track-key index ----------------------------------------------------------------------------

int32_t KernelDevice::FindTrackByKey(const char* key, KernelId& out) {
  // The first lookup pays for a full pass with one record read per track; later ones use the
  // table. It is filled here only while empty, so a device without tracks is asked again on each
  // call.
  if (TrackKeys.empty()) {
    KernelId id;
    const int32_t count = FirstTrack(id);
    if (count > 0) TrackKeys.reserve(static_cast<std::size_t>(std::min(count, 1 << 20)));  // a hint
    for (int32_t more = count; more != 0; more = NextTrack(id)) {
      _AUDIODATA record;
      GetTrackInfo(id, record);
      // A later track with the same key replaces the earlier one.
      TrackKeys.Set(MakeTrackKey(record.Artist.c_str(), record.Album.c_str(), record.Title.c_str()), id);
    }
  }
  if (TrackKeys.Find(TextOrEmpty(key), out)) return 1;
  // Find leaves `out` untouched on a miss, so it is cleared here to keep an old id from passing
  // for a result.
  out.Clear();
  return 0;
}
