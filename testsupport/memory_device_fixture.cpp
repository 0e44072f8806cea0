// Loading the in-memory device from its JSON fixture.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/device/audio_type.h"
#include "core/requests/operation_table.h"
#include "testsupport/memory_device.h"

namespace {

using nlohmann::json;

// Being noreturn, it can end a function that returns a value, as in ParseTakingTracks.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("Memory device fixture: " + what); }

// A missing name gives the fallback, but a value of another type, null included, fails. In a value
// that is no object every name counts as missing, so callers check is_object first.
std::string Str(const json& object, const char* name, const std::string& fallback = std::string()) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_string()) Fail(std::string("\"") + name + "\" must be a text");
  return it->get<std::string>();
}

// Accepts true and false as 1 and 0. A number with a fraction part fails even when it is whole,
// such as 3.0.
int64_t Num(const json& object, const char* name, int64_t fallback = 0) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (!it->is_number_integer()) Fail(std::string("\"") + name + "\" must be an integer");
  return it->get<int64_t>();
}

int32_t Num32(const json& object, const char* name, int32_t fallback = 0) {
  return static_cast<int32_t>(Num(object, name, fallback));
}

// The result refers into `object` or to the shared empty array, so a missing list simply loops
// zero times. The object must outlive the reference.
const json& Array(const json& object, const char* name) {
  static const json empty = json::array();
  auto it = object.find(name);
  if (it == object.end()) return empty;
  if (!it->is_array()) Fail(std::string("\"") + name + "\" must be an array");
  return *it;
}

// An item's "content" text or the bytes of its "content_file"; none when neither is given.
std::optional<std::string> Content(const json& item) {
  // "content" wins over "content_file". An empty text is still content: the item then has zero
  // bytes, where an item with neither gets PatternContent on download.
  if (item.contains("content")) return Str(item, "content");
  if (!item.contains("content_file")) return std::nullopt;
  const std::string path = Str(item, "content_file");
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read the content file " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

uint64_t TrackNumber(const json& value) {
  if (!value.is_number_integer()) Fail("track ids must be integers");
  return value.get<uint64_t>();
}

// A track's "segment" when the track names none.
constexpr int32_t kSegmentNotGiven = INT32_MIN;

// A track of the fixture: its record, content and artwork, its "segment" (kSegmentNotGiven when none is
// given) and its "id" (empty when none is given) as they are written.
MemoryDevice::Track TrackFromJson(const json& t) {
  // Without this check a stray number in the list would become a track with every field at its
  // default, since all lookups in it would find nothing.
  if (!t.is_object()) Fail("tracks must be objects");
  MemoryDevice::Track track;
  _AUDIODATA& d = track.Data;
  d.FileName.Assign(Str(t, "file"));
  d.Artist.Assign(Str(t, "artist"));
  d.Album.Assign(Str(t, "album"));
  d.Title.Assign(Str(t, "title"));
  d.Genre.Assign(Str(t, "genre"));
  d.Comment.Assign(Str(t, "comment"));
  d.Composer.Assign(Str(t, "composer"));
  d.Grouping.Assign(Str(t, "grouping"));
  d.TrackNumber = Num32(t, "tracknum");
  d.TrackCount = Num32(t, "trackcount");
  d.Year = Num32(t, "year");
  d.Length = Num32(t, "length");
  d.Bitrate = Num32(t, "bitrate");
  d.SampleRate = Num32(t, "samplerate");
  std::optional<std::string> content = Content(t);
  // A given "size" wins over the content's length: content "abc" alone gives 3, and neither gives
  // 0. PatternContent makes this many bytes for a track without content.
  d.Size = Num32(t, "size", content ? static_cast<int32_t>(content->size()) : 0);
  // The type comes from the first of these that is there: "codec" as an extension ("mp3" is looked
  // up as ".mp3"), the bare number in "filetype", then the extension of the file name. With none
  // of them the field keeps its default.
  if (t.contains("codec")) {
    d.FileType = static_cast<uint8_t>(AudioTypeFromExtension("." + Str(t, "codec")));
  } else if (t.contains("filetype")) {
    d.FileType = static_cast<uint8_t>(Num32(t, "filetype"));
  } else if (!d.FileName.empty()) {
    d.FileType = static_cast<uint8_t>(AudioTypeFromPath(d.FileName.View()));
  }
  d.Locked = static_cast<uint8_t>(Num32(t, "locked"));
  d.Compilation = static_cast<uint8_t>(Num32(t, "compilation"));
  d.Rating = static_cast<uint8_t>(Num32(t, "rating"));
  d.PlayCount = Num32(t, "playcount");
  d.Bpm = static_cast<uint16_t>(Num32(t, "bpm"));
  d.DiscNumber = Num32(t, "discnumber");
  d.DiscCount = Num32(t, "disccount");
  d.DateAdded = Num32(t, "dateadded");
  d.DateModified = Num32(t, "datemodified");
  d.LastPlayed = Num32(t, "lastplayed");
  d.DeviceVolumeAdjust = Num32(t, "devicevolumeadjust");
  // Kept as written, because the number of segments is not known yet; LoadJson checks it and
  // replaces the marker.
  track.Segment = Num32(t, "segment", kSegmentNotGiven);
  if (t.contains("id")) track.Id = MemoryDevice::IdFromNumber(TrackNumber(t.at("id")));
  track.ArtworkPath = Str(t, "artwork");
  // Moved only now, as the size above still reads it.
  track.Content = std::move(content);
  return track;
}

// Parses the fixture; each element of the root's "tracks" goes to `track` as the parser finishes it and
// is left out of the document (with `keep_others` false, so is everything else), so that a big
// fixture's tracks are never held as a whole document.
json ParseTakingTracks(std::string_view text, bool keep_others, const std::function<void(const json&)>& track) {
  std::string root_key;
  const json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 holds the root's own keys. The "tracks" of a playlist is a key at depth 3, so it
    // neither changes root_key nor is taken for the track list.
    if (depth == 1 && event == json::parse_event_t::key) {
      root_key = parsed.get<std::string>();
      return keep_others || root_key == "tracks";
    }
    if (depth != 2 || root_key != "tracks") return true;
    // These events mark a finished element, whether object, plain value or array. Wrong kinds are
    // passed on too, so that TrackFromJson can refuse them instead of their being dropped unseen.
    if (event == json::parse_event_t::object_end || event == json::parse_event_t::value ||
        event == json::parse_event_t::array_end) {
      track(parsed);
      // False drops the element from the document, which frees it before the next one is parsed.
      return false;
    }
    return true;
  };
  try {
    // A Fail raised inside `track` passes through unchanged, as it is no json::exception; only the
    // parser's own errors get the "not valid JSON" text.
    return json::parse(text, callback);
  } catch (const json::exception& e) {
    Fail(std::string("not valid JSON: ") + e.what());
  }
}

}  // namespace

// ---- Fixture ------------------------------------------------------------------------------------

void MemoryDevice::LoadFile(const std::string& path) {
  // Opened at its end so that tellg gives the size. An empty file reads well here and then fails
  // in LoadJson as invalid JSON.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) Fail("cannot open " + path);
  // One copy of the text, read at its size (a big fixture's text is a good part of the peak).
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) Fail("cannot read " + path);
  LoadJson(text);
}

// The tracks are parsed and checked before Reset, so invalid JSON or a malformed track leaves the
// device as it was. A failure further down, such as an unknown track in a playlist, leaves it
// partly loaded. The order matters: segments come before the tracks that name them, and tracks
// before the playlists, relocations and queue that look them up.
void MemoryDevice::LoadJson(std::string_view text) {
  // The tracks are counted first, so that their list is made at its size once (growing it would hold
  // it up to three times over), then read as the parser finishes each.
  std::size_t count = 0;
  ParseTakingTracks(text, false, [&](const json&) { ++count; });
  std::vector<Track> loaded;
  loaded.reserve(count);
  const json root = ParseTakingTracks(text, true, [&](const json& t) { loaded.push_back(TrackFromJson(t)); });
  if (!root.is_object()) Fail("the fixture must be an object");
  // Has to run before the fields are read, since several of them use their own value after the
  // reset as the fallback.
  Reset();

  model_ = Str(root, "model", model_);
  hardware_version_ = Str(root, "hardware_version", hardware_version_);
  firmware_version_ = Str(root, "firmware_version", firmware_version_);
  driver_version_ = Str(root, "driver_version", driver_version_);
  device_id_ = Str(root, "device_id", device_id_);
  owner_ = Str(root, "owner");
  notice_ = Str(root, "notice");
  storage_path_ = Str(root, "storage_path");
  launcher_suffix_ = Str(root, "launcher_suffix");
  vorn_folder_ = Str(root, "vorn_folder");
  data_files_notice_ = Str(root, "data_files_notice");
  clock_ = Num32(root, "clock");
  // Tells a given clock of 0 from no clock at all.
  has_clock_ = root.contains("clock") ? 1 : 0;
  total_capacity_ = Num32(root, "total_capacity");
  total_free_ = Num32(root, "total_free");
  flag3170_ = Num32(root, "flag3170");
  volume_ = Num32(root, "volume", 50);
  open_ = Num(root, "open", 1) != 0;
  library_database_ = Num32(root, "library_database");
  reorganize_files_ = Num32(root, "reorganize_files");
  setup_wizard_ = Num32(root, "setup_wizard");
  verify_model_ = Num(root, "verify_model", 0) != 0;
  if (auto it = root.find("verify"); it != root.end()) {
    if (!it->is_object()) Fail("\"verify\" must be an object");
    // The presence of "verify" is enough, even as an empty object.
    wrong_model_ = true;
    expected_model_ = Str(*it, "expected");
    connected_model_ = Str(*it, "connected");
  }

  if (auto it = root.find("download"); it != root.end()) {
    if (!it->is_object()) Fail("\"download\" must be an object");
    DownloadPace pace;
    // Negative values become 0, which DownloadWorker takes as one block for the whole content, and
    // for the interval as no pause. A missing "stop_after" gives -1, which copies everything.
    pace.block = static_cast<size_t>(std::max<int64_t>(0, Num(*it, "block")));
    pace.interval = std::chrono::milliseconds(std::max<int64_t>(0, Num(*it, "interval_ms")));
    pace.stop_after = Num(*it, "stop_after", -1);
    pace.log = Str(*it, "log");
    SetDownloadPace(std::move(pace));
    const int64_t hold_at = Num(*it, "hold_at", -1);
    const std::string release = Str(*it, "release");
    // Both names are needed for a gate. With "hold_at" 32 and blocks of 16, the calls at 0 and 16
    // return at once and the call at 32 waits until the release file exists. The values are
    // captured by copy because the gate outlives this function.
    if (hold_at >= 0 && !release.empty()) {
      // A test releases the copies when it has seen one under way; a minute bounds a test that never does.
      SetDownloadGate([hold_at, release](const std::string&, int64_t written) {
        if (written < hold_at) return;
        // The minute is counted anew for each call of the gate, not once for the whole copy.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
  }

  if (auto it = root.find("capabilities"); it != root.end()) {
    if (!it->is_object()) Fail("\"capabilities\" must be an object");
    for (const auto& [name, value] : it->items()) {
      const KernelOperation* op = nullptr;
      // A name of digits alone is an operation's code, any other is looked up by name. all_of is
      // true for an empty text, so that is tested first to keep it away from stol.
      if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        op = FindKernelOperation(static_cast<int32_t>(std::stol(name)));
      } else {
        for (const KernelOperation& row : kKernelOperations)
          if (row.name == name) op = &row;
      }
      // An operation that exists but lacks the capability flag is refused just like an unknown
      // one.
      if (op == nullptr || (op->flags & kOpCapability) == 0) Fail("unknown capability \"" + name + "\"");
      if (!value.is_number_integer() && !value.is_boolean()) Fail("capability values must be integers");
      capabilities_[op->code] = value.is_boolean() ? (value.get<bool>() ? 1 : 0) : value.get<int32_t>();
    }
  }

  for (const json& s : Array(root, "segments")) {
    if (!s.is_object()) Fail("segments must be objects");
    Segment segment;
    segment.Id = NewId();
    segment.Name = Str(s, "name", "Memory");
    segment.Capacity = Num32(s, "capacity");
    segment.Free = Num32(s, "free");
    segments_.push_back(std::move(segment));
  }

  Array(root, "tracks");  // an array (its elements were taken as they were parsed)
  // Track ids first, so that automatic ids of the other objects never collide with them.
  uint64_t highest = 0;
  for (const Track& t : loaded)
    if (!t.Id.IsEmpty()) highest = std::max(highest, t.Id.Number());
  // With next_id_ at 5 and a highest track id of 900, numbering goes on from 901. The upper bound
  // keeps the cast and the increment within int32_t; ids from there on leave the numbering as it
  // is.
  if (highest >= static_cast<uint64_t>(next_id_) && highest < 0x7FFFFFF0u) {
    // Renumber the roots made by Reset above the fixture's track ids.
    nodes_.clear();
    next_id_ = static_cast<int32_t>(highest) + 1;
    data_root_ = IdFromNumber(NewRoot("Data"));
    notes_root_ = IdFromNumber(NewRoot("Notes"));
    contacts_root_ = IdFromNumber(NewRoot("Contacts"));
    // The segments took their ids from the old range, where a track's id may lie.
    for (Segment& segment : segments_) segment.Id = NewId();
  }

  std::unordered_set<uint64_t> ids;  // the fixture's track ids so far
  for (Track& t : loaded) {
    // Without segments every track gets -1, whatever it names. Otherwise a missing "segment" means
    // the first one, and a given one must exist: with two segments 0 and 1 pass, while 2 and -1
    // fail.
    if (segments_.empty()) {
      t.Segment = -1;
    } else if (t.Segment == kSegmentNotGiven) {
      t.Segment = 0;
    } else if (t.Segment < 0 || t.Segment >= static_cast<int32_t>(segments_.size())) {
      Fail("a track names a segment that does not exist");
    }
    // Only ids given in the fixture are compared; tracks without one are still empty here.
    if (!t.Id.IsEmpty() && !ids.insert(t.Id.Number()).second) Fail("two tracks have the id " + t.Id.NumberText());
    PlaceTrack(t);
    t.Key = NewListKey();
  }
  tracks_ = std::move(loaded);
  positions_whole_ = false;
  // The list was replaced as a whole, so the index must be dropped before FindTrack is used for
  // the playlists below.
  InvalidateTrackIndex();

  // A std::function, since the lambda has to call itself by name for the children. An item with
  // "children" is a folder, even when that list is empty.
  std::function<void(uint64_t, const json&)> add_data = [&](uint64_t parent, const json& items) {
    for (const json& item : items) {
      if (!item.is_object()) Fail("data items must be objects");
      const bool folder = item.contains("children");
      Node& node = AddNode(parent, Str(item, "name"), folder);
      node.Content = Content(item);
      node.Size = Num32(item, "size", node.Content ? static_cast<int32_t>(node.Content->size()) : 0);
      node.Date = Num32(item, "date");
      node.Attributes = Num32(item, "attributes");
      // All of the node's fields are set and its key copied before the recursion adds further
      // nodes, so `node` is not used after that.
      const uint64_t key = Key(node.Id);
      if (folder) add_data(key, Array(item, "children"));
    }
  };
  add_data(Key(data_root_), Array(root, "data"));

  std::function<void(uint64_t, const json&)> add_notes = [&](uint64_t parent, const json& items) {
    for (const json& item : items) {
      if (!item.is_object()) Fail("notes must be objects");
      const bool folder = item.contains("children");
      Node& node = AddNode(parent, Str(item, "name"), folder);
      node.Text = Str(item, "text");
      const uint64_t key = Key(node.Id);
      if (folder) add_notes(key, Array(item, "children"));
    }
  };
  add_notes(Key(notes_root_), Array(root, "notes"));

  std::function<void(uint64_t, const json&)> add_contacts = [&](uint64_t parent, const json& items) {
    for (const json& item : items) {
      if (!item.is_object()) Fail("contacts must be objects");
      const bool folder = item.contains("children");
      Node& node = AddNode(parent, Str(item, "name"), folder);
      if (auto f = item.find("fields"); f != item.end()) {
        if (!f->is_object()) Fail("contact \"fields\" must be an object");
        for (const auto& [index, value] : f->items()) {
          // The whole key is the field's number: "3x" or " 3" is no field.
          int n = -1;
          // from_chars skips no leading space and stops at the first character that is no digit,
          // hence the comparison with the end. "-1" does parse, and is refused by the range check
          // below.
          const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), n);
          if (error != std::errc() || end != index.data() + index.size()) n = -1;
          if (n < 0 || n >= ContactRecord::kFieldCount || !value.is_string()) Fail("bad contact field " + index);
          node.Contact.Fields[n].Assign(value.get<std::string>());
        }
      }
      const uint64_t key = Key(node.Id);
      if (folder) add_contacts(key, Array(item, "children"));
    }
  };
  add_contacts(Key(contacts_root_), Array(root, "contacts"));

  for (const json& p : Array(root, "playlists")) {
    if (!p.is_object()) Fail("playlists must be objects");
    Playlist playlist;
    playlist.Id = NewId();
    playlist.Name = Str(p, "name");
    for (const json& t : Array(p, "tracks")) {
      KernelId track = IdFromNumber(TrackNumber(t));
      // Checked against the loaded tracks. A track may stand in a playlist more than once, and the
      // order is kept.
      if (FindTrack(track) == nullptr) Fail("a playlist names the unknown track " + track.NumberText());
      playlist.Entries.push_back(track);
    }
    playlists_.push_back(std::move(playlist));
  }

  for (const json& t : Array(root, "relocate")) {
    const KernelId track = IdFromNumber(TrackNumber(t));
    if (FindTrack(track) == nullptr) Fail("\"relocate\" names the unknown track " + track.NumberText());
    relocate_.push_back(track.Id[0]);
  }
  for (const json& t : Array(root, "queue")) {
    KernelId track = IdFromNumber(TrackNumber(t));
    if (FindTrack(track) == nullptr) Fail("the queue names the unknown track " + track.NumberText());
    Queue.push_back(track);
  }
  QueuePosition = Num32(root, "queue_position");

  for (const json& f : Array(root, "fm_presets")) {
    // Stricter than Num: true and false are refused here.
    if (!f.is_number_integer()) Fail("FM presets must be integers");
    presets_.push_back(Preset{NewId(), f.get<int32_t>()});
  }
}

