/*
 * Turns an image file, or the art taken out of an audio file, into a bitmap of the asked size. A
 * file that cannot be read or decoded still gives a bitmap, all zero and with Drawn false, while a
 * bad size or missing art gives no bitmap at all.
 */
#include "explorer/media/art_bitmap.h"

#include <filesystem>
#include <fstream>

#include "explorer/media/album_art.h"
#include "explorer/media/image_steps.h"

std::optional<ArtBitmap> LoadImageAsBitmap(const std::string& imagePath, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxArtBitmapSide || height > kMaxArtBitmapSide) return std::nullopt;
  ArtBitmap bitmap;
  bitmap.Width = width;
  bitmap.Height = height;
  bitmap.Pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(imagePath, error);
  if (error || size == 0 || size > kMaxArtImageBytes) return bitmap;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  std::ifstream in(imagePath, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) return bitmap;
  bitmap.Drawn = DrawImage(data, bitmap);
  // A draw that fails late may have written some rows already; clearing them keeps an undrawn
  // bitmap all zero.
  if (!bitmap.Drawn) std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), 0u);
  return bitmap;
}

std::optional<ArtBitmap> LoadCoverArtBitmap(const std::string& audioPath, int width, int height) {
  std::string art;
  if (ExtractCoverArt(audioPath, "bitmap", art) == 0) return std::nullopt;
  std::optional<ArtBitmap> bitmap = LoadImageAsBitmap(art, width, height);
  std::error_code ignored;
  std::filesystem::remove(art, ignored);
  return bitmap;
}
