// Test helper: builds record database images from a readable description, written independently of the
// database code so that the two check each other.
//
//   ImageBuilder b;
//   b.Field("fid", kDbInt32, kDbIndexed).Field("title", kDbText);
//   b.Row({7, "Song"}).Row({9, "Other"}).Deleted({1}).Cached(12, {12, "New"});
//   Image image = b.Build();
//   image.Put32("pool_count", 99);      // patch a marked word to make a broken image
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orulib/base/text.h"
#include "orulib/memorydb/database.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/msc/buffer_stream.h"

namespace oru::testing {

// An integer for integer fields, bytes for text and binary fields.
using Value = std::variant<int64_t, std::string>;

inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline int64_t IntOf(const Value& v) { return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0; }
inline std::string TextOf(const Value& v) {
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
}

// The record image of `values` under `types`.
inline std::vector<uint8_t> RecordImage(const std::vector<uint32_t>& types, const std::vector<Value>& values) {
  std::vector<uint8_t> out;
  auto pad = [&] {
    while (out.size() % 4) out.push_back(0);
  };
  for (size_t k = 0; k < types.size(); ++k) {
    const Value& v = values[k];
    switch (types[k]) {
      case kDbInt32: pad(); Put32(out, static_cast<uint32_t>(IntOf(v))); break;
      case kDbText: {
        const std::string t = TextOf(v);
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
        break;
      }
      case kDbBinary: {
        const std::string t = TextOf(v);
        pad();
        Put32(out, static_cast<uint32_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
        break;
      }
      case kDbUInt8: out.push_back(static_cast<uint8_t>(IntOf(v))); break;
      case kDbInt16:
        out.push_back(static_cast<uint8_t>(IntOf(v)));
        out.push_back(static_cast<uint8_t>(IntOf(v) >> 8));
        break;
    }
  }
  return out;
}

struct Image {
  std::vector<uint8_t> bytes;
  std::map<std::string, size_t> at;  // byte offset of each marked word

  void Put32(const std::string& mark, uint32_t v, size_t extra = 0) {
    const size_t p = at.at(mark) + extra;
    for (int i = 0; i < 4; ++i) bytes[p + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint32_t Get32(const std::string& mark, size_t extra = 0) const {
    const size_t p = at.at(mark) + extra;
    return uint32_t{bytes[p]} | uint32_t{bytes[p + 1]} << 8 | uint32_t{bytes[p + 2]} << 16 |
           uint32_t{bytes[p + 3]} << 24;
  }
  // The bytes with both stamps zeroed, for comparing images written at different times.
  std::vector<uint8_t> WithoutStamps() const {
    std::vector<uint8_t> copy = bytes;
    std::fill_n(copy.begin() + static_cast<long>(at.at("stamp")), 4, 0);
    std::fill_n(copy.begin() + static_cast<long>(at.at("trailing_stamp")), 4, 0);
    return copy;
  }
  RefPtr<BufferStream> Stream() const {
    auto s = MakeRef<BufferStream>();
    uint32_t n = 0;
    s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
    s->Seek(0);
    return s;
  }
};

// Reads a saved stream back and marks its words by walking it (the image must be well formed).
inline Image ImageFromStream(BufferStream& s) {
  Image image;
  uint32_t length = 0;
  s.Length(&length);
  image.bytes.resize(length);
  s.Seek(0);
  uint32_t n = 0;
  if (length) s.Read(image.bytes.data(), length, &n);
  image.at["stamp"] = 4;
  image.at["trailing_stamp"] = length - 4;
  return image;
}

class ImageBuilder {
 public:
  ImageBuilder& Format(uint32_t format) { format_ = format; return *this; }
  ImageBuilder& Schema(uint32_t number, uint32_t version) { number_ = number; version_ = version; return *this; }
  ImageBuilder& Stamps(uint32_t leading, uint32_t trailing) { stamp_ = leading; trailing_ = trailing; return *this; }
  ImageBuilder& Field(std::string name, uint32_t type, uint32_t flags = 0) {
    names_.push_back(std::move(name));
    types_.push_back(type);
    flags_.push_back(flags);
    return *this;
  }
  // Replaces the names text (field names each followed by one space by default).
  ImageBuilder& NamesText(std::string text) { names_text_ = std::move(text); return *this; }
  // One pool record: a value per field.
  ImageBuilder& Row(std::vector<Value> values) { rows_.push_back(std::move(values)); return *this; }
  // One cache record, its image made from values, or given as raw bytes.
  ImageBuilder& Cached(int32_t r, std::vector<Value> values) {
    cache_.push_back({r, RecordImage(types_, values)});
    return *this;
  }
  ImageBuilder& CachedRaw(int32_t r, std::vector<uint8_t> image) { cache_.push_back({r, std::move(image)}); return *this; }
  // Pool records to mark deleted ((P + 7) / 8 bitmap bytes).
  ImageBuilder& Deleted(std::vector<int32_t> records) { deleted_ = std::move(records); return *this; }
  // A bitmap of any length, as given.
  ImageBuilder& Bitmap(std::vector<uint8_t> raw) { bitmap_ = std::move(raw); return *this; }
  ImageBuilder& Next(uint32_t next) { next_ = next; return *this; }
  // Text pools in insertion order instead of sorted by CompareCollated.
  ImageBuilder& UnsortedTexts() { sorted_ = false; return *this; }

  Image Build() const {
    Image image;
    std::vector<uint8_t>& out = image.bytes;
    auto mark = [&](const std::string& name) { image.at[name] = out.size(); };
    mark("format");
    Put32(out, format_);
    mark("stamp");
    Put32(out, stamp_);
    mark("schema_number");
    Put32(out, number_);
    mark("schema_version");
    Put32(out, version_);
    mark("field_count");
    Put32(out, static_cast<uint32_t>(types_.size()));
    for (size_t k = 0; k < types_.size(); ++k) {
      mark("field_type." + std::to_string(k));
      Put32(out, types_[k]);
      Put32(out, flags_[k]);
    }
    std::string names;
    if (names_text_) {
      names = *names_text_;
    } else {
      for (const std::string& n : names_) names += n + " ";
    }
    mark("names_length");
    Put32(out, static_cast<uint32_t>(names.size()));
    out.insert(out.end(), names.begin(), names.end());
    mark("cache_count");
    Put32(out, static_cast<uint32_t>(cache_.size()));
    uint32_t next = static_cast<uint32_t>(rows_.size());
    for (size_t i = 0; i < cache_.size(); ++i) {
      mark("cache." + std::to_string(i));
      Put32(out, static_cast<uint32_t>(cache_[i].first));
      mark("cache_length." + std::to_string(i));
      Put32(out, static_cast<uint32_t>(cache_[i].second.size()));
      out.insert(out.end(), cache_[i].second.begin(), cache_[i].second.end());
      next = std::max<uint32_t>(next, static_cast<uint32_t>(cache_[i].first) + 1);
    }
    mark("next");
    Put32(out, next_.value_or(next));
    const auto count = static_cast<uint32_t>(rows_.size());
    mark("pool_count");
    Put32(out, count);
    if (count > 0) {
      for (size_t k = 0; k < types_.size(); ++k) {
        const std::string key = std::to_string(k);
        mark("column." + key);
        switch (types_[k]) {
          case kDbInt32:
            for (const auto& row : rows_) Put32(out, static_cast<uint32_t>(IntOf(row[k])));
            break;
          case kDbUInt8:
            for (const auto& row : rows_) out.push_back(static_cast<uint8_t>(IntOf(row[k])));
            break;
          case kDbInt16:
            for (const auto& row : rows_) {
              out.push_back(static_cast<uint8_t>(IntOf(row[k])));
              out.push_back(static_cast<uint8_t>(IntOf(row[k]) >> 8));
            }
            break;
          case kDbText: {
            std::vector<std::string> texts;
            for (const auto& row : rows_) {
              if (std::find(texts.begin(), texts.end(), TextOf(row[k])) == texts.end()) texts.push_back(TextOf(row[k]));
            }
            if (sorted_) {
              std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
                return CompareCollated(a.c_str(), b.c_str()) < 0;
              });
            }
            std::string pool;
            std::map<std::string, uint32_t> offset;
            for (const std::string& t : texts) {
              offset[t] = static_cast<uint32_t>(pool.size());
              pool += t;
              pool += '\0';
            }
            Put32(out, static_cast<uint32_t>(pool.size()));
            mark("text_offsets." + key);
            for (const auto& row : rows_) Put32(out, offset[TextOf(row[k])]);
            mark("text_bytes." + key);
            out.insert(out.end(), pool.begin(), pool.end());
            break;
          }
          case kDbBinary: {
            uint32_t running = 0;
            mark("binary_offsets." + key);
            for (const auto& row : rows_) {
              Put32(out, running);
              running += static_cast<uint32_t>(TextOf(row[k]).size());
            }
            Put32(out, running);
            for (const auto& row : rows_) {
              const std::string t = TextOf(row[k]);
              out.insert(out.end(), t.begin(), t.end());
            }
            break;
          }
        }
      }
    }
    std::vector<uint8_t> bitmap;
    if (bitmap_) {
      bitmap = *bitmap_;
    } else if (!deleted_.empty()) {
      bitmap.assign((count + 7) / 8, 0);
      for (int32_t r : deleted_) bitmap[static_cast<size_t>(r) / 8] |= static_cast<uint8_t>(1u << (r % 8));
    }
    mark("bitmap_length");
    Put32(out, static_cast<uint32_t>(bitmap.size()));
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    mark("trailing_stamp");
    Put32(out, trailing_.value_or(stamp_));
    return image;
  }

 private:
  uint32_t format_ = 2;
  uint32_t stamp_ = 0x5F000000;
  std::optional<uint32_t> trailing_;
  uint32_t number_ = 8;
  uint32_t version_ = 3;
  std::vector<std::string> names_;
  std::vector<uint32_t> types_;
  std::vector<uint32_t> flags_;
  std::optional<std::string> names_text_;
  std::vector<std::vector<Value>> rows_;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> cache_;
  std::vector<int32_t> deleted_;
  std::optional<std::vector<uint8_t>> bitmap_;
  std::optional<uint32_t> next_;
  bool sorted_ = true;
};

// A player-like schema: fid (indexed), title, artist, album, blob, rating (uint8), year (int16).
inline ImageBuilder PlayerSchema() {
  ImageBuilder b;
  b.Field("fid", kDbInt32, kDbIndexed)
      .Field("title", kDbText)
      .Field("artist", kDbText)
      .Field("album", kDbText)
      .Field("blob", kDbBinary)
      .Field("rating", kDbUInt8)
      .Field("year", kDbInt16, kDbIndexed);
  return b;
}

// A database loaded from the builder's image (empty when the load fails).
inline RefPtr<MemoryDB> LoadDb(const ImageBuilder& b, OruResult* result = nullptr) {
  auto db = MakeRef<MemoryDB>(8, 3);
  auto stream = b.Build().Stream();
  const OruResult r = db->Load(stream.get(), false);
  if (result) *result = r;
  return db;
}

// A player's schema-8/3 image, found by fuzzing, that has no field and announces 0x2C000000 pool records
// (next record number 0x80091400), followed by stray bytes.
inline std::vector<uint8_t> RecordsWithoutFieldsImage() {
  const uint8_t bytes[] = {
      0x02, 0, 0, 0, 0,    0,    0, 0,    0x08, 0,    0,    0, 0x03, 0, 0, 0, 0, 0, 0, 0,
      0,    0, 0, 0, 0,    0,    0, 0,    0,    0x14, 0x09, 0x80, 0,   0, 0, 0x2C, 0, 0, 0, 0,
      0,    0, 0, 0, 0,    0,    0, 0,    0,    0,    0,    0, 0,    0, 0, 0, 0x5F, 0, 0x5F};
  return {std::begin(bytes), std::end(bytes)};
}

// The values of one field over a whole record set walk.
inline std::vector<std::string> Walk(Recordset& rs, const char* field) {
  std::vector<std::string> out;
  for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) out.push_back(rs.GetString(field));
  return out;
}

}  // namespace oru::testing
