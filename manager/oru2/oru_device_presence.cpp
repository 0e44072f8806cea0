// KernelDeviceOruSDK2: the duplicate check, which keeps a track the player holds off it again.
#include <algorithm>

#include "manager/oru2/oru_device.h"
#include "orulib/channels/slatedb/slate_model.h"

namespace {

// What besides the texts the player keeps of a track, 0 where it keeps nothing.
struct TrackMarks {
  int32_t number;
  uint32_t duration_ms;
  uint32_t length;
};

TrackMarks MarksOf(const oru::OruSimpleFileInfo& kept) { return {kept.track_number, kept.duration, kept.length}; }

// Whether two marks agree: always where one of them is not kept.
template <class T, class Agree>
bool AgreeWhereKept(T a, T b, Agree agree) {
  return a == 0 || b == 0 || agree(a, b);
}

// One track only when every mark both keep agrees: the number, the duration within a second and the size.
bool SameTrack(const TrackMarks& a, const TrackMarks& b) {
  const auto equal = [](auto x, auto y) { return x == y; };
  const auto within_a_second = [](uint32_t x, uint32_t y) { return (x > y ? x - y : y - x) < 1000; };
  return AgreeWhereKept(a.number, b.number, equal) && AgreeWhereKept(a.duration_ms, b.duration_ms, within_a_second) &&
         AgreeWhereKept(a.length, b.length, equal);
}

}  // namespace

std::string KernelDeviceOruSDK2::PresenceKey(const std::string& artist, const std::string& album,
                                             const std::string& title) {
  // Records without any text cannot be told apart: such a key names no track.
  const auto blank = [](const std::string& field) { return field.find_first_not_of(" \t") == std::string::npos; };
  if (blank(artist) && blank(album) && blank(title)) return {};
  // Fields end at a line feed, so that no two sets of fields make one key.
  return artist + "\n" + album + "\n" + title + "\n";
}

std::string KernelDeviceOruSDK2::KeptKey(const oru::OruSimpleFileInfo& kept) const {
  // The catalogue players keep one spelling for the texts their indexes tell apart no further (case, and
  // what is not a letter or a digit): they are compared as the indexes compare them.
  const std::string key = PresenceKey(kept.artist, kept.source, kept.title);
  if (key.empty() || (product_id_ != 0x5220 && product_id_ != 0x5221)) return key;
  return PresenceKey(oru::SlateTextKey(kept.artist), oru::SlateTextKey(kept.source), oru::SlateTextKey(kept.title));
}

void KernelDeviceOruSDK2::ForgetPresenceKeys(uint32_t fid) {
  std::erase_if(present_keys_, [fid](const auto& entry) { return entry.second.fid == fid; });
}

void KernelDeviceOruSDK2::RememberPresence(const oru::OruSimpleFileInfo& kept, uint32_t fid) {
  const std::string key = KeptKey(kept);
  const TrackMarks marks = MarksOf(kept);
  if (!key.empty()) present_keys_.emplace(key, PresentTrack{marks.number, marks.duration_ms, marks.length, fid});
}

bool KernelDeviceOruSDK2::HoldsTrack(const oru::OruSimpleFileInfo& kept) const {
  const auto [first, last] = present_keys_.equal_range(KeptKey(kept));
  const TrackMarks marks = MarksOf(kept);
  return std::any_of(first, last, [&marks](const auto& entry) {
    return SameTrack(marks, {entry.second.number, entry.second.duration_ms, entry.second.length});
  });
}

void KernelDeviceOruSDK2::SettleUploadPresence(uint32_t fid, const oru::OruSimpleFileInfo& kept) {
  if (upload_key_.empty()) return;
  const auto [first, last] = present_keys_.equal_range(upload_key_);
  const auto pending = std::find_if(first, last, [](const auto& entry) { return entry.second.fid == 0; });
  if (pending == last) return;  // a reconnect read the player again meanwhile
  present_keys_.erase(pending);
  if (fid != 0) RememberPresence(kept, fid);
}
