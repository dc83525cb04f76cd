// Feeds arbitrary bytes to the reader of one picture kind, chosen by the file extension that
// the build gives, and takes whatever loads down the program's whole road: drawing, the copy
// into a working bitmap, and the projection at the face size that the picture gives.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Graphic.h"
#include "pictures/Jpeg.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"
#include "projection/Projection.h"

namespace {

// Touches every byte that a picture hands to the display, so that a reader handing over a
// buffer too short shows up.
class TouchingCanvas : public TCanvas {
 public:
  void DrawBitmap(int /*left*/, int /*top*/, const TBitmap& bitmap) override {
    for (const std::uint8_t byte : bitmap.Store()) sum_ += byte;
  }
  void DrawEncodedImage(int, int, int, int, std::span<const std::uint8_t> fileBytes) override {
    for (const std::uint8_t byte : fileBytes) sum_ += byte;
  }
  void DrawSvg(int, int, int, int, std::string_view svgDocument) override {
    for (const char character : svgDocument) sum_ += static_cast<unsigned char>(character);
  }

 private:
  unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegisterJpegFormat();
  std::unique_ptr<TGraphic> graphic = NewGraphicForFile("fuzz." FUZZ_EXTENSION);
  TMemoryStream stream(std::span(data, size));
  try {
    graphic->LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  TouchingCanvas canvas;
  try {
    graphic->Draw(canvas, 0, 0);
  } catch (const Exception&) {
  }
  TBitmap bmCube;
  bmCube.SetPixelFormat(TPixelFormat::pf24bit);
  try {
    bmCube.Assign(graphic.get());
  } catch (const Exception&) {
    return 0;
  }
  TBitmap bmSphere;
  bmSphere.SetPixelFormat(TPixelFormat::pf24bit);
  bmSphere.SetHeight(128);
  bmSphere.SetWidth(512);
  ProjectCubeToSphere(bmCube, bmSphere, bmCube.Height() / 2, 512, 128);
  return 0;
}
