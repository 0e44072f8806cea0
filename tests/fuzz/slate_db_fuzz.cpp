// Fuzz target for the Slate catalogue parser: any input must parse or be refused without reading outside
// it, and whatever parses must rebuild to an image that parses back to the same image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orulib/channels/slatedb/slate_database.h"
#include "orulib/channels/slatedb/slate_model.h"
#include "orulib/base/log.h"

namespace {

void Lister(void* context, void*, oru::RefPtr<oru::OruRecord> record) {
  *static_cast<size_t*>(context) += record->GetString("title").size();
}

// Walk the raw input through the reading functions too (bounded steps: a damaged chain may loop).
void ReadRaw(const uint8_t* data, uint32_t size) {
  oru::SlateImage image;
  if (image.SetCurrent(data, size) != oru::kSlateOk) return;
  for (int index = 0; index < oru::kSlateIndexCount; ++index) {
    for (int mode = 0; mode < 3; ++mode) {
      oru::SlateIterator it;
      int steps = 0;
      for (int r = image.IterStart(&it, mode, index); r == oru::kSlateOk && steps < 64; r = image.IterNext(&it), ++steps) {
        oru::SlateValue v;
        uint32_t fid = 0;
        image.IterValue(it, &v);
        if (image.IterKey(it, &fid) == oru::kSlateOk) {
          for (int field = 0; field < 16; ++field) image.GetField(fid, field, &v);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  oru::SetDebugSinkHookForTesting([](const std::string&) {});  // refusals are expected here: keep quiet
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> input(data, data + size);  // exact size: any overread is caught
  const uint8_t* bytes = input.empty() ? nullptr : input.data();
  ReadRaw(bytes, static_cast<uint32_t>(size));

  oru::SlateDatabaseModel model;
  if (model.Parse(bytes, static_cast<uint32_t>(size)) != oru::kSlateModelOk) {
    if (bytes == nullptr) return 0;  // no image at all loads as an empty catalogue
    oru::SlateDatabase db;
    if (db.Load(bytes, static_cast<uint32_t>(size)) != oru::ORU_E_FAIL) abort();
    uint32_t saved = 0;
    const uint8_t* image = nullptr;
    if (db.Save(&saved, &image) != oru::ORU_E_FAIL || image != nullptr) abort();
    return 0;
  }
  const uint8_t* built = nullptr;
  uint32_t built_size = 0;
  if (model.Build(&built, &built_size) != oru::kSlateModelOk) return 0;  // past the 24-bit limits
  const std::vector<uint8_t> first(built, built + built_size);
  oru::SlateDatabaseModel again;
  if (again.Parse(first.data(), built_size) != oru::kSlateModelOk) abort();
  const uint8_t* rebuilt = nullptr;
  uint32_t rebuilt_size = 0;
  if (again.Build(&rebuilt, &rebuilt_size) != oru::kSlateModelOk) abort();
  if (std::vector<uint8_t>(rebuilt, rebuilt + rebuilt_size) != first) abort();

  oru::SlateDatabase db;
  if (db.Load(first.data(), built_size) != oru::ORU_S_OK) abort();
  size_t total = 0;
  if (db.Enumerate(&Lister, &total, nullptr) != oru::ORU_S_OK) abort();
  return 0;
}
