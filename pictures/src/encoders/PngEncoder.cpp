/*
 * Builds a whole PNG in memory: a non-empty XMP packet becomes a chunk before the image, and the
 * sink appends the encoder's pieces to one vector.
 */
#include <string>
#include <vector>

#include "encoders/Picture24Bits.h"
#include "pictures/Bitmap.h"
#include "pictures/Parallel.h"
#include "pictures/PngEncoder.h"

TPngChunk XmpPngChunk(std::string_view xmp) {
  std::string data("XML:com.adobe.xmp");
  // The first zero ends the keyword, two say uncompressed, and two end an empty language tag and
  // an empty translated keyword.
  data.append(5, '\0');
  data.append(xmp);
  return {{'i', 'T', 'X', 't'}, std::vector<std::uint8_t>(data.begin(), data.end())};
}

std::vector<std::uint8_t> EncodePng(const TBitmap& source, std::string_view xmp, int level,
                                    int threads) {
  TBitmap copy;
  const TBitmap& picture = In24Bits(source, copy);
  std::vector<TPngChunk> chunks;
  if (!xmp.empty()) chunks.push_back(XmpPngChunk(xmp));
  std::vector<std::uint8_t> file;
  EncodePngInPieces(
      picture, threads > 0 ? threads : MachineThreads(), chunks,
      [&file](std::span<const std::uint8_t> bytes) {
        file.insert(file.end(), bytes.begin(), bytes.end());
      },
      kPngPieceBytes, kNoPngMemoryLimit, {}, level);
  return file;
}
