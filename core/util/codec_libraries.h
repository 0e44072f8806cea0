// The FLAC, Ogg and Vorbis libraries, loaded at run time from the paths the shared settings name.
//
// The shared key holds one text value per library ("libFLAC.dll", "ogg.dll", "vorbis.dll"); the
// set-up tool writes the Debian sonames there. A missing value means the library is not available:
// there is no fallback. A loaded library comes with a table of its functions under their published
// names (`flac->FLAC__stream_decoder_new()`), all resolved at load time; the library stays loaded as
// long as the table lives. Any thread may load; a table is used by one thread at a time.
#pragma once

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <memory>
#include <string>

#include "core/util/auto_library.h"

// The names of the shared values, and what the set-up tool writes into them.
inline constexpr const char* kFlacLibraryValue = "libFLAC.dll";
inline constexpr const char* kOggLibraryValue = "ogg.dll";
inline constexpr const char* kVorbisLibraryValue = "vorbis.dll";
inline constexpr const char* kFlacLibraryFile = "libFLAC.so.12";
inline constexpr const char* kOggLibraryFile = "libogg.so.0";
inline constexpr const char* kVorbisLibraryFile = "libvorbis.so.0";

// Each list is the one place a library's functions are named: the tables and their loading are
// generated from it.
#define FERROW_FLAC_FUNCTIONS(X)                  \
  X(FLAC__stream_decoder_new)                     \
  X(FLAC__stream_decoder_delete)                  \
  X(FLAC__stream_decoder_init_file)               \
  X(FLAC__stream_decoder_finish)                  \
  X(FLAC__stream_decoder_process_single)          \
  X(FLAC__stream_decoder_get_decode_position)     \
  X(FLAC__stream_decoder_get_state)               \
  X(FLAC__stream_decoder_get_total_samples)       \
  X(FLAC__stream_decoder_get_channels)            \
  X(FLAC__stream_decoder_get_bits_per_sample)     \
  X(FLAC__stream_decoder_get_sample_rate)         \
  X(FLAC__metadata_chain_new)                     \
  X(FLAC__metadata_chain_delete)                  \
  X(FLAC__metadata_chain_read)                    \
  X(FLAC__metadata_iterator_new)                  \
  X(FLAC__metadata_iterator_delete)               \
  X(FLAC__metadata_iterator_init)                 \
  X(FLAC__metadata_iterator_get_block)            \
  X(FLAC__metadata_iterator_next)                 \
  X(FLAC__metadata_object_vorbiscomment_find_entry_from)

#define FERROW_OGG_FUNCTIONS(X) \
  X(ogg_sync_init)              \
  X(ogg_sync_clear)             \
  X(ogg_sync_reset)             \
  X(ogg_sync_buffer)            \
  X(ogg_sync_wrote)             \
  X(ogg_sync_pageout)           \
  X(ogg_stream_init)            \
  X(ogg_stream_clear)           \
  X(ogg_stream_reset_serialno)  \
  X(ogg_stream_pagein)          \
  X(ogg_stream_packetout)       \
  X(ogg_page_serialno)          \
  X(ogg_page_bos)               \
  X(ogg_page_eos)

#define FERROW_VORBIS_FUNCTIONS(X) \
  X(vorbis_info_init)              \
  X(vorbis_info_clear)             \
  X(vorbis_comment_init)           \
  X(vorbis_comment_clear)          \
  X(vorbis_comment_query)          \
  X(vorbis_synthesis_idheader)     \
  X(vorbis_synthesis_headerin)     \
  X(vorbis_synthesis_init)         \
  X(vorbis_block_init)             \
  X(vorbis_block_clear)            \
  X(vorbis_dsp_clear)              \
  X(vorbis_synthesis)              \
  X(vorbis_synthesis_blockin)      \
  X(vorbis_synthesis_pcmout)       \
  X(vorbis_synthesis_read)

#define FERROW_CODEC_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;

// libFLAC: the stream decoder (the "file decoder" calls map to init_file, process_single,
// get_decode_position and get_state) and the metadata chain.
struct FlacLibrary {
  AutoLibrary library;
  FERROW_FLAC_FUNCTIONS(FERROW_CODEC_FUNCTION_POINTER)
};

// libogg and libvorbis together: a Vorbis decoder needs both.
struct OggVorbisLibraries {
  AutoLibrary ogg;
  AutoLibrary vorbis;
  FERROW_OGG_FUNCTIONS(FERROW_CODEC_FUNCTION_POINTER)
  FERROW_VORBIS_FUNCTIONS(FERROW_CODEC_FUNCTION_POINTER)
};

#undef FERROW_CODEC_FUNCTION_POINTER

// Loads libFLAC from the path in the shared value "libFLAC.dll". Null when the value is missing or
// empty, the library does not load, or any function of the table is missing.
std::unique_ptr<FlacLibrary> LoadFlacLibrary();
// The same from an explicit path or soname.
std::unique_ptr<FlacLibrary> LoadFlacLibraryFrom(const std::string& path);

// Loads libogg and libvorbis from the shared values "ogg.dll" and "vorbis.dll". Null unless both
// values are set, both libraries load and every function resolves.
std::unique_ptr<OggVorbisLibraries> LoadOggVorbisLibraries();
std::unique_ptr<OggVorbisLibraries> LoadOggVorbisLibrariesFrom(const std::string& oggPath,
                                                               const std::string& vorbisPath);
