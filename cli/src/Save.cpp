/*
 * Settles the format of an output and writes finished pictures to it. The format comes from
 * options.format where given, else from the name's extension, looked up in the bitmap tables
 * before the deep formats; the compression and tile checks build on that answer and throw
 * TUsageError. SavePanorama adds the panorama's XMP and goes through SavePictureInPieces, which
 * streams PNG and hands other kinds to SavePicture. The writing functions send the bytes to
 * standard output where the name is "-".
 */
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

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, which a plain char beyond ASCII can be.
std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char character) {
    return static_cast<char>(std::tolower(character));
  });
  return text;
}

// Only the asked name is lowered, so the table entries must be lower case: "JPG" becomes "jpg" and
// gives Jpeg.
std::optional<TOutputKind> KindNamed(std::span<const TOutputExtension> names,
                                     const std::string& name) {
  const std::string lower = LowerCase(name);
  for (const TOutputExtension& known : names) {
    if (lower == known.extension) return known.kind;
  }
  return std::nullopt;
}

}  // namespace

std::span<const TOutputExtension> OutputExtensions() {
  // Static storage keeps the returned span valid after the call. The order here is also the order
  // in which KindOfOutput's message lists the extensions.
  static constexpr TOutputExtension kExtensions[] = {{"bmp", TOutputKind::Bmp},
                                                     {"png", TOutputKind::Png},
                                                     {"jpg", TOutputKind::Jpeg},
                                                     {"jpeg", TOutputKind::Jpeg},
                                                     {"y4m", TOutputKind::Y4m}};
  return kExtensions;
}

void AddDeepExtensions(std::vector<std::string>& names, bool written) {
  for (const TDeepFormat& format : DeepFormats()) {
    // `written` selects which of the format's two functions must exist, so a format that can only
    // be read is not offered for outputs.
    if ((written ? format.write == nullptr : format.read == nullptr)) continue;
    for (const std::string_view extension : format.extensions) {
      // Names already in the list keep their place and are not repeated, whether the caller or an
      // earlier format put them there.
      if (std::find(names.begin(), names.end(), extension) == names.end()) {
        names.emplace_back(extension);
      }
    }
  }
}

std::vector<std::string> OutputExtensionNames() {
  std::vector<std::string> names;
  for (const TOutputExtension& known : OutputExtensions()) names.emplace_back(known.extension);
  AddDeepExtensions(names, true);
  return names;
}

std::span<const TOutputExtension> OutputFormats() {
  static constexpr TOutputExtension kFormats[] = {{"bmp", TOutputKind::Bmp},
                                                  {"png", TOutputKind::Png},
                                                  {"jpeg", TOutputKind::Jpeg},
                                                  {"jpg", TOutputKind::Jpeg},
                                                  {"y4m", TOutputKind::Y4m}};
  return kFormats;
}

std::vector<std::string> OutputFormatNames() {
  std::vector<std::string> names;
  for (const TOutputExtension& known : OutputFormats()) names.emplace_back(known.extension);
  for (const TDeepFormat& format : DeepFormats()) {
    // A deep format whose name the bitmap table already holds is left out, so that name is listed
    // once.
    if (format.write != nullptr && !KindNamed(OutputFormats(), std::string(format.name))) {
      names.emplace_back(format.name);
    }
  }
  return names;
}

std::optional<TOutputKind> OutputFormatNamed(const std::string& name) {
  // The bitmap table goes first, so a name known to both gives the bitmap kind, not Deep. An
  // unknown name, or a deep format without a writer, gives nothing.
  if (const std::optional<TOutputKind> kind = KindNamed(OutputFormats(), name)) return kind;
  const TDeepFormat* format = DeepFormatNamed(name);
  if (format != nullptr && format->write != nullptr) return TOutputKind::Deep;
  return std::nullopt;
}

const TDeepFormat* DeepFormatOfOutput(const TConvertOptions& options, const std::string& output) {
  // The bitmap tables are not consulted here, so a deep format may be returned for an output whose
  // RequestedKind is a bitmap kind. Callers that need the deep writer itself go through
  // DeepWriterOfOutput.
  const TDeepFormat* format = options.format.empty() ? DeepFormatOfExtension(FileExtension(output))
                                                     : DeepFormatNamed(options.format);
  return format != nullptr && format->write != nullptr ? format : nullptr;
}

std::string DeepFormatTitle(const TDeepFormat& format) {
  std::string title(format.name);
  std::transform(title.begin(), title.end(), title.begin(), [](unsigned char character) {
    return static_cast<char>(std::toupper(character));
  });
  return title;
}

std::string CompressionNamesText(const TDeepFormat& format) {
  std::string text;
  for (const std::string_view name : format.compressions) {
    // The first name listed is taken as the default, so the order in the format's table matters:
    // "zip" then "rle" would read "zip (default), rle".
    text += (text.empty() ? std::string(name) + " (default)" : ", " + std::string(name));
  }
  return text;
}

namespace {

// The deep format whose writer writes `output` as a deep picture's own file (not PNG, which
// the bitmaps' encoder may write), or null.
const TDeepFormat* DeepWriterOfOutput(const TConvertOptions& options, const std::string& output) {
  // Standard output without a named format has no kind and so gives null. An extension that no
  // format writes throws from KindOfOutput, before the caller can complain of compression or
  // tiles.
  return RequestedKind(options, output) == TOutputKind::Deep ? DeepFormatOfOutput(options, output)
                                                             : nullptr;
}

// "EXR and TIFF": the written formats for which `takes` holds.
template <class TTakes>
std::string WrittenFormatsThat(TTakes takes) {
  std::string names;
  for (const TDeepFormat& format : DeepFormats()) {
    if (format.write != nullptr && takes(format)) {
      names += (names.empty() ? "" : " and ") + DeepFormatTitle(format);
    }
  }
  return names;
}

}  // namespace

void CheckOutputCompression(const TConvertOptions& options, const std::string& output) {
  if (options.compression.empty()) return;
  const TDeepFormat* format = DeepWriterOfOutput(options, output);
  const std::string asked = "--compression " + options.compression + ": output '" + output + "'";
  if (format != nullptr && !format->compressions.empty()) {
    // The name must match exactly, case included. A format that has names but not this one lists
    // its own; an output that takes none gets the message below, which names the formats that do.
    if (std::find(format->compressions.begin(), format->compressions.end(), options.compression) !=
        format->compressions.end()) {
      return;
    }
    throw TUsageError{asked + " is " + DeepFormatTitle(*format) + ", which takes " +
                      CompressionNamesText(*format)};
  }
  throw TUsageError{
      asked + " takes no compression by name (" +
      WrittenFormatsThat([](const TDeepFormat& known) { return !known.compressions.empty(); }) +
      " outputs do)"};
}

void CheckOutputTiles(const TConvertOptions& options, const std::string& output) {
  // A size of 0 means that no tiles were asked for, which suits every output.
  if (options.tileSize == 0) return;
  const TDeepFormat* format = DeepWriterOfOutput(options, output);
  if (format != nullptr && format->writesTiles) return;
  throw TUsageError{"--tile-size " + std::to_string(options.tileSize) + ": output '" + output +
                    "' is written without tiles (" +
                    WrittenFormatsThat([](const TDeepFormat& known) { return known.writesTiles; }) +
                    " outputs take them)"};
}

TOutputKind KindOfOutput(const std::string& output) {
  if (const std::optional<TOutputKind> kind =
          KindNamed(OutputExtensions(), FileExtension(output))) {
    return *kind;
  }
  if (const TDeepFormat* format = DeepFormatOfExtension(FileExtension(output));
      format != nullptr && format->write != nullptr) {
    return TOutputKind::Deep;
  }
  const std::vector<std::string> names = OutputExtensionNames();
  std::string list;
  for (std::size_t index = 0; index < names.size(); ++index) {
    // The first name is tested before the last, so a single name gets no "or". Three names read
    // ".bmp, .png or .jpg".
    list += (index == 0 ? "." : index + 1 == names.size() ? " or ." : ", .") + names[index];
  }
  throw TUsageError{"output '" + output + "' must end in " + list +
                    " (or --format names its format)"};
}

bool IsStandardStream(const std::string& name) {
  return name == "-";
}

std::optional<TOutputKind> RequestedKind(const TConvertOptions& options,
                                         const std::string& output) {
  // The named format wins over the extension: "a.png" with the format "jpeg" is Jpeg. An empty
  // result means either a format that cannot be written or standard output with no format named,
  // where there is no extension to judge by.
  if (!options.format.empty()) return OutputFormatNamed(options.format);
  if (IsStandardStream(output)) return std::nullopt;
  return KindOfOutput(output);
}

void WriteOutput(const std::string& output, const TFileMaker& make) {
  if (!IsStandardStream(output)) {
    ReplaceFileContentAsMade(output, make);
    return;
  }
  // Pieces go out as they are made, so a failure in `make` cannot take back what was already
  // written.
  make([](std::span<const std::uint8_t> bytes) { WriteToDescriptor(STDOUT_FILENO, bytes); });
}

std::size_t BitmapBytes(const TBitmap& bitmap) {
  // Three bytes per pixel, without row padding. The width is widened first, since 40000 x 20000 x
  // 3 is 2400000000, beyond a 32-bit int.
  return static_cast<std::size_t>(bitmap.Width()) * 3 * static_cast<std::size_t>(bitmap.Height());
}

std::string PanoramaXmpOf(const TConvertOptions& options) {
  const TPanoramaArea& area = options.panoramaArea;
  if (area.IsWhole()) {
    return IsWholeSpherePanorama(options.width, options.height)
               ? PanoramaXmp(options.width, options.height)
               : std::string();
  }
  // For a part, the full size decides whether there is a packet, and the part's own size and
  // offset go into it. An empty string means no packet, and SavePictureInPieces then adds no PNG
  // chunk.
  return IsWholeSpherePanorama(area.fullWidth, area.fullHeight)
             ? PanoramaXmp(TGPanoArea{options.width, options.height, area.left, area.top,
                                      area.fullWidth, area.fullHeight})
             : std::string();
}

void SavePicture(const TBitmap& picture, const std::string& output, TOutputKind kind,
                 const TConvertOptions& options, int threads, const std::string& xmp) {
  if (kind == TOutputKind::Bmp) {
    if (!IsStandardStream(output)) {
      picture.SaveToFile(output);
      return;
    }
    // The headers must go out before the pixel store, as a BMP reader expects them at the start
    // and a pipe cannot be rewound.
    WriteToDescriptor(STDOUT_FILENO, picture.FileHeaders());
    WriteToDescriptor(STDOUT_FILENO, picture.Store());
    return;
  }
  // Every kind other than Bmp and Png is encoded as JPEG here, so Y4m and Deep outputs must be
  // routed elsewhere by the caller. The file is complete in memory before the output is touched,
  // so a failed encoding leaves an existing file as it was.
  const std::vector<std::uint8_t> file = kind == TOutputKind::Png
                                             ? EncodePng(picture, xmp, options.pngLevel, threads)
                                             : EncodeJpeg(picture, options.quality, xmp, threads);
  if (IsStandardStream(output)) {
    WriteToDescriptor(STDOUT_FILENO, file);
    return;
  }
  ReplaceFileContent(output, {file});
}

void SaveFile(const TFilePieces& file, const std::string& output) {
  if (IsStandardStream(output)) {
    for (const auto& piece : file) WriteToDescriptor(STDOUT_FILENO, piece);
    return;
  }
  // These are views into `file`, not copies, so its pieces must stay alive and unchanged until the
  // write returns.
  const std::vector<std::span<const std::uint8_t>> parts(file.begin(), file.end());
  ReplaceFileContent(output, std::span<const std::span<const std::uint8_t>>(parts));
}

std::size_t EncoderAllowance(std::size_t freedBytes, std::size_t heldBytes) {
  // The freed bytes plus a tenth of held and freed together, but at least the floor. With 50 MB
  // freed and 100 MB held that is 50 + 15 = 65 MB, if the floor is lower.
  return std::max(freedBytes + (heldBytes + freedBytes) / 10, kCompressorFloorBytes);
}

void SavePictureInPieces(TBitmap& picture, const std::string& output, TOutputKind kind,
                         const TConvertOptions& options, int threads, const std::string& xmp,
                         std::size_t freedBytes, std::size_t heldBytes) {
  // Only PNG is made in pieces; for other kinds the byte counts are unused and the picture keeps
  // its rows.
  if (kind != TOutputKind::Png) {
    SavePicture(picture, output, kind, options, threads, xmp);
    return;
  }
  std::vector<TPngChunk> chunks;
  if (!xmp.empty()) chunks.push_back(XmpPngChunk(xmp));
  const std::size_t allowance = EncoderAllowance(freedBytes, heldBytes);
  std::size_t discarded = 0;
  // DiscardRows is used as giving a running total, while the encoder is handed only what this call
  // added: totals of 4096 and then 12288 give 4096 and 8192. The rows given up are why `picture`
  // is not const, and its pixels must not be relied on after a PNG is written.
  const TPngRowsRead discard = [&](int row) {
    const std::size_t before = discarded;
    discarded = picture.DiscardRows(0, row);
    return discarded - before;
  };
  WriteOutput(output, [&](const TByteSink& bytes) {
    EncodePngInPieces(picture, threads, chunks, bytes, kPngPieceBytes, allowance, discard,
                      options.pngLevel);
  });
}

void SavePanorama(TBitmap& sphere, const std::string& output, TOutputKind kind,
                  const TConvertOptions& options, int threads, std::size_t freedBytes) {
  // The sphere's own pixels count as the held bytes, so the encoder's allowance grows with the
  // panorama's size.
  SavePictureInPieces(sphere, output, kind, options, threads, PanoramaXmpOf(options), freedBytes,
                      BitmapBytes(sphere));
}
