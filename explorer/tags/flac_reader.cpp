/*
 * Reads a FLAC file's length, rates and comments through the FLAC library, loaded for each call.
 * ReadFlacInfo walks the file's metadata blocks and hands stream information and comment blocks to
 * the helpers, which write to the track record. The bit rate is worked out from record.Size, so
 * the caller must have set that before.
 */
#include "explorer/tags/flac_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "core/util/codec_libraries.h"
#include "explorer/tags/vorbis_comment_fields.h"

namespace {

// The longest comment entry taken, "NAME=" included.
constexpr size_t kMaxEntryBytes = 1023;

void ApplyStreamInfo(const FLAC__StreamMetadata_StreamInfo& info, _AUDIODATA& record) {
  // A sample rate of 0 is invalid in FLAC; such a file gets no length.
  const uint64_t seconds = info.sample_rate != 0 ? info.total_samples / info.sample_rate : 0;
  record.Length = static_cast<int32_t>(std::min<uint64_t>(seconds, INT32_MAX));
  const int64_t divisor = record.Length != 0 ? record.Length : 1;
  // An average over the whole file, metadata included: 30000000 bytes in 240 seconds give 1000
  // kbit/s. The product is made in 64 bits because it would overflow 32, and a length of 0 divides
  // by 1.
  record.Bitrate = static_cast<int32_t>(int64_t{std::max(record.Size, 0)} * 8 / divisor / 1000);
  record.SampleRate = static_cast<int32_t>(info.sample_rate);
}

std::optional<std::string> FindComment(const FlacLibrary& flac, const FLAC__StreamMetadata* block, const char* name) {
  const int index = flac.FLAC__metadata_object_vorbiscomment_find_entry_from(block, 0, name);
  // A negative index means that there is no such entry, which is told apart from an entry with an
  // empty value.
  if (index < 0 || static_cast<uint32_t>(index) >= block->data.vorbis_comment.num_comments) return std::nullopt;
  const FLAC__StreamMetadata_VorbisComment_Entry& entry = block->data.vorbis_comment.comments[index];
  const char* bytes = reinterpret_cast<const char*>(entry.entry);
  std::string text(bytes, bytes != nullptr ? std::min<size_t>(entry.length, kMaxEntryBytes) : 0);
  text.resize(::strnlen(text.c_str(), text.size()));
  const size_t equals = text.find('=');
  // "TITLE=Blue" gives "Blue". Only the first equals sign splits, so later ones stay in the value.
  return equals == std::string::npos ? std::string() : text.substr(equals + 1);
}

struct ChainDeleter {
  const FlacLibrary* flac;
  void operator()(FLAC__Metadata_Chain* chain) const { flac->FLAC__metadata_chain_delete(chain); }
};
struct IteratorDeleter {
  const FlacLibrary* flac;
  void operator()(FLAC__Metadata_Iterator* iterator) const { flac->FLAC__metadata_iterator_delete(iterator); }
};

}  // namespace

int ReadFlacInfo(const std::string& path, _AUDIODATA& record) {
  const std::unique_ptr<FlacLibrary> flac = LoadFlacLibrary();
  if (flac == nullptr) return 0;
  // The deleters call into the library, so it is declared first and destroyed last: iterator, then
  // chain, then library.
  std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter> chain(flac->FLAC__metadata_chain_new(), ChainDeleter{flac.get()});
  if (chain == nullptr || !flac->FLAC__metadata_chain_read(chain.get(), path.c_str())) return 0;
  std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter> iterator(flac->FLAC__metadata_iterator_new(),
                                                                     IteratorDeleter{flac.get()});
  if (iterator == nullptr) return 0;
  flac->FLAC__metadata_iterator_init(iterator.get(), chain.get());
  // The iterator already stands on the first block after its initialisation, so the block is
  // handled before moving on.
  do {
    const FLAC__StreamMetadata* block = flac->FLAC__metadata_iterator_get_block(iterator.get());
    if (block == nullptr) break;
    if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
      ApplyStreamInfo(block->data.stream_info, record);
    } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
      ApplyVorbisComments([&](const char* name) { return FindComment(*flac, block, name); }, record);
    }
  } while (flac->FLAC__metadata_iterator_next(iterator.get()));
  return 1;
}
