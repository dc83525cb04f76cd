// The GPano area of a panorama, written into its XMP packet and read back from PNG and JPEG
// files, ours and ones laid out by hand as other programs write them.

#include "pictures/XmpPacket.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/Bitmap.h"
#include "pictures/JpegEncoder.h"
#include "pictures/PngEncoder.h"
#include "pictures/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// Writes the low count bytes of value, highest first: 13 in four bytes becomes 0, 0, 0, 13. count
// may be at most 4, as a larger shift is undefined for 32 bits; higher bytes that do not fit are
// dropped.
void AppendBigEndian(Bytes& bytes, std::uint32_t value, int count) {
  for (int shift = 8 * (count - 1); shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void AppendPngChunk(Bytes& png, std::string_view type, std::string_view data) {
  // The length counts the data alone, without type and checksum.
  AppendBigEndian(png, static_cast<std::uint32_t>(data.size()), 4);
  // Type and data are joined first because the checksum covers both.
  Bytes typed;
  Append(typed, type);
  Append(typed, data);
  png.insert(png.end(), typed.begin(), typed.end());
  AppendBigEndian(png, static_cast<std::uint32_t>(crc32(0, typed.data(), typed.size())), 4);
}

// The chunks keep the order given, between the header and the end chunk, so a test can put text
// before or after the pixel data.
Bytes PngWithChunks(const std::vector<std::pair<std::string, std::string>>& chunks) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length is passed because a string built from the literal alone would end at its first zero
  // byte.
  AppendPngChunk(png, "IHDR", std::string("\0\0\0\x10\0\0\0\x08\x08\x02\0\0\0", 13));
  for (const auto& [type, data] : chunks) AppendPngChunk(png, type, data);
  AppendPngChunk(png, "IEND", "");
  return png;
}

Bytes JpegWithSegments(const std::vector<std::pair<std::uint8_t, std::string>>& segments) {
  Bytes jpeg = {0xFF, 0xD8};
  for (const auto& [marker, data] : segments) {
    jpeg.push_back(0xFF);
    jpeg.push_back(marker);
    // A JPEG segment's length includes its own two bytes, so four bytes of data are written as 6.
    // Data may have at most 65533 bytes.
    AppendBigEndian(jpeg, static_cast<std::uint32_t>(data.size() + 2), 2);
    Append(jpeg, data);
  }
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

std::string Read(const Bytes& file) {
  const TMemoryStream stream(file);
  return ReadXmpPacket(stream);
}

// As other programs often write it: the properties as attributes of the description.
const std::string kAttributePacket =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
    "xmlns:GPano='http://ns.google.com/photos/1.0/panorama/' "
    "GPano:ProjectionType='equirectangular' GPano:CroppedAreaLeftPixels='1200' "
    "GPano:CroppedAreaTopPixels=\"700\" GPano:CroppedAreaImageWidthPixels='3000' "
    "GPano:CroppedAreaImageHeightPixels='1100' GPano:FullPanoWidthPixels='6000' "
    "GPano:FullPanoHeightPixels='3000'/></rdf:RDF></x:xmpmeta>";
// Cropped width and height come first, then left and top, then the full width and height.
const TGPanoArea kAttributeArea{3000, 1100, 1200, 700, 6000, 3000};

TEST(XmpPacket, OurPacketOfAPartialPanoramaGivesItsAreaBack) {
  // A part of 512 x 128 at (256, 192) within 1024 x 512. The six values are chosen so that left,
  // top and the sizes cannot be swapped unnoticed.
  const TGPanoArea area{512, 128, 256, 192, 1024, 512};
  EXPECT_EQ(GPanoAreaOf(PanoramaXmp(area)), area);
  const TGPanoArea whole{1024, 512, 0, 0, 1024, 512};
  EXPECT_EQ(GPanoAreaOf(PanoramaXmp(1024, 512)), whole);
  EXPECT_TRUE(whole.IsWhole());
  EXPECT_FALSE(area.IsWhole());
}

TEST(XmpPacket, AttributesAndMissingFields) {
  EXPECT_EQ(GPanoAreaOf(kAttributePacket), kAttributeArea);
  // Without left, top and the cropped sizes: the whole from (0, 0).
  EXPECT_EQ(GPanoAreaOf("<GPano:FullPanoWidthPixels>80</GPano:FullPanoWidthPixels>"
                        "<GPano:FullPanoHeightPixels>40</GPano:FullPanoHeightPixels>"),
            (TGPanoArea{80, 40, 0, 0, 80, 40}));
  // In order: no packet, no full height, a height that is no number, and two areas that leave the
  // panorama. With left 80 and no cropped width, the width is the full 80 and ends at 160; top 30
  // and height 20 end at 50 of 40 rows.
  const std::string_view refused[] = {
      "",
      "<GPano:FullPanoWidthPixels>80</GPano:FullPanoWidthPixels>",
      "GPano:FullPanoWidthPixels='80' GPano:FullPanoHeightPixels='forty'",
      "GPano:FullPanoWidthPixels='80' GPano:FullPanoHeightPixels='40' "
      "GPano:CroppedAreaLeftPixels='80'",
      "GPano:FullPanoWidthPixels='80' GPano:FullPanoHeightPixels='40' "
      "GPano:CroppedAreaTopPixels='30' GPano:CroppedAreaImageHeightPixels='20'",
  };
  for (const std::string_view packet : refused) {
    SCOPED_TRACE(std::string(packet));
    EXPECT_EQ(GPanoAreaOf(packet), std::nullopt);
  }
}

TEST(XmpPacket, ReadFromTheFilesOurEncodersWrite) {
  TBitmap picture;
  picture.NewStore(16, 8, 24, {}, {});
  // The cropped size equals the picture's 16 x 8, as for a part of a larger panorama.
  const std::string packet = PanoramaXmp(TGPanoArea{16, 8, 4, 2, 64, 32});
  EXPECT_EQ(Read(EncodePng(picture, packet)), packet);
  EXPECT_EQ(Read(EncodeJpeg(picture, 90, packet)), packet);
  // Without a packet argument the encoders write none, and reading gives an empty string, not an
  // exception.
  EXPECT_EQ(Read(EncodePng(picture)), "");
  EXPECT_EQ(Read(EncodeJpeg(picture, 90)), "");
}

TEST(XmpPacket, ReadFromFilesLaidOutByHand) {
  // The explicit lengths keep the zero bytes: 17 characters of keyword and five zeros here, 28
  // characters and one zero in the JPEG segment below.
  const std::string itxt = std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + kAttributePacket;
  const std::string app1 = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + kAttributePacket;
  struct Row {
    const char* name;
    Bytes file;
    std::string packet;
  };
  // An empty packet means that none is found. The search ends at the pixel data of a PNG and at
  // the scan of a JPEG, so a packet placed behind them does not count, and neither does a
  // compressed one.
  const Row rows[] = {
      {"PNG, after other text",
       PngWithChunks({{"tEXt", std::string("Title\0Sky", 9)},
                      {"iTXt", std::string("Title\0\0\0\0\0Sky", 14)},
                      {"iTXt", itxt},
                      {"IDAT", "x"}}),
       kAttributePacket},
      {"PNG, compressed packet",
       PngWithChunks({{"iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + "zz"}}), ""},
      {"PNG, packet after the pixels", PngWithChunks({{"IDAT", "x"}, {"iTXt", itxt}}), ""},
      {"PNG, an empty text chunk", PngWithChunks({{"iTXt", ""}}), ""},
      {"JPEG, after JFIF and Exif",
       JpegWithSegments({{0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)},
                         {0xE1, std::string("Exif\0\0", 6) + "II*"},
                         {0xE1, app1}}),
       kAttributePacket},
      {"JPEG, packet after the scan", JpegWithSegments({{0xDA, "scan"}, {0xE1, app1}}), ""},
      {"BMP", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"too short for a signature", Bytes{0x89, 'P'}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Read(row.file), row.packet);
  }
  // A file that ends inside the packet's chunk or segment has none.
  for (Bytes file : {rows[0].file, rows[3].file}) {
    file.resize(file.size() - 40);
    EXPECT_EQ(Read(file), "");
  }
}

}  // namespace
