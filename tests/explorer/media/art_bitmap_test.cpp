// Images loaded as bitmaps: PNG, JPEG and GIF files the test makes (the JPEG through libavcodec's
// encoder), the format taken from the content, stretched to the size asked; and cover art as a bitmap.
#include "explorer/media/art_bitmap.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/util/paths.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/media/art_images.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace tag_fixtures;
using explorer_test::World;
using art_images::SolidPng;

// A 1 x 1 GIF whose one pixel is colour 0 of the table: red.
const Bytes kRedGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0,
                       0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};

// A 16 x 16 JPEG of pure blue.
Bytes BlueJpeg() {
  // Without an MJPEG encoder in libavcodec the result is empty;
  // ImagesAreDecodedByContentAndStretched checks for that before it uses the file.
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return {};
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = 16;
  c->height = 16;
  c->pix_fmt = AV_PIX_FMT_YUVJ420P;
  // The encoder will not open without a time base; with a single frame its value has no effect on
  // the picture.
  c->time_base = {1, 25};
  Bytes out;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (avcodec_open2(c, codec, nullptr) == 0) {
    frame->format = c->pix_fmt;
    frame->width = 16;
    frame->height = 16;
    // Format, width and height must already be set on the frame, because the size of each plane is
    // worked out from them.
    if (av_frame_get_buffer(frame, 0) == 0) {
      const uint8_t fill[3] = {29, 255, 107};  // Y, Cb, Cr of blue, full range
      for (int plane = 0; plane < 3; ++plane) {
        // In 4:2:0 the two chroma planes are halved both ways, 16 / 2 = 8. The picture is square,
        // so the same number serves as row count and row width.
        const int rows = plane == 0 ? 16 : 8;
        // A row may be padded beyond its visible width, so each one is found through linesize and
        // filled alone.
        for (int y = 0; y < rows; ++y) std::memset(frame->data[plane] + y * frame->linesize[plane], fill[plane], rows);
      }
      // The null frame ends the stream, which makes the encoder hand over any picture it still
      // holds back.
      if (avcodec_send_frame(c, frame) == 0 && avcodec_send_frame(c, nullptr) == 0 &&
          avcodec_receive_packet(c, packet) == 0) {
        // The bytes are copied because the packet's buffer is released below.
        out.assign(packet->data, packet->data + packet->size);
      }
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  return out;
}

// Compares the three low bytes one by one and ignores the top byte. JPEG is lossy, so each channel
// may be off by up to 12: 0x0500FA passes for 0x0000FF, while 0x0D0000 fails for 0x000000 because
// 13 is too much.
bool Near(uint32_t pixel, uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((expected >> shift) & 0xFF)) > 12) return false;
  }
  return true;
}

class ArtBitmapTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return (world_.Root() / name).string(); }
  World world_;
};

TEST_F(ArtBitmapTest, ImagesAreDecodedByContentAndStretched) {
  const Bytes jpeg = BlueJpeg();
  ASSERT_FALSE(jpeg.empty());
  const struct {
    const char* name;
    Bytes data;
    uint32_t colour;
  } cases[] = {
      {"green.png", SolidPng(3, 2, 0, 255, 0), 0x00FF00},
      {"blue.jpg", jpeg, 0x0000FF},
      {"jpeg-named.png", jpeg, 0x0000FF},
      {"red.gif", kRedGif, 0xFF0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), c.data);
    // The target is 4:3 while the PNG is 3:2 and the others are square, so filling it exactly
    // means the proportions are not kept.
    const std::optional<ArtBitmap> bitmap = LoadImageAsBitmap(Path(c.name), 40, 30);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_TRUE(bitmap->Drawn);
    EXPECT_EQ(bitmap->Width, 40);
    EXPECT_EQ(bitmap->Height, 30);
    ASSERT_EQ(bitmap->Pixels.size(), 40u * 30u);
    // The four corners and a middle pixel, row by row in a 40-wide image: 0, 39, 1160, 1199, and
    // 620 for row 15, column 20. A picture that left a border unfilled would miss at a corner.
    for (const size_t at : {size_t{0}, size_t{39}, size_t{40 * 29}, size_t{40 * 30 - 1}, size_t{40 * 15 + 20}}) {
      EXPECT_TRUE(Near(bitmap->Pixels[at], c.colour)) << at << ": " << std::hex << bitmap->Pixels[at];
    }
  }
}

TEST_F(ArtBitmapTest, UnreadableImagesAreUndrawnAndBadSizesRefused) {
  Bytes cut = SolidPng(8, 8, 1, 2, 3);
  // The signature and the IHDR chunk take 8 + 25 = 33 bytes, so 40 keeps a whole header and stops
  // inside the start of IDAT: the size is readable, the pixels are not.
  cut.resize(40);
  WriteFile(Path("cut.png"), cut);
  WriteFile(Path("text.png"), Bytes{'h', 'e', 'l', 'l', 'o'});
  for (const char* name : {"cut.png", "text.png", "missing.png"}) {
    SCOPED_TRACE(name);
    const std::optional<ArtBitmap> bitmap = LoadImageAsBitmap(Path(name), 4, 4);
    // A file that fails to load still yields a bitmap of the size asked, all zero and marked
    // undrawn; no value at all is kept for refused sizes.
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_FALSE(bitmap->Drawn);
    EXPECT_EQ(bitmap->Pixels, std::vector<uint32_t>(16, 0));
  }
  // The file itself is good, so only the size can be the cause of a refusal.
  WriteFile(Path("ok.png"), SolidPng(1, 1, 1, 2, 3));
  for (const auto& [w, h] : {std::pair{0, 4}, std::pair{4, -1}, std::pair{kMaxArtBitmapSide + 1, 4}}) {
    EXPECT_FALSE(LoadImageAsBitmap(Path("ok.png"), w, h).has_value()) << w << "x" << h;
  }
}

TEST_F(ArtBitmapTest, CoverArtBitmapOfAnMp4WithJpegArt) {
  // Type 13 marks the covr data as JPEG.
  const Bytes items = Item("covr", 13, BlueJpeg());
  WriteFile(Path("song.m4a"), Concat({Box("moov", Concat({MovieHeader(600, 6000), UserData(items)}))}));
  const std::optional<ArtBitmap> bitmap = LoadCoverArtBitmap(Path("song.m4a"), 8, 8);
  ASSERT_TRUE(bitmap.has_value());
  EXPECT_TRUE(bitmap->Drawn);
  EXPECT_TRUE(Near(bitmap->Pixels[0], 0x0000FF));
  EXPECT_FALSE(fs::exists(GetTempFolder("art") + "bitmap.png"));  // the working file is deleted
  // A file without cover art gives no bitmap, unlike an image that cannot be read.
  WriteFile(Path("bare.mp3"), CbrAudio(4000));
  EXPECT_FALSE(LoadCoverArtBitmap(Path("bare.mp3"), 8, 8).has_value());
}

}  // namespace
