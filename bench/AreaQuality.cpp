// How close pictures come to the area filter's yardstick (AreaReference.h), in dB of peak
// signal-to-noise ratio: a panorama made from six faces, or six faces made from a panorama,
// each a 24-bit BMP file, the faces side by side in the strip layout 6x1 (as ffmpeg's v360
// reads and writes c6x1). bench/area-quality.sh runs it on the converter's pictures and
// ffmpeg's.
//
//   build/bench/area_quality sphere FACES.bmp PANORAMA.bmp...   # panoramas from the faces
//   build/bench/area_quality cube PANORAMA.bmp FACES.bmp...      # faces from the panorama
//
// Prints one line per picture: its name and the ratio. The yardstick takes 32 x 64 samples a
// panorama pixel, and 8 x 8 a face pixel (SAMPLES sets another count per side).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "AreaReference.h"
#include "pictures/Bitmap.h"
#include "pictures/Stream.h"
#include "projection/CubeLayout.h"

namespace {

void LoadBmp(const std::string& name, TBitmap& bitmap) {
  TFileStream file(name);
  bitmap.LoadFromStream(file);
  if (bitmap.BitsPerPixel() != 24) throw std::runtime_error(name + " is not a 24-bit picture");
}

const TCubeLayout& StripLayout() {
  for (const TCubeLayout& layout : CubeLayouts()) {
    if (std::string(layout.name) == "6x1") return layout;
  }
  std::abort();
}

// The bitmap's blue, green and red at (x, y) as doubles.
void Channels(const TBitmap& bitmap, std::int64_t x, std::int64_t y, double* values) {
  const std::uint8_t* pixel = bitmap.ScanLine(static_cast<int>(y)) + 3 * x;
  for (int channel = 0; channel < 3; ++channel) values[channel] = pixel[channel];
}

ReferenceFaces FacesOfStrip(const TBitmap& strip) {
  const int p = strip.Height();
  return ReferenceFacesOf(p, 3, [&](TCubeFace face, int x, int y, double* values) {
    const TCellPoint at = PicturePosition(StripLayout(), face, p, {x, y});
    Channels(strip, at.x, at.y, values);
  });
}

ReferencePanorama PanoramaOf(const TBitmap& picture) {
  return ReferencePanoramaOf(
      picture.Width(), picture.Height(), 3,
      [&](int x, int y, double* values) { Channels(picture, x, y, values); });
}

int Samples(int fallback) {
  const char* samples = std::getenv("SAMPLES");
  return samples != nullptr ? std::atoi(samples) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string direction = argc > 1 ? argv[1] : "";
  if (argc < 4 || (direction != "sphere" && direction != "cube")) {
    std::fprintf(stderr,
                 "usage: area_quality sphere FACES.bmp PANORAMA.bmp...\n"
                 "       area_quality cube PANORAMA.bmp FACES.bmp...\n");
    return 2;
  }
  try {
    TBitmap source;
    LoadBmp(argv[2], source);
    for (int at = 3; at < argc; ++at) {
      TBitmap picture;
      LoadBmp(argv[at], picture);
      std::vector<double> reference;
      std::vector<double> values;
      if (direction == "sphere") {
        const int along = Samples(32);
        reference = ReferenceAreaPanorama(FacesOfStrip(source),
                                          WholePanorama(picture.Width(), picture.Height()), {},
                                          along, 2 * along)
                        .pixels;
        values = PanoramaOf(picture).pixels;
      } else {
        const ReferenceFaces expected =
            ReferenceAreaFaces(PanoramaOf(source), {}, picture.Height(), {}, Samples(8));
        const ReferenceFaces got = FacesOfStrip(picture);
        for (const TCubeFace face : kFacesInNameOrder) {
          const auto index = static_cast<std::size_t>(face);
          reference.insert(reference.end(), expected.pixels[index].begin(),
                           expected.pixels[index].end());
          values.insert(values.end(), got.pixels[index].begin(), got.pixels[index].end());
        }
      }
      std::printf("%s %.2f dB\n", argv[at], PsnrAgainst(reference, values));
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "area_quality: %s\n", failure.what());
    return 1;
  }
  return 0;
}
