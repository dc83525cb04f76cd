#include "Save.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

#include "pictures/FileWriter.h"
#include "pictures/PictureFormats.h"
#include "pictures/PngEncoder.h"
#include "pictures/XmpPacket.h"

std::span<const TOutputExtension> OutputExtensions() {
  static constexpr TOutputExtension kExtensions[] = {{"bmp", TOutputKind::Bmp},
                                                     {"png", TOutputKind::Png},
                                                     {"jpg", TOutputKind::Jpeg},
                                                     {"jpeg", TOutputKind::Jpeg}};
  return kExtensions;
}

TOutputKind KindOfOutput(const std::string& output) {
  std::string extension = FileExtension(output);
  std::transform(
      extension.begin(), extension.end(), extension.begin(),
      [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  for (const TOutputExtension& known : OutputExtensions()) {
    if (extension == known.extension) return known.kind;
  }
  throw TUsageError{"output '" + output + "' must end in .bmp, .png, .jpg or .jpeg"};
}

std::size_t BitmapBytes(const TBitmap& bitmap) {
  return static_cast<std::size_t>(bitmap.Width()) * 3 * static_cast<std::size_t>(bitmap.Height());
}

std::string PanoramaXmpOf(const TConvertOptions& options) {
  const TPanoramaArea& area = options.panoramaArea;
  if (area.IsWhole()) {
    return IsWholeSpherePanorama(options.width, options.height)
               ? PanoramaXmp(options.width, options.height)
               : std::string();
  }
  return IsWholeSpherePanorama(area.fullWidth, area.fullHeight)
             ? PanoramaXmp(TGPanoArea{options.width, options.height, area.left, area.top,
                                      area.fullWidth, area.fullHeight})
             : std::string();
}

void SavePicture(const TBitmap& picture, const std::string& output, TOutputKind kind,
                 const TConvertOptions& options, int threads, const std::string& xmp) {
  if (kind == TOutputKind::Bmp) {
    picture.SaveToFile(output);
    return;
  }
  const std::vector<std::uint8_t> file = kind == TOutputKind::Png
                                             ? EncodePng(picture, xmp, options.pngLevel, threads)
                                             : EncodeJpeg(picture, options.quality, xmp, threads);
  ReplaceFileContent(output, {file});
}

void SaveFile(const TFilePieces& file, const std::string& output) {
  const std::vector<std::span<const std::uint8_t>> parts(file.begin(), file.end());
  ReplaceFileContent(output, std::span<const std::span<const std::uint8_t>>(parts));
}

void SaveBmpAsMade(TBitmap& picture, const std::string& output,
                   const std::function<void(const TRowsMade& made)>& make,
                   const std::function<void()>& beforeReplacing) {
  ReplaceFileContentAsMade(output, [&](const TByteSink& bytes) {
    // The headers once the store is had: its fill, if it waits for one, is the maker's.
    bool headed = false;
    const auto head = [&] {
      if (!headed) bytes(picture.FileHeaders());
      headed = true;
    };
    const auto height = static_cast<std::size_t>(picture.Height());
    const std::size_t rowLength = picture.RowLength();
    // A page that the last rows written share with rows still to come is given back with the
    // next ones: each discard reaches that far back.
    const int reachBack = static_cast<int>(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) /
                                           std::max<std::size_t>(rowLength, 1)) +
                          1;
    make([&](int top, int bottom) {
      head();
      const std::span<const std::uint8_t> store = picture.Store();
      bytes(store.subspan((height - static_cast<std::size_t>(bottom)) * rowLength,
                          static_cast<std::size_t>(bottom - top) * rowLength));
      picture.DiscardRows(top, std::min(bottom + reachBack, picture.Height()));
    });
    if (!headed) {
      head();
      bytes(picture.Store());
    }
    beforeReplacing();
  });
}

void SavePanorama(TBitmap& sphere, const std::string& output, TOutputKind kind,
                  const TConvertOptions& options, int threads, std::size_t freedBytes) {
  const std::string xmp = PanoramaXmpOf(options);
  if (kind != TOutputKind::Png) {
    SavePicture(sphere, output, kind, options, threads, xmp);
    return;
  }
  std::vector<TPngChunk> chunks;
  if (!xmp.empty()) chunks.push_back(XmpPngChunk(xmp));
  const std::size_t allowance = freedBytes + (BitmapBytes(sphere) + freedBytes) / 10;
  std::size_t discarded = 0;
  const TPngRowsRead discard = [&](int row) {
    const std::size_t before = discarded;
    discarded = sphere.DiscardRows(0, row);
    return discarded - before;
  };
  ReplaceFileContentAsMade(output, [&](const TByteSink& bytes) {
    EncodePngInPieces(sphere, threads, chunks, bytes, kPngPieceBytes, allowance, discard,
                      options.pngLevel);
  });
}
