/*
 * Converts cube map pictures to sphere panoramas and back through pictures whose samples may be
 * 8-bit, 16-bit, half or float, with or without alpha. Either way the inputs are decoded first,
 * the output's samples are planned from what was decoded, the filtering runs in a working kind of
 * its own, and rows are converted to the planned samples as they are made. Towards the sphere,
 * rows are asked for one at a time; towards the cube, each face row is stored through a byte
 * origin and two byte steps. A plan without a writer stands for a 24-bit bitmap, and the code that
 * takes that path relies on 8-bit samples in three channels. Pictures are let go of as soon as the
 * next stage no longer needs them, and their sizes are passed on so that the encoder can use that
 * room.
 */
#include "DeepRoad.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "FitFaces.h"
#include "Road.h"
#include "ToCube.h"
#include "pictures/Errors.h"
#include "pictures/FileWriter.h"
#include "pictures/JpegEncoder.h"
#include "pictures/Parallel.h"
#include "pictures/PictureFormats.h"
#include "projection/CubeFaces.h"
#include "projection/Eac.h"
#include "projection/LayoutPictures.h"
#include "projection/Remap.h"
#include "projection/SphereSampler.h"
#include "projection/SphereToCube.h"

namespace {

// The order of depths from the shallowest.
int DepthRank(TSampleDepth depth) {
  // Half ranks above 16 bits though it is no wider, so that among mixed inputs a float picture
  // decides the depth and its curve.
  switch (depth) {
    case TSampleDepth::Bits8:
      return 0;
    case TSampleDepth::Bits16:
      return 1;
    case TSampleDepth::Half:
      return 2;
    case TSampleDepth::Float:
      return 3;
  }
  return 3;
}

bool Holds(const std::vector<TSampleDepth>& depths, TSampleDepth depth) {
  return std::find(depths.begin(), depths.end(), depth) != depths.end();
}

// Null both where no format has the name and where the format has no write function, so callers
// need a single test.
const TDeepFormat* DeepPngWriter() {
  const TDeepFormat* png = DeepFormatNamed("png");
  return png != nullptr && png->write != nullptr ? png : nullptr;
}

// Null means that no deep writer takes this output: BMP and JPEG get null here, PNG gets its deep
// writer if there is one, and other files are matched by the options and the output name.
const TDeepFormat* DeepWriterOf(const TConvertOptions& options, const std::string& output,
                                TOutputKind kind) {
  if (kind == TOutputKind::Png) return DeepPngWriter();
  if (kind != TOutputKind::Deep) return nullptr;
  return DeepFormatOfOutput(options, output);
}

// The depth written where the output does not hold the input's.
TSampleDepth NearestHeldDepth(TSampleDepth wanted, const std::vector<TSampleDepth>& held) {
  if (Holds(held, wanted)) return wanted;
  // The two flags say whether the deepest depths below mean anything: without a match those fall
  // back to Bits8 and Half unasked.
  const bool floats = Holds(held, TSampleDepth::Half) || Holds(held, TSampleDepth::Float);
  const bool integers = Holds(held, TSampleDepth::Bits8) || Holds(held, TSampleDepth::Bits16);
  const TSampleDepth deepestInteger =
      Holds(held, TSampleDepth::Bits16) ? TSampleDepth::Bits16 : TSampleDepth::Bits8;
  const TSampleDepth deepestFloat =
      Holds(held, TSampleDepth::Float) ? TSampleDepth::Float : TSampleDepth::Half;
  // A float input prefers floats: half wanted of {Bits8, Float} gives Float, and of {Bits8,
  // Bits16} it gives Bits16, the deepest integer.
  if (IsFloatDepth(wanted)) return floats ? deepestFloat : deepestInteger;
  // An integer input stays integer where it can, even if a float is held too: 16 bits wanted of
  // {Bits8, Half} gives Bits8.
  if (integers) return wanted == TSampleDepth::Bits16 ? deepestInteger : TSampleDepth::Bits8;
  // Only floats: half keeps 8 bits of sRGB colour, float 16.
  if (wanted == TSampleDepth::Bits8 && Holds(held, TSampleDepth::Half)) return TSampleDepth::Half;
  return deepestFloat;
}

// Samples of 8-bit colour from a bitmap: red, green and blue, top row first. The bitmap's rows
// are let go of as they are copied.
TDeepPicture DeepPictureOfBitmap(TBitmap& bitmap, int threads) {
  TDeepPicture picture(bitmap.Width(), bitmap.Height(), 3, TSampleDepth::Bits8);
  constexpr std::size_t kRowsPerPiece = 16;
  // Each piece reads and writes its own rows only, so the threads share the two pictures without a
  // lock.
  ForEachPiece(static_cast<std::size_t>(bitmap.Height()), kRowsPerPiece, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t y = begin; y < end; ++y) {
                   const std::uint8_t* source = bitmap.ScanLine(static_cast<int>(y));
                   std::uint8_t* target = picture.Row<std::uint8_t>(static_cast<int>(y)).data();
                   for (int x = 0; x < bitmap.Width(); ++x, source += 3, target += 3) {
                     // The bitmap's bytes run blue, green, red; the deep picture's run red, green,
                     // blue.
                     target[0] = source[2];
                     target[1] = source[1];
                     target[2] = source[0];
                   }
                 }
                 // Done once the whole piece is copied, as the source pointers lead into these
                 // rows. Little more than one picture's worth of memory is then in use at a time.
                 bitmap.DiscardRows(static_cast<int>(begin), static_cast<int>(end));
               });
  return picture;
}

// Red, green and blue made blue, green and red in place, as bitmaps hold them.
void SwapRedAndBlue(std::uint8_t* pixels, int width) {
  // Steps three bytes a pixel, so it fits only 8-bit rows without alpha. A second call would undo
  // the first.
  for (int x = 0; x < width; ++x, pixels += 3) std::swap(pixels[0], pixels[2]);
}

// The face size of six face files: with --fit, --face-size or the largest one's, each file of
// another size resampled to it; without, the files must be square and of one size.
int FitFaceFiles(const TConvertOptions& options, std::vector<TDeepPicture>& pictures,
                 const std::vector<std::string>& names) {
  int largest = 0;
  for (std::size_t index = 0; index < pictures.size(); ++index) {
    const TDeepPicture& picture = pictures[index];
    if (!options.fit) {
      // The check itself knows nothing of --fit, so the hint is added to its message here and the
      // error thrown on under the same type.
      try {
        CheckFaceFileSize(names[index], picture.Width(), picture.Height(), names[0],
                          pictures[0].Width());
      } catch (const EInvalidGraphic& failure) {
        throw EInvalidGraphic(failure.Message() + " (--fit resamples the faces to one size)");
      }
    }
    // Width and height both count: with --fit, a 500 by 600 picture among 512 by 512 ones makes
    // the faces 600.
    largest = std::max({largest, picture.Width(), picture.Height()});
  }
  // Every file has passed the check against the first by now, so the largest side is the common
  // face size.
  if (!options.fit) return largest;
  const int faceSize = options.faceSize > 0 ? options.faceSize : largest;
  for (TDeepPicture& picture : pictures) {
    // Files already of the size keep their samples untouched. ReadAsLinearLight counts on this: it
    // lets integer faces through only if none of them would be resampled here.
    if (picture.Width() == faceSize && picture.Height() == faceSize) continue;
    if (picture.Empty()) throw EInvalidGraphic(kBitmapNotValid);
    picture = ResampleByArea(picture, faceSize);
  }
  return faceSize;
}

std::size_t PicturesBytes(std::span<const TDeepPicture> pictures) {
  std::size_t bytes = 0;
  for (const TDeepPicture& picture : pictures) bytes += picture.Bytes().size();
  return bytes;
}

// Rows of the panorama sampled from cube faces on demand. T is the sample type read from the faces
// and C the channels sampled, 3 or 4. The faces point into the pictures, so this object owns both.
template <TFaceSample T, int C>
class TSampledRows final : public TDeepSphereRows {
 public:
  TSampledRows(const TConvertOptions& options, std::vector<TDeepPicture> pictures,
               const std::vector<std::string>& names, const TSampleKind& working,
               const TSampleKind& output)
      : pictures_(std::move(pictures)), converter_({working.depth, working.transfer, C}, output) {
    // Face files are brought to one size first, then handed over as six separate faces; a single
    // picture is cut up by its layout instead.
    if (ReadsFaceFiles(options)) {
      const int faceSize = FitFaceFiles(options, pictures_, names);
      std::array<const TDeepPicture*, kCubeFaceCount> faces{};
      for (std::size_t index = 0; index < pictures_.size(); ++index) {
        // The files come in name order while the faces are indexed by TCubeFace. The pointers lead
        // into pictures_, so that vector must not grow or shrink from here on.
        faces[static_cast<std::size_t>(kFacesInNameOrder[index])] = &pictures_[index];
      }
      faces_ = std::make_unique<TCubeFacesOf<T, C>>(faces, faceSize, options.layout);
    } else {
      const TDeepPicture& cube = pictures_[0];
      const TCubeLayout layout = LayoutToRead(options, cube.Width(), cube.Height());
      faces_ = std::make_unique<TCubeFacesOf<T, C>>(
          cube, layout, LayoutFaceSize(layout, cube.Width(), cube.Height()));
    }
    // A picture of other channels than the faces' has had every face copied out.
    for (TDeepPicture& picture : pictures_) {
      // With C of 4, for example, the pictures of three channels are dropped here and those of
      // four stay, since the faces still read from them.
      if (picture.Channels() != C) picture = TDeepPicture();
    }
    // Counted after the loop above, so that pictures just dropped are not reported as memory still
    // held.
    heldBytes_ = PicturesBytes(pictures_) + faces_->CopiedBytes();
    sampler_ = std::make_unique<TSphereSamplerOf<T, C>>(
        *faces_, options.filter, MadePanorama(options), RotationOfTurn(options.turn),
        TNearestGeometry::Exact);
  }

  int Width() const override { return sampler_->Width(); }
  int Height() const override { return sampler_->Height(); }
  std::size_t HeldBytes() const override { return heldBytes_; }

  // The target needs room for a full row in the output's samples. Callers ask for rows from
  // several threads at once, so nothing in the object is changed here.
  void Row(int row, void* target) const override {
    using TSampled = TSampledOf<T>;
    const std::size_t samples = static_cast<std::size_t>(Width()) * C;
    // Where sampled and output kinds need no conversion, the sampler writes straight into the
    // target and the extra buffer is spared.
    if (converter_.Copies()) {
      sampler_->SampleRow(row, std::span<TSampled>(static_cast<TSampled*>(target), samples));
      return;
    }
    // Local to the call, not a member, because threads would otherwise overwrite each other's
    // samples.
    std::vector<TSampled> sampled(samples);
    sampler_->SampleRow(row, sampled);
    converter_.ConvertRow(sampled.data(), target, Width());
  }

 private:
  // Declared before the faces and the sampler built on them, so that it is destroyed after both.
  std::vector<TDeepPicture> pictures_;
  TSampleConverter converter_;
  std::unique_ptr<TCubeFacesOf<T, C>> faces_;
  std::unique_ptr<TSphereSamplerOf<T, C>> sampler_;
  std::size_t heldBytes_ = 0;
};

// Turns the channel count known at run time into the template argument. WorkingKind gives only 3
// or 4, so whatever is not 4 is 3.
template <TFaceSample T>
std::unique_ptr<TDeepSphereRows> SampledRowsOf(const TConvertOptions& options,
                                               std::vector<TDeepPicture> pictures,
                                               const std::vector<std::string>& names,
                                               const TSampleKind& working,
                                               const TSampleKind& output) {
  if (working.channels == 4) {
    return std::make_unique<TSampledRows<T, 4>>(options, std::move(pictures), names, working,
                                                output);
  }
  return std::make_unique<TSampledRows<T, 3>>(options, std::move(pictures), names, working, output);
}

// The picture in the working kind's depth and curve, its channels as they are.
void MakeWorking(TDeepPicture& picture, const TSampleKind& working, int threads) {
  const TSampleKind kind = KindOf(picture);
  // Half and float count as one depth, since both are read as float samples. A half picture
  // already in the right curve is therefore not widened, which would double its memory.
  const bool sameDepth =
      kind.depth == working.depth || (IsFloatDepth(kind.depth) && IsFloatDepth(working.depth));
  if (sameDepth && kind.transfer == working.transfer) return;
  // The picture's own channel count is kept, so a gray picture stays gray here even though the
  // working kind counts three or four channels.
  picture = ConvertedPicture(std::move(picture), {working.depth, working.transfer, kind.channels},
                             threads);
}

// Whether the pictures, filtered in linear light, are read as it where they lie (TLinearLightOf)
// instead of converted to linear float first: sRGB integers all of one depth, none resampled to
// fit. Either way the panorama is the same.
bool ReadAsLinearLight(const TConvertOptions& options, std::span<const TDeepPicture> pictures) {
  if (!options.linear) return false;
  const TSampleDepth depth = pictures.front().Depth();
  if (depth != TSampleDepth::Bits8 && depth != TSampleDepth::Bits16) return false;
  // The face size is worked out just as in FitFaceFiles. The two must agree, or integer faces
  // could reach the resampling that is meant for linear float.
  int largest = 0;
  for (const TDeepPicture& picture : pictures) {
    if (picture.Depth() != depth || picture.Transfer() != TTransfer::Srgb) return false;
    largest = std::max({largest, picture.Width(), picture.Height()});
  }
  if (!options.fit || !ReadsFaceFiles(options)) return true;
  // --fit resamples in the working kind: faces of other sizes are made linear float first.
  const int faceSize = options.faceSize > 0 ? options.faceSize : largest;
  // Six faces of 512 with --fit and no --face-size are read where they lie; one of 500 among them
  // sends all six through the conversion.
  return std::all_of(pictures.begin(), pictures.end(), [&](const TDeepPicture& picture) {
    return picture.Width() == faceSize && picture.Height() == faceSize;
  });
}

// The samples of the input as the output is planned from them: the deepest depth, alpha where
// any has it, gray where all are.
TSampleKind InputKind(std::span<const TDeepPicture> pictures) {
  TSampleKind input = KindOf(pictures.front());
  bool alpha = false;
  bool gray = true;
  for (const TDeepPicture& picture : pictures) {
    // Depth and curve are taken together from the deepest picture, so they always belong to each
    // other. Between equals the earlier picture wins.
    if (DepthRank(picture.Depth()) > DepthRank(input.depth)) {
      input.depth = picture.Depth();
      input.transfer = picture.Transfer();
    }
    alpha = alpha || picture.HasAlpha();
    gray = gray && picture.IsGray();
  }
  // Gray gives 1 and colour 3, alpha adds one. A gray file with alpha beside a colour file without
  // gives 4, as the one brings the alpha and the other the colour.
  input.channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
  return input;
}

// Writes a deep picture of the output's samples by the output's deep writer, letting go of
// its rows as they are written; the encoder keeps within EncoderAllowance.
void WriteDeepPicture(TDeepPicture& picture, const std::string& name, const TDeepOutput& output,
                      const TConvertOptions& options, int threads, const std::string& xmp,
                      std::size_t freedBytes, std::size_t heldBytes) {
  TDeepWriteOptions settings;
  settings.xmp = xmp;
  settings.threads = threads;
  settings.pngLevel = options.pngLevel;
  settings.compression = options.compression;
  settings.tileSize = options.tileSize;
  // Tells the encoder how much it may use, from the memory already let go of and the memory still
  // held.
  settings.memoryAllowance = EncoderAllowance(freedBytes, heldBytes);
  std::size_t discarded = 0;
  // Rows are discarded from row 0 each time, so the result is taken as a running total and the
  // difference is what this call has freed. The picture cannot be read again afterwards.
  settings.rowsRead = [&](int row) {
    const std::size_t before = discarded;
    discarded = picture.DiscardRows(0, row);
    return discarded - before;
  };
  WriteOutput(name, [&](const TByteSink& sink) { output.writer->write(picture, settings, sink); });
}

// A picture made whole beforehand, its rows handed out as they are.
class TMadeRows final : public TDeepSphereRows {
 public:
  explicit TMadeRows(TDeepPicture picture) : picture_(std::move(picture)) {}
  int Width() const override { return picture_.Width(); }
  int Height() const override { return picture_.Height(); }
  std::size_t HeldBytes() const override { return picture_.Bytes().size(); }
  void Row(int row, void* target) const override {
    const std::span<const std::uint8_t> bytes = picture_.Bytes();
    // Nothing is converted here, so the picture must already be in the output's samples, as
    // RemappedDeepPicture leaves it.
    std::copy_n(bytes.begin() + std::ptrdiff_t(picture_.RowBytes()) * row, picture_.RowBytes(),
                static_cast<std::uint8_t*>(target));
  }

 private:
  TDeepPicture picture_;
};

// The deep picture through a remap table, in float (linear with --linear) and then in
// `output`'s samples.
TDeepPicture RemappedDeepPicture(const TConvertOptions& options, const TDeepPicture& picture,
                                 const TRemapTable& table, const TSampleKind& output, int threads) {
  // Without --linear the filtering runs in the picture's own curve, so its colours are blended as
  // they are stored.
  const TTransfer transfer = options.linear ? TTransfer::Linear : picture.Transfer();
  TDeepPicture made = table.ApplyToDeepPicture(picture, transfer, threads);
  // Skipped where depth, curve and channels already match, as for a linear float picture made for
  // a linear float output.
  if (KindOf(made) != output) made = ConvertedPicture(std::move(made), output, threads);
  return made;
}

// Makes the panorama and writes it by one of three ways: whole by a deep writer, in strips as
// JPEG, or through a 24-bit bitmap. It also records in `taken` the size read and the layout found.
void ConvertDeepToSphere(const TConvertOptions& options, TOpenedInputs& inputs,
                         const std::string& output, TOutputKind kind, const TWarn& warn,
                         int threads, TDeepRoadTaken& taken) {
  // The check is passed in as a callback because it has to run after decoding but before the
  // opened pictures are let go of.
  std::vector<TDeepPicture> pictures =
      ReadDeepInputs(inputs, threads, [&] { CheckInputsWhole(options, inputs, warn); });
  taken.header.width = pictures.front().Width();
  taken.header.height = pictures.front().Height();
  // Only a single picture has a layout to be found; face files leave this part of the plan as it
  // was.
  if (!ReadsFaceFiles(options)) {
    taken.plan.layout =
        LayoutToRead(options, taken.header.width, taken.header.height, &taken.plan.shapeless);
    taken.plan.byShape = options.autoLayout && !taken.plan.shapeless;
  }
  // Planned while the pictures still have the depth and channels of their files, for
  // DeepSphereRows converts them to the working kind.
  const TDeepOutput plan = PlanDeepOutput(options, output, kind, InputKind(pictures));
  std::vector<std::string> names;
  for (const TCubeFile& file : inputs.files) names.push_back(file.name);
  std::unique_ptr<TDeepSphereRows> rows;
  std::size_t facesBytes = 0;
  if (options.eac) {
    const TDeepPicture& cube = pictures.front();
    if (cube.Empty()) throw EInvalidGraphic(kBitmapNotValid);
    // The table is made from the sizes alone, so one mapping serves whatever samples the picture
    // has.
    const TRemapTable table(*EacSource(cube.Width(), cube.Height()),
                            *PanoramaTarget(MadePanorama(options)), options.filter,
                            RotationOfTurn(options.turn), threads);
    TDeepPicture sphere = RemappedDeepPicture(options, cube, table, plan.samples, threads);
    // Counted before the vector is cleared. `cube` refers into that vector and must not be used
    // after it.
    facesBytes = PicturesBytes(pictures);
    pictures.clear();
    if (plan.writer != nullptr) {
      // The panorama made is the one written.
      WriteDeepPicture(sphere, output, plan, options, threads, PanoramaXmpOf(options), facesBytes,
                       sphere.Bytes().size());
      return;
    }
    rows = std::make_unique<TMadeRows>(std::move(sphere));
  } else {
    rows = DeepSphereRows(options, std::move(pictures), names, plan.samples);
  }
  // For equi-angular input this adds the made panorama to the cube counted above; for other input
  // it is the faces alone.
  facesBytes += rows->HeldBytes();
  const std::string xmp = PanoramaXmpOf(options);
  if (plan.writer != nullptr) {
    // Made whole rather than in strips, so that the faces can be let go of before encoding starts.
    TDeepPicture sphere = AllRows(*rows, plan.samples, threads);
    // The faces are let go of before the file is encoded, whose encoder takes their place.
    rows.reset();
    WriteDeepPicture(sphere, output, plan, options, threads, xmp, facesBytes,
                     sphere.Bytes().size());
    return;
  }
  // The encoder asks for rows as it goes, so the panorama is never held whole. The faces must
  // therefore outlive the encoding and are let go of only before the file is saved.
  if (kind == TOutputKind::Jpeg) {
    const TFilePieces file = EncodeJpegInStrips(
        rows->Width(), rows->Height(),
        [&](int row, std::uint8_t* scratch) {
          // Without a writer the plan is 8-bit red, green and blue, so a row fills three bytes a
          // pixel and can be turned into the bitmaps' order in place.
          rows->Row(row, scratch);
          SwapRedAndBlue(scratch, rows->Width());
          return scratch;
        },
        options.quality, xmp, threads);
    rows.reset();
    SaveFile(file, output);
    return;
  }
  TBitmap sphere;
  sphere.NewStore(rows->Width(), rows->Height(), 24, {}, {});
  constexpr std::size_t kRowsPerBand = 8;
  // Bands of eight rows are sampled straight into the bitmap's own lines. Bands never share a
  // line, so no lock is needed.
  ForEachPiece(static_cast<std::size_t>(rows->Height()), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t row = begin; row < end; ++row) {
                   std::uint8_t* line = sphere.MutableScanLine(static_cast<int>(row));
                   rows->Row(static_cast<int>(row), line);
                   SwapRedAndBlue(line, rows->Width());
                 }
               });
  // The faces go before the bitmap is encoded; facesBytes tells the encoder how much that freed.
  rows.reset();
  SavePanorama(sphere, output, kind, options, threads, facesBytes);
}

// The picture that faces are projected into, of the output's samples: a 24-bit bitmap for the
// bitmaps' writers, else a deep picture.
class TMadePicture {
 public:
  TMadePicture(std::int64_t width, std::int64_t height, const TDeepOutput& output)
      : isBitmap_(output.writer == nullptr) {
    if (!isBitmap_) {
      deep_ = TDeepPicture(static_cast<int>(width), static_cast<int>(height),
                           output.samples.channels, output.samples.depth, output.samples.transfer);
      return;
    }
    // The sides come in 64 bits, as columns times face size may pass the range of int. They are
    // compared before being narrowed for the store.
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max() ||
        !TBitmap::StoreFits(static_cast<int>(width), static_cast<int>(height), 24)) {
      throw EOutOfResources();
    }
    bitmapStore_.NewStore(static_cast<int>(width), static_cast<int>(height), 24, {}, {});
  }

  bool IsBitmap() const { return isBitmap_; }
  TBitmap& Bitmap() { return bitmapStore_; }
  TDeepPicture& Deep() { return deep_; }
  std::size_t Bytes() const { return isBitmap_ ? BitmapBytes(bitmapStore_) : deep_.Bytes().size(); }

  // Where face pixel (x, y) of the face that `cell` holds lies in the store: the cell's place
  // turned and mirrored as it says.
  TFaceTarget TargetOf(const TLayoutCell& cell, int faceSize) {
    const bool empty = isBitmap_ ? !bitmapStore_.HasStore() : deep_.Empty();
    if (empty) return {};
    // Pixel (0, 0), and the bytes from a row to the one below it: bitmaps store the bottom row
    // first.
    std::uint8_t* const topLeft =
        isBitmap_ ? bitmapStore_.MutableScanLine(0) : deep_.Bytes().data();
    const auto rowStep = isBitmap_ ? -static_cast<std::ptrdiff_t>(bitmapStore_.RowLength())
                                   : static_cast<std::ptrdiff_t>(deep_.RowBytes());
    // A deep row has no padding, so its bytes divided by the width give the pixel: 100 pixels of
    // four 16-bit channels take 800 bytes, 8 each.
    const auto pixelBytes = static_cast<std::ptrdiff_t>(
        isBitmap_ ? 3 : deep_.RowBytes() / static_cast<std::size_t>(deep_.Width()));
    const std::int64_t p = faceSize;
    // The offset of a face pixel from the top left pixel: first moved within the cell by its turn
    // and mirroring, then by the cell's place in the grid.
    const auto byteOf = [&](std::int64_t x, std::int64_t y) {
      const TCellPoint at = IntoCell(cell, {x, y}, p);
      return static_cast<std::ptrdiff_t>((cell.row * p + at.y) * rowStep +
                                         (cell.column * p + at.x) * pixelBytes);
    };
    // An unturned face of 512 in column 1, row 0 of a bitmap starts at 512 * 3 = 1536 bytes.
    const std::ptrdiff_t origin = byteOf(0, 0);
    // The steps are differences between neighbouring pixels, so turns and mirroring need no cases
    // of their own: a half turn simply makes both steps change sign. Only offsets are computed
    // here, no pixel is touched.
    return {topLeft + origin, byteOf(1, 0) - origin, byteOf(0, 1) - origin};
  }

 private:
  // Set once from the plan; it says which of the two stores below is in use, the other staying
  // empty.
  bool isBitmap_;
  TBitmap bitmapStore_;
  TDeepPicture deep_;
};

// The panorama in the kind that the way back works in.
TDeepPicture WorkingPanorama(const TConvertOptions& options, TDeepPicture panorama, int threads) {
  // Integer sRGB is left as it is for --linear. ProjectIntoTargets puts the same question to the
  // picture returned here, and the answers have to agree for it to pick the right source samples.
  if (ReadAsLinearLight(options, std::span(&panorama, 1))) return panorama;
  const TSampleKind input = KindOf(panorama);
  MakeWorking(panorama, WorkingKind(options, std::span(&input, 1)), threads);
  return panorama;
}

int FaceSizeOf(const TConvertOptions& options, const TDeepPicture& panorama) {
  const int faceSize = options.faceSize > 0 ? options.faceSize : DefaultFaceSize(panorama.Width());
  // Tested for four float channels, 16 bytes a pixel, so the answer does not depend on the depth
  // or channels that the output turns out to have.
  if (!DeepPictureFits(faceSize, faceSize, 4, TSampleDepth::Float)) throw EOutOfResources();
  return faceSize;
}

// Writes a picture of the way back: by the output's deep writer, or as a bitmap of its kind.
void WriteMadePicture(TMadePicture& picture, const std::string& name, const TDeepOutput& output,
                      const TConvertOptions& options, int threads, std::size_t freedBytes,
                      std::size_t heldBytes) {
  if (picture.IsBitmap()) {
    SavePictureInPieces(picture.Bitmap(), name, output.kind, options, threads, {}, freedBytes,
                        heldBytes);
    return;
  }
  WriteDeepPicture(picture.Deep(), name, output, options, threads, {}, freedBytes, heldBytes);
}

// Writes a deep picture of the output's samples, the pictures it was made from let go of
// (`freedBytes`): by the output's deep writer, or as a bitmap of its kind, into which it is
// copied row by row as its rows are let go of.
void WriteDeepOrBitmap(TDeepPicture& picture, const std::string& name, const TDeepOutput& output,
                       const TConvertOptions& options, int threads, std::size_t freedBytes) {
  if (output.writer != nullptr) {
    WriteDeepPicture(picture, name, output, options, threads, {}, freedBytes,
                     picture.Bytes().size());
    return;
  }
  // Without a writer the picture holds 8-bit red, green and blue, so its rows have the bitmap's
  // pixel size.
  TBitmap bitmap;
  bitmap.NewStore(picture.Width(), picture.Height(), 24, {}, {});
  constexpr std::size_t kRowsPerPiece = 16;
  ForEachPiece(static_cast<std::size_t>(picture.Height()), kRowsPerPiece, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t y = begin; y < end; ++y) {
                   std::uint8_t* target = bitmap.MutableScanLine(static_cast<int>(y));
                   // Copies the picture's row length, not the bitmap's, whose lines may be padded
                   // at the end.
                   std::memcpy(target, picture.Row<std::uint8_t>(static_cast<int>(y)).data(),
                               picture.RowBytes());
                   SwapRedAndBlue(target, picture.Width());
                 }
                 // The piece is copied by now, so picture and bitmap are not both held in full.
                 picture.DiscardRows(static_cast<int>(begin), static_cast<int>(end));
               });
  // What is left of the picture goes before the encoder starts; only the bitmap is then counted as
  // held.
  picture = TDeepPicture();
  SavePictureInPieces(bitmap, name, output.kind, options, threads, {}, freedBytes,
                      BitmapBytes(bitmap));
}

// Makes a cube map from one panorama and writes it as an equi-angular picture, as one file for
// each face, or as one picture of the whole layout.
void ConvertDeepToCube(const TConvertOptions& options, TOpenedInputs& inputs,
                       const std::string& output, TOutputKind kind, const TWarn& warn,
                       int threads) {
  std::vector<TDeepPicture> pictures =
      ReadDeepInputs(inputs, threads, [&] { CheckInputsWhole(options, inputs, warn); });
  // Tested before the plan and the area, which both go by the panorama's samples and size.
  if (pictures.front().Empty()) throw EInvalidGraphic(kBitmapNotValid);
  const TCubeLayout& layout = options.layout;
  const TDeepOutput plan = PlanDeepOutput(options, output, kind, InputKind(pictures));
  const TPanoramaArea area = PanoramaArea(options, *inputs.files[0].file, pictures.front().Width(),
                                          pictures.front().Height());
  if (options.eac) {
    const TDeepPicture& panorama = pictures.front();
    if (!area.IsWhole()) {
      throw EConvertError("The equi-angular cube map is made of a panorama of the whole sphere");
    }
    const int faceSize =
        options.faceSize > 0 ? options.faceSize : DefaultFaceSize(panorama.Width());
    // The whole grid of faces is tested here, not one face as in FaceSizeOf. The products are made
    // in 64 bits so that the test itself cannot overflow.
    if (!DeepPictureFits(std::int64_t{kEacColumns} * faceSize, std::int64_t{kEacRows} * faceSize, 4,
                         TSampleDepth::Float)) {
      throw EOutOfResources();
    }
    const TRemapTable table(*PanoramaSource(panorama.Width(), panorama.Height()),
                            *EacTarget(kEacColumns * faceSize, kEacRows * faceSize), options.filter,
                            RotationOfTurn(options.turn), threads);
    TDeepPicture cube = RemappedDeepPicture(options, panorama, table, plan.samples, threads);
    // Read before the vector is cleared, since `panorama` refers into it.
    const std::size_t panoramaBytes = panorama.Bytes().size();
    pictures.clear();
    WriteDeepOrBitmap(cube, output, plan, options, threads, panoramaBytes);
    return;
  }
  // Moved out of the vector, so that this variable is the one owner and can let go of the panorama
  // before encoding.
  TDeepPicture panorama = WorkingPanorama(options, std::move(pictures.front()), threads);
  pictures.clear();
  const int faceSize = FaceSizeOf(options, panorama);
  std::array<TFaceTarget, kCubeFaceCount> targets{};
  // Faces are made and written one after another, so only one of them is in memory at a time.
  if (layout.SeparateFiles()) {
    std::size_t facesWritten = 0;
    for (const TCubeFace face : kFacesInNameOrder) {
      TMadePicture picture(faceSize, faceSize, plan);
      // The file holds the face turned and mirrored as reading it back undoes.
      TLayoutCell cell = layout.Cell(face);
      // The picture holds this one face, so the cell's place in the grid is dropped while its turn
      // and mirroring stay.
      cell.column = 0;
      cell.row = 0;
      // Entries of earlier faces still point into pictures already gone. Only the current face is
      // passed to the projection, so they are not written through.
      targets[static_cast<std::size_t>(face)] = picture.TargetOf(cell, faceSize);
      ProjectIntoTargets(panorama, options, faceSize, area, std::span(&face, 1), targets,
                         plan.samples, picture.IsBitmap(), threads);
      ++facesWritten;
      // The faces not held, and once the last is made the panorama, are the encoder's.
      std::size_t freed = (kCubeFaceCount - 1) * picture.Bytes();
      std::size_t held = picture.Bytes() + panorama.Bytes().size();
      // With faces of 10 MB and a panorama of 100 MB, the first five are written with 50 freed and
      // 110 held, the last with 150 freed and 10 held. The panorama's size has to be read before
      // it is let go of.
      if (facesWritten == kCubeFaceCount) {
        freed += panorama.Bytes().size();
        held = picture.Bytes();
        panorama = TDeepPicture();
      }
      WriteMadePicture(picture, FaceFileToWrite(output, options.faceFiles.convention, face), plan,
                       options, threads, freed, held);
    }
    return;
  }
  TMadePicture cube(std::int64_t{layout.columns} * faceSize, std::int64_t{layout.rows} * faceSize,
                    plan);
  // The cells do not overlap, so one pass over the sphere can fill all the faces of the picture
  // together.
  for (const TCubeFace face : kFacesInNameOrder) {
    targets[static_cast<std::size_t>(face)] = cube.TargetOf(layout.Cell(face), faceSize);
  }
  ProjectIntoTargets(panorama, options, faceSize, area, kFacesInNameOrder, targets, plan.samples,
                     cube.IsBitmap(), threads);
  // Noted before the panorama is let go of, which has to wait until the faces are projected.
  const std::size_t panoramaBytes = panorama.Bytes().size();
  panorama = TDeepPicture();
  if (cube.IsBitmap() && kind == TOutputKind::Jpeg) {
    FillUnusedCells(layout, faceSize, cube.Bitmap());
  }
  WriteMadePicture(cube, output, plan, options, threads, panoramaBytes, cube.Bytes());
}

}  // namespace

// One of the conditions is enough. Asking for 8 bits with --depth is not among them, so it does
// not by itself lead here.
bool TakesDeepRoad(const TConvertOptions& options, const TOpenedInputs& inputs, TOutputKind kind) {
  return HasDeepInput(inputs) || options.linear || kind == TOutputKind::Deep ||
         (options.depth && *options.depth != TSampleDepth::Bits8);
}

std::vector<TSampleDepth> HeldDepths(TOutputKind kind, const TDeepFormat* writer) {
  switch (kind) {
    case TOutputKind::Bmp:
    case TOutputKind::Jpeg:
      return {TSampleDepth::Bits8};
    case TOutputKind::Png: {
      // PNG holds 8 bits even without a deep writer, as the bitmaps' encoder writes that. The
      // writer's depths are added without repeating it.
      std::vector<TSampleDepth> depths = {TSampleDepth::Bits8};
      if (writer != nullptr) {
        for (const TSampleDepth depth : writer->depths) {
          if (!Holds(depths, depth)) depths.push_back(depth);
        }
      }
      return depths;
    }
    case TOutputKind::Deep:
      // Without a writer the list is empty, which tells callers that no depth can be held.
      return writer != nullptr ? writer->depths : std::vector<TSampleDepth>{};
    case TOutputKind::Y4m:
      // A stream keeps its own depth, whatever --depth says.
      return {};
  }
  return {};
}

// Refuses a --depth that the output cannot hold. It passes without a word if no depth was asked
// for or the kind of output cannot be told.
void CheckOutputDepth(const TConvertOptions& options, const std::string& output) {
  if (!options.depth) return;
  const std::optional<TOutputKind> kind = RequestedKind(options, output);
  if (!kind) return;
  const std::vector<TSampleDepth> held = HeldDepths(*kind, DeepWriterOf(options, output, *kind));
  if (Holds(held, *options.depth)) return;
  std::string names;
  for (std::size_t index = 0; index < held.size(); ++index) {
    // Three depths are joined as "a, b and c", two as "a and b": the last one gets the word, the
    // first nothing.
    names += std::string(index == 0                 ? ""
                         : index + 1 == held.size() ? " and "
                                                    : ", ") +
             std::string(DepthName(held[index]));
  }
  throw TUsageError{"--depth " + std::string(DepthName(*options.depth)) + ": output '" + output +
                    "' holds " + names + " only"};
}

TDeepOutput PlanDeepOutput(const TConvertOptions& options, const std::string& output,
                           TOutputKind kind, const TSampleKind& input) {
  TDeepOutput plan;
  plan.kind = kind;
  const TDeepFormat* writer = DeepWriterOf(options, output, kind);
  // --depth goes before the input's depth; either is then fitted to what the output holds.
  const TSampleDepth depth =
      NearestHeldDepth(options.depth.value_or(input.depth), HeldDepths(plan.kind, writer));
  // Two channels are gray with alpha, four are colour with alpha. Alpha is dropped where there is
  // no deep writer or the writer does not hold it.
  const bool alpha =
      (input.channels == 2 || input.channels == 4) && writer != nullptr && writer->holdsAlpha;
  const bool gray = input.channels <= 2 && writer != nullptr && writer->holdsGray;
  // Gray with alpha becomes 2 channels for a writer that holds both, 4 for one that holds alpha
  // but not gray, and 3 for one that holds neither.
  plan.samples = {depth, TransferOfDepth(depth), (gray ? 1 : 3) + (alpha ? 1 : 0)};
  // PNG of 8-bit colour goes to the bitmaps' encoder; what it cannot hold to the deep one.
  const bool bitmapPng =
      plan.kind == TOutputKind::Png && depth == TSampleDepth::Bits8 && plan.samples.channels == 3;
  plan.writer = bitmapPng ? nullptr : writer;
  return plan;
}

// The kind in which the samples are filtered, which can differ from both input and output. At
// least one input is needed, as the first is the starting point.
TSampleKind WorkingKind(const TConvertOptions& options, std::span<const TSampleKind> inputs) {
  TSampleKind working = inputs.front();
  bool integers = false;
  bool floats = false;
  bool alpha = false;
  for (const TSampleKind& kind : inputs) {
    // The whole kind is taken over, so the curve comes along with the depth. Among equal depths
    // the first input's is kept.
    if (DepthRank(kind.depth) > DepthRank(working.depth)) working = kind;
    (IsFloatDepth(kind.depth) ? floats : integers) = true;
    alpha = alpha || kind.channels == 2 || kind.channels == 4;
  }
  // Half is only stored, not computed in: it is widened to float and keeps its curve.
  if (IsFloatDepth(working.depth)) working.depth = TSampleDepth::Float;
  // Integers and floats together have no depth and curve in common, so both go to linear float: a
  // 16-bit face beside a half one gives that, even without --linear.
  if (options.linear || (integers && floats)) {
    working.depth = TSampleDepth::Float;
    working.transfer = TTransfer::Linear;
  }
  // Gray is filtered as three colour channels, so that the samplers need only two forms.
  working.channels = alpha ? 4 : 3;
  return working;
}

std::unique_ptr<TDeepSphereRows> DeepSphereRows(const TConvertOptions& options,
                                                std::vector<TDeepPicture> pictures,
                                                const std::vector<std::string>& names,
                                                const TSampleKind& output) {
  // Noted before any conversion, as the working kind depends on the samples the files came with.
  std::vector<TSampleKind> kinds;
  for (const TDeepPicture& picture : pictures) kinds.push_back(KindOf(picture));
  const TSampleKind working = WorkingKind(options, kinds);
  // Here --linear is set, so the working kind is linear float while the pictures keep their
  // integers. The samplers turn them into light as they read.
  if (ReadAsLinearLight(options, pictures)) {
    // ReadAsLinearLight has made sure that all pictures share one depth, so the first speaks for
    // all.
    if (kinds.front().depth == TSampleDepth::Bits8) {
      return SampledRowsOf<TLinearLight8>(options, std::move(pictures), names, working, output);
    }
    return SampledRowsOf<TLinearLight16>(options, std::move(pictures), names, working, output);
  }
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  // Pictures already in the working kind are left alone, so this costs nothing for plain input.
  for (TDeepPicture& picture : pictures) MakeWorking(picture, working, threads);
  switch (working.depth) {
    case TSampleDepth::Bits8:
      return SampledRowsOf<std::uint8_t>(options, std::move(pictures), names, working, output);
    case TSampleDepth::Bits16:
      return SampledRowsOf<std::uint16_t>(options, std::move(pictures), names, working, output);
    // WorkingKind widens half to float, so in practice only float arrives here; both go to the
    // float sampler.
    case TSampleDepth::Half:
    case TSampleDepth::Float:
      break;
  }
  return SampledRowsOf<float>(options, std::move(pictures), names, working, output);
}

TDeepPicture AllRows(const TDeepSphereRows& rows, const TSampleKind& output, int threads) {
  TDeepPicture sphere(rows.Width(), rows.Height(), output.channels, output.depth, output.transfer);
  // Nothing could be stored, so no row is asked for; the empty picture goes back to the caller.
  if (sphere.Empty()) return sphere;
  const std::span<std::uint8_t> bytes = sphere.Bytes();
  constexpr std::size_t kRowsPerBand = 8;
  ForEachPiece(static_cast<std::size_t>(rows.Height()), kRowsPerBand, threads,
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t row = begin; row < end; ++row) {
                   // Each row goes to its own stretch of the picture, which lets the bands run on
                   // several threads.
                   rows.Row(static_cast<int>(row), bytes.data() + row * sphere.RowBytes());
                 }
               });
  return sphere;
}

// Projects the given faces and stores each row through its face's target. Entries of `targets` for
// faces not in `faces` are not read. With `bitmap` the output has to be 8-bit with three channels.
void ProjectIntoTargets(const TDeepPicture& panorama, const TConvertOptions& options, int faceSize,
                        const TPanoramaArea& area, std::span<const TCubeFace> faces,
                        const std::array<TFaceTarget, kCubeFaceCount>& targets,
                        const TSampleKind& output, bool bitmap, int threads) {
  // Gray counts as three channels here: the samples handed over are colour, with alpha if the
  // panorama has it.
  const int channels = panorama.HasAlpha() ? 4 : 3;
  // Integers filtered in linear light come as linear float.
  const bool linearLight = ReadAsLinearLight(options, std::span(&panorama, 1));
  const TSampleConverter converter(
      linearLight ? TSampleKind{TSampleDepth::Float, TTransfer::Linear, channels}
                  : TSampleKind{panorama.Depth(), panorama.Transfer(), channels},
      output);
  // The size of a pixel in the output, for example 8 bytes for four channels of 16 bits.
  const std::size_t pixelBytes =
      static_cast<std::size_t>(output.channels) * StoredSampleBytes(output.depth);
  const auto contiguous = static_cast<std::ptrdiff_t>(pixelBytes);
  ProjectSphereToFaceRows(
      panorama, faceSize, options.filter, faces,
      [&](TCubeFace face, int y, const void* samples) {
        const TFaceTarget& target = targets[static_cast<std::size_t>(face)];
        // The step can be negative, as in an unturned face of a bitmap, where the next row down
        // lies at a lower address.
        std::uint8_t* to = target.origin + y * target.stepY;
        // An unturned face in a deep picture has its row lying in one piece, so it is converted in
        // place. Turned and mirrored faces and bitmaps go by way of a buffer, pixel by pixel.
        if (!bitmap && target.stepX == contiguous) {
          converter.ConvertRow(samples, to, faceSize);
          return;
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(faceSize) * pixelBytes);
        converter.ConvertRow(samples, row.data(), faceSize);
        const std::uint8_t* from = row.data();
        // `to` moves by the face's own step, which may run backwards or down a column, while
        // `from` runs straight through the buffer.
        for (int x = 0; x < faceSize; ++x, to += target.stepX, from += pixelBytes) {
          if (bitmap) {
            // Red, green and blue as a bitmap's blue, green and red.
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
          } else {
            std::memcpy(to, from, pixelBytes);
          }
        }
      },
      threads, area, RotationOfTurn(options.turn), linearLight);
}

// Makes the six faces as separate pictures in memory, indexed by TCubeFace rather than by the
// order of file names.
TDeepFacePictures DeepCubeFaces(const TConvertOptions& options, TDeepPicture panorama,
                                const TPanoramaArea& area, const TSampleKind& output, int threads) {
  panorama = WorkingPanorama(options, std::move(panorama), threads);
  const int faceSize = FaceSizeOf(options, panorama);
  TDeepFacePictures faces;
  std::array<TFaceTarget, kCubeFaceCount> targets{};
  for (const TCubeFace face : kFacesInNameOrder) {
    TDeepPicture& picture = faces[static_cast<std::size_t>(face)];
    picture = TDeepPicture(faceSize, faceSize, output.channels, output.depth, output.transfer);
    // Each face lies upright in a picture of its own, so the steps are simply one pixel and one
    // row, and the rows can be converted in place.
    if (!picture.Empty())
      targets[static_cast<std::size_t>(face)] = {
          picture.Bytes().data(),
          static_cast<std::ptrdiff_t>(picture.RowBytes() / static_cast<std::size_t>(faceSize)),
          static_cast<std::ptrdiff_t>(picture.RowBytes())};
  }
  ProjectIntoTargets(panorama, options, faceSize, area, kFacesInNameOrder, targets, output, false,
                     threads);
  return faces;
}

std::vector<TDeepPicture> ReadDeepInputs(TOpenedInputs& inputs, int threads,
                                         const std::function<void()>& whenRead) {
  // Sized beforehand: each read fills only the slots of its own index, so threads need no lock and
  // no element moves.
  std::vector<TDeepPicture> pictures(inputs.files.size());
  std::vector<TBitmap> bitmaps(inputs.files.size());
  const auto read = [&](std::size_t index) {
    const TCubeFile& file = inputs.files[index];
    // A null format marks a picture of the ordinary formats, which is drawn into a bitmap now and
    // made a deep picture only after `whenRead`.
    if (const TDeepFormat* format = inputs.deepFormats[index]) {
      // Goes back to the start, wherever earlier reading of the file has left it.
      file.file->Seek(0);
      pictures[index] = format->read(*file.file);
      return;
    }
    LoadPicture(*file.picture, *file.file);
    DrawInto(*file.picture, bitmaps[index]);
  };
  if (inputs.files.size() == 1) {
    read(0);
    inputs.loaded = true;
  } else {
    // Face files decode at once, each on a thread of its own; the first that fails is told.
    const auto each = [&](std::size_t index) {
      // Wraps each read with the file's name, which is needed to tell which of several faces an
      // error is about.
      ReadingFaceFile(inputs.files[index].name, [&] { read(index); });
    };
    if (threads <= 1) {
      for (std::size_t index = 0; index < inputs.files.size(); ++index) each(index);
    } else {
      RunEach(inputs.files.size(), each);
    }
  }
  // Runs with everything decoded but the opened pictures still in place. If it throws, no bitmap
  // has yet been converted.
  whenRead();
  for (std::size_t index = 0; index < inputs.files.size(); ++index) {
    if (inputs.deepFormats[index] != nullptr) continue;
    // The picture shares its store with the bitmap drawn from it: the bitmap is left its
    // only holder.
    inputs.files[index].picture = nullptr;
    inputs.pictures[index].reset();
    // This empties the bitmap as it goes. The files are taken one after another, each spread over
    // the threads, so only one is held twice in part.
    pictures[index] = DeepPictureOfBitmap(bitmaps[index], threads);
  }
  return pictures;
}

// Picks the direction and runs it. Towards the cube the result keeps its initial values; only the
// way to the sphere fills it in.
TDeepRoadTaken ConvertDeep(const TConvertOptions& options, TOpenedInputs& inputs,
                           const std::string& output, TOutputKind kind, const TWarn& warn) {
  // Zero or less means as many threads as MachineThreads gives.
  const int threads = options.threads > 0 ? options.threads : MachineThreads();
  TDeepRoadTaken taken;
  if (options.toCube) {
    ConvertDeepToCube(options, inputs, output, kind, warn, threads);
  } else {
    ConvertDeepToSphere(options, inputs, output, kind, warn, threads, taken);
  }
  return taken;
}
