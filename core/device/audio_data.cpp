/*
 * Copies and compares track records field by field, so padding bytes take no part in either. The
 * fields compared are a subset of those copied, so a record compares equal to its source right
 * after a copy.
 */
#include "core/device/audio_data.h"

// Each field is named, so one added to _AUDIODATA is left out of copies until it gets a line here.
void CopyAudioData(_AUDIODATA& dest, const _AUDIODATA& source) {
  if (&dest == &source) return;
  dest.FileName = source.FileName;
  dest.Locked = source.Locked;
  dest.FileType = source.FileType;
  dest.Artist = source.Artist;
  dest.Album = source.Album;
  dest.Title = source.Title;
  dest.Genre = source.Genre;
  dest.Comment = source.Comment;
  dest.Composer = source.Composer;
  dest.Grouping = source.Grouping;
  dest.Compilation = source.Compilation;
  dest.DateModified = source.DateModified;
  dest.Size = source.Size;
  dest.Length = source.Length;
  dest.TrackNumber = source.TrackNumber;
  dest.TrackCount = source.TrackCount;
  dest.Year = source.Year;
  dest.Bitrate = source.Bitrate;
  dest.SampleRate = source.SampleRate;
  dest.DeviceVolumeAdjust = source.DeviceVolumeAdjust;
  // VolumeAdjust: the destination keeps its own.
  dest.Reserved1 = source.Reserved1;
  dest.Reserved2 = source.Reserved2;
  dest.PlayCount = source.PlayCount;
  dest.LastPlayed = source.LastPlayed;
  dest.DiscNumber = source.DiscNumber;
  dest.DiscCount = source.DiscCount;
  dest.DateAdded = source.DateAdded;
  dest.Rating = source.Rating;
  dest.Bpm = source.Bpm;
  dest.Reserved3 = source.Reserved3;
  dest.Reserved4 = source.Reserved4;
  dest.Reserved5 = source.Reserved5;
  dest.Reserved6 = source.Reserved6;
}

// The result is no ordering: -1 comes back for any difference, whichever way round, so it cannot
// drive a sort. Records that differ just in Rating or PlayCount give 0. The first difference ends
// the chain.
int CompareAudioData(const _AUDIODATA& a, const _AUDIODATA& b) {
  const bool equal = a.FileName.Compare(b.FileName.View()) == 0 && a.Size == b.Size && a.Locked == b.Locked &&
                     a.Artist.Compare(b.Artist.View()) == 0 && a.Album.Compare(b.Album.View()) == 0 &&
                     a.TrackNumber == b.TrackNumber && a.Title.Compare(b.Title.View()) == 0 &&
                     a.Length == b.Length && a.Bitrate == b.Bitrate && a.FileType == b.FileType &&
                     a.Year == b.Year && a.Genre.Compare(b.Genre.View()) == 0 &&
                     a.Comment.Compare(b.Comment.View()) == 0;
  return equal ? 0 : -1;
}
