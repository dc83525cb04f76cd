#include "Save.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

#include "pictures/DeepFormats.h"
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

std::vector<std::string> OutputExtensionNames() {
  std::vector<std::string> names;
  for (const TOutputExtension& known : OutputExtensions()) names.emplace_back(known.extension);
  for (const TDeepFormat& format : DeepFormats()) {
    if (format.write == nullptr) continue;
    for (const std::string_view extension : format.extensions) {
      if (std::find(names.begin(), names.end(), extension) == names.end()) {
        names.emplace_back(extension);
      }
    }
  }
  return names;
}

TOutputKind KindOfOutput(const std::string& output) {
  std::string extension = FileExtension(output);
  std::transform(
      extension.begin(), extension.end(), extension.begin(),
      [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  for (const TOutputExtension& known : OutputExtensions()) {
    if (extension == known.extension) return known.kind;
  }
  if (const TDeepFormat* format = DeepFormatOfExtension(extension);
      format != nullptr && format->write != nullptr) {
    return TOutputKind::Deep;
  }
  const std::vector<std::string> names = OutputExtensionNames();
  std::string list;
  for (std::size_t index = 0; index < names.size(); ++index) {
    list += (index == 0 ? "." : index + 1 == names.size() ? " or ." : ", .") + names[index];
  }
  throw TUsageError{"output '" + output + "' must end in " + list};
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
