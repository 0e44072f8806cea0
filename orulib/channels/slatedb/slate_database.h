// SlateDatabase: the object through which the Slate channel works on a player's catalogue. It loads the
// image read from the player, lists the player's files from it, adds, changes and deletes file records,
// and hands out the rebuilt image to write back. Each object has its own image (two players never share
// one). An image refused as invalid leaves the object refused: it lists and changes nothing and Save
// fails, so nothing is written back until a valid image or none (a format) is loaded.
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/channels/slatedb/slate_image.h"
#include "orulib/channels/slatedb/slate_model.h"
#include "orulib/device/record.h"

namespace oru {

// Called once per listed file with the context, the argument and the file record (one reference for the
// call). The same record object may be refilled for the next file: a callback copies what it keeps.
using SlateEnumerateCallback = void (*)(void* context, void* argument, RefPtr<OruRecord> record);

class SlateDatabase {
 public:
  SlateDatabase();
  ~SlateDatabase();
  SlateDatabase(const SlateDatabase&) = delete;
  SlateDatabase& operator=(const SlateDatabase&) = delete;

  // Loads `image` (size bytes; the caller keeps it) or, with null, an empty catalogue; then rebuilds.
  OruResult Load(const uint8_t* image, uint32_t size);
  // The current image, owned by this object and valid until the next change or Close; a null pointer and
  // size 0 when there is none. ORU_E_FAIL when the loaded image was refused.
  OruResult Save(uint32_t* size, const uint8_t** image);
  OruResult AddFile(OruRecord* record);
  OruResult UpdateFile(OruRecord* record);
  // Deletes the records one by one; the first FID without a record fails at once (the ones before it stay
  // deleted in the model and the image is not rebuilt).
  OruResult DeleteFiles(const uint32_t* fids, uint32_t count);
  // Tunes in title order, then playlists and other files in name order.
  OruResult Enumerate(SlateEnumerateCallback callback, void* context, void* argument);
  OruResult Close();

  // Whether the catalogue holds a record of exactly this FID.
  bool HasFile(uint32_t fid) const { return !refused_ && model_ && model_->HasRecord(fid); }
  bool refused() const { return refused_; }
  const SlateImage& image() const { return current_; }

 private:
  OruResult StoreRecord(OruRecord* record, bool adding);
  OruResult Rebuild();
  OruResult EnumerateTunes(SlateEnumerateCallback callback, void* context, void* argument);
  OruResult EnumerateOthers(SlateEnumerateCallback callback, void* context, void* argument);

  std::unique_ptr<SlateDatabaseModel> model_;
  SlateImage current_;
  bool refused_ = false;
};

// Field 13 of a tune: the type code of a codec name (compared ignoring case) and a protection scheme.
uint32_t SlateTypeCode(const std::string& codec, const std::string& drm);
// The "type", "codec" and "drm" texts of a type code (empty texts for unknown codes).
void SlateTypeNames(uint32_t code, std::string* type, std::string* codec, std::string* drm);

}  // namespace oru
