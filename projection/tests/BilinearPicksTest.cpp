/*
 * Checks that bilinear picks taken while a picture's rows are read give the same bytes as
 * projecting from its faces. Every layout kept in a single file is rendered with a busy scene, and
 * a copy cut on the right is made of it. Both go through the BMP and the JPEG row reader into two
 * panorama sizes. Read has to come before ProjectInto, which has no other source of colours.
 */
#include "projection/BilinearPicks.h"

#include <gtest/gtest.h>

#include <vector>

#include "SamplerFixtures.h"
#include "pictures/Stream.h"
#include "projection/CubeCells.h"

namespace {

TEST(BilinearPicks, GiveTheBytesOfTheBilinearFilterOnTheFaces) {
  const int p = 45;
  const Scene busy = [](const TDirection& d) {
    // The channels stay between 7.5 and 247.5, so none is clipped, and they change quickly enough
    // that a pick one pixel off shows in the bytes.
    return SceneColour{127.5 + 120 * std::sin(20 * d.x + 3 * d.y), 127.5 + 120 * std::sin(17 * d.z),
                       127.5 + 100 * std::cos(15 * d.y - 10 * d.x)};
  };
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (layout.SeparateFiles()) continue;
    std::vector<std::unique_ptr<TBitmap>> pictures;
    pictures.push_back(RenderCube(layout, p, PainterOf(busy, p)));
    const TBitmap* full = pictures.front().get();
    // Narrower by a third of a cell, so that some face pixels lie beyond the picture.
    pictures.push_back(MakeWhiteBitmap(full->Width() - p / 3, full->Height()));
    for (int y = 0; y < full->Height(); ++y) {
      // The narrower width bounds the copy at 3 bytes a pixel, which drops the last 45 / 3 = 15
      // columns.
      std::copy_n(full->ScanLine(y), pictures.back()->Width() * 3,
                  pictures.back()->MutableScanLine(y));
    }
    for (const auto& picture : pictures) {
      for (const auto& [width, height] : {std::pair{64, 32}, {37, 11}}) {
        SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(picture->Width()) +
                     " wide, into " + std::to_string(width) + "x" + std::to_string(height));
        const TCubeFaces faces(*picture, layout, p);
        const auto expected = Project(faces, TSampleFilter::Bilinear, width, height);

        const std::vector<std::uint8_t> bmp = BmpFileOf(*picture);
        TMemoryStream bmpStream(bmp);
        TBitmapRowReader bmpReader(bmpStream);
        TBilinearPicks fromBmp(layout, p, width, height);
        fromBmp.Read(bmpReader);
        auto got = MakeWhiteBitmap(width, height);
        fromBmp.ProjectInto(*got, 3);
        EXPECT_TRUE(std::ranges::equal(expected->Store(), got->Store())) << "BMP";

        // The JPEG file's own decode against its rows picked.
        const std::vector<std::uint8_t> jpeg = JpegFileOf(*picture);
        TJPEGImage image;
        TMemoryStream whole(jpeg);
        image.LoadFromStream(whole);
        // JPEG is lossy, so the expected bytes come from the decoded picture and not from the one
        // that was encoded.
        const TCubeFaces decodedFaces(image.DecodedBitmap(), layout, p);
        const auto decoded = Project(decodedFaces, TSampleFilter::Bilinear, width, height);
        TMemoryStream jpegStream(jpeg);
        TJPEGRowReader jpegReader(jpegStream, JPEGDefaults());
        TBilinearPicks fromJpeg(layout, p, width, height);
        InBands inBands(jpegReader);
        fromJpeg.Read(inBands);
        auto gotJpeg = MakeWhiteBitmap(width, height);
        fromJpeg.ProjectInto(*gotJpeg, 1);
        EXPECT_TRUE(std::ranges::equal(decoded->Store(), gotJpeg->Store())) << "JPEG";
      }
    }
  }
  // Four picks a pixel cost less than the faces when the panorama is far smaller.
  EXPECT_TRUE(TBilinearPicks::Pay(2048, 512, 128));
  // Four picks for each of 4096 x 2048 pixels are 33554432, more than the 25165824 pixels of six
  // faces of 2048; 512 x 128 pixels need 262144.
  EXPECT_FALSE(TBilinearPicks::Pay(2048, 4096, 2048));
  EXPECT_FALSE(TBilinearPicks::Pay(0, 512, 128));
}

}  // namespace
