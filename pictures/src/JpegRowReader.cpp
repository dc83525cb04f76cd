// TJPEGRowReader: a JPEG file's wanted rows decoded in order, cropped to the wanted columns,
// skipping the rows of MCUs that no row wants, split between two decompressors where that pays.

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "JpegLibrary.h"
#include "pictures/Parallel.h"
#include "pictures/RowReader.h"
#include "pictures/Stream.h"

using namespace jpeg_library;

namespace {

// Fancy upsampling reads the chroma samples beside each pixel, and block smoothing (for files
// whose progression is incomplete) the DC values of the blocks up to two blocks away. A cropped
// decode takes the edges of its crop for the picture's edges, which changes pixels near them,
// so a crop reaches two columns of MCUs beyond the wanted columns: every column of MCUs holds
// at least one block of every component. The library's skip keeps the rows above that
// upsampling and smoothing read, so the rows after a skip come out as in the whole decode; the
// tests against the whole decode check both.

// Columns of MCUs beyond the wanted columns in a crop.
constexpr int kCropMarginMcus = 2;

// The size of an MCU in output pixels.
struct TMcuSize {
  int width = 8;
  int height = 8;
};

TColumnRange WantedColumns(const TRowDemand& demand, int y, int width) {
  if (y < 0 || y >= static_cast<int>(demand.size())) return {};
  const TColumnRange range = demand[static_cast<std::size_t>(y)];
  return {std::max(range.begin, 0), std::min(range.end, width)};
}

// The smallest range holding both; an empty range adds nothing.
TColumnRange Join(TColumnRange span, TColumnRange range) {
  if (range.Empty()) return span;
  return {std::min(span.begin, range.begin), std::max(span.end, range.end)};
}

// The columns that wanted rows span, widened by the margin; one column when no row is wanted.
TColumnRange CropOf(TColumnRange span, int width, TMcuSize mcu) {
  if (span.Empty()) return {0, std::min(width, 1)};
  const int margin = kCropMarginMcus * mcu.width;
  return {std::max(0, span.begin - margin), std::min(width, span.end + margin)};
}

// The crop for rows [firstRow, endRow).
TColumnRange CropColumns(const TRowDemand& demand, int firstRow, int endRow, int width,
                         TMcuSize mcu) {
  TColumnRange span{width, 0};
  for (int y = firstRow; y < endRow; ++y) span = Join(span, WantedColumns(demand, y, width));
  return CropOf(span, width, mcu);
}

// The row at which a second decompressor takes over from one that decodes the rows above it,
// or 0 for no split. Each decompressor reads the coded data from the start up to its last row
// (the entropy decoding, about half the time of a whole decode at 1/1), and turns its wanted
// rows into pixels only within its own crop (the other half).
int ChooseSplitRow(const TRowDemand& demand, int width, int height, TMcuSize mcu,
                   TJPEGSplit split) {
  if (split == TJPEGSplit::Never || width <= 0 || height <= 0) return 0;
  constexpr double kEntropyShare = 0.5;
  constexpr std::uint64_t kMinimumPixels = std::uint64_t{1} << 20;
  constexpr double kWorthwhile = 0.85;
  // The wanted rows and the columns they span, above each row and from each row down, so that
  // every candidate costs the same few steps whatever the picture's height.
  const auto rows = static_cast<std::size_t>(height);
  std::vector<int> rowsAbove(rows + 1, 0);
  std::vector<TColumnRange> spanAbove(rows + 1, TColumnRange{width, 0});
  std::vector<TColumnRange> spanBelow(rows + 1, TColumnRange{width, 0});
  for (std::size_t y = 0; y < rows; ++y) {
    const TColumnRange range = WantedColumns(demand, static_cast<int>(y), width);
    rowsAbove[y + 1] = rowsAbove[y] + (range.Empty() ? 0 : 1);
    spanAbove[y + 1] = Join(spanAbove[y], range);
  }
  for (std::size_t y = rows; y-- > 0;) {
    spanBelow[y] = Join(spanBelow[y + 1], WantedColumns(demand, static_cast<int>(y), width));
  }
  const auto cost = [&](int firstRow, int endRow, bool fromTheStart) {
    const int wantedRows =
        rowsAbove[static_cast<std::size_t>(endRow)] - rowsAbove[static_cast<std::size_t>(firstRow)];
    const TColumnRange columns =
        CropOf(firstRow == 0 ? spanAbove[static_cast<std::size_t>(endRow)]
                             : spanBelow[static_cast<std::size_t>(firstRow)],
               width, mcu);
    const double entropy = kEntropyShare * (fromTheStart ? endRow : height) / height;
    return std::pair{
        entropy + (1 - kEntropyShare) * (columns.end - columns.begin) / width * wantedRows / height,
        wantedRows};
  };
  const double whole = cost(0, height, false).first;
  int bestRow = 0;
  double best = whole;
  // Candidates at every eighth row of MCUs keep the search short on tall pictures.
  const int step = mcu.height * std::max(1, height / mcu.height / 64);
  for (int row = step; row < height; row += step) {
    const auto [top, topRows] = cost(0, row, true);
    const auto [rest, restRows] = cost(row, height, false);
    if (topRows == 0 || restRows == 0) continue;
    const double both = std::max(top, rest);
    if (bestRow == 0 || both < best) {
      best = both;
      bestRow = row;
    }
  }
  if (split == TJPEGSplit::Always) return bestRow;
  const bool large =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >= kMinimumPixels;
  const bool parallel = MachineThreads() >= 2;
  return large && parallel && best < kWorthwhile * whole ? bestRow : 0;
}

// Rows [firstRow, endRow) for one decompressor; the last one reads the file through to its end.
struct TBand {
  int firstRow = 0;
  int endRow = 0;
  bool toTheEnd = false;
};

// Skips the whole rows of MCUs before the one that holds row y.
void SkipTowards(TDecompressor& decompressor, int y, TMcuSize mcu) {
  jpeg_decompress_struct& info = decompressor.Info();
  const int current = static_cast<int>(info.output_scanline);
  const int target = y / mcu.height * mcu.height;
  if (target - current < mcu.height) return;
  decompressor.Run([&] { jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(target - current)); });
}

// Decodes a band with a decompressor set up for output, handing over its wanted rows. Stops
// early when `stop` is set.
void DecodeBand(TDecompressor& decompressor, const TOutputPlan& plan, const TBand& band,
                const TRowDemand& demand, const TRowVisitor& visit, const std::atomic<bool>* stop) {
  jpeg_decompress_struct& info = decompressor.Info();
  StartDecompress(decompressor);
  const auto width = static_cast<int>(info.output_width);
  const auto height = static_cast<int>(info.output_height);
  const TMcuSize mcu{info.max_h_samp_factor * info.min_DCT_scaled_size,
                     info.max_v_samp_factor * info.min_DCT_scaled_size};
  // Dithering carries errors along the rows and down from row to row.
  const bool wholeRows = plan.quantize;

  JDIMENSION firstColumn = 0;
  if (!wholeRows) {
    const TColumnRange crop = CropColumns(demand, band.firstRow, band.endRow, width, mcu);
    if (crop.begin > 0 || crop.end < width) {
      firstColumn = static_cast<JDIMENSION>(crop.begin);
      auto cropWidth = static_cast<JDIMENSION>(crop.end - crop.begin);
      decompressor.Run([&] { jpeg_crop_scanline(&info, &firstColumn, &cropWidth); });
    }
  }
  TBitmap row;
  row.NewStore(static_cast<int>(info.output_width), 1, plan.BitsPerPixel(), {},
               OutputPalette(info, plan));
  std::vector<JSAMPLE> inkRow(plan.inks ? std::size_t{info.output_width} * 4 : 0);
  std::uint8_t* const target = row.MutableScanLine(0);
  // A source that never suspends never gives 0 rows; `stalled` only guards the loops, and
  // the decode then ends as the whole decode ends.
  bool stalled = false;
  const auto readRow = [&] {
    stalled = stalled || ReadNextRows(decompressor, plan, {&target, 1}, inkRow) == 0;
  };

  for (int y = band.firstRow; y < std::min(band.endRow, height) && !stalled; ++y) {
    if (WantedColumns(demand, y, width).Empty()) continue;
    if (stop != nullptr && stop->load()) return;
    if (!wholeRows) SkipTowards(decompressor, y, mcu);
    while (!stalled && static_cast<int>(info.output_scanline) <= y) readRow();
    if (!stalled) visit(y, row, static_cast<int>(firstColumn));
  }
  if (!band.toTheEnd) return;
  // Through to the end of the file, as the whole decode reads it, so that this fails where
  // that fails. Skipping the last row too would end the decode without reading the rest.
  const int last = height - 1;
  if (!wholeRows && !stalled && static_cast<int>(info.output_scanline) < last) {
    decompressor.Run(
        [&] { jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(last) - info.output_scanline); });
  }
  while (!stalled && info.output_scanline < info.output_height) readRow();
  decompressor.Run([&] { jpeg_finish_decompress(&info); });
}

}  // namespace

struct TJPEGRowReader::State {
  const TStream* file = nullptr;
  std::uint64_t start = 0;
  TJPEGSettings settings;
  std::unique_ptr<TDecompressor> decompressor;
  int width = 0;
  int height = 0;
  bool streamable = false;
};

TJPEGRowReader::TJPEGRowReader(const TStream& file, const TJPEGSettings& settings)
    : state_(std::make_unique<State>()) {
  state_->file = &file;
  state_->start = file.Position();
  state_->settings = settings;
  // An empty file loads, and fails only when decoded, on the whole picture's road.
  if (file.Remaining() == 0) return;
  state_->decompressor = std::make_unique<TDecompressor>(file, state_->start);
  state_->decompressor->ReadHeader();
  const jpeg_decompress_struct& info = state_->decompressor->Info();
  state_->width = static_cast<int>(info.image_width);
  state_->height = static_cast<int>(info.image_height);
  const TOutputPlan plan = ChooseOutput(info, settings);
  state_->streamable = !(plan.quantize && !plan.gray && settings.twoPassQuantizer);
}

TJPEGRowReader::~TJPEGRowReader() = default;

bool TJPEGRowReader::Streamable() const {
  return state_->streamable;
}
int TJPEGRowReader::Width() const {
  return state_->width;
}
int TJPEGRowReader::Height() const {
  return state_->height;
}

void TJPEGRowReader::ReadRows(const TRowDemand& demand, const TRowVisitor& visit,
                              TJPEGSplit split) {
  if (!state_->streamable || !state_->decompressor) return;
  TDecompressor& decompressor = *state_->decompressor;
  jpeg_decompress_struct& info = decompressor.Info();
  const TOutputPlan plan = SetUpOutput(decompressor, state_->settings);
  CheckOutputSize(decompressor, plan);
  const auto height = static_cast<int>(info.output_height);
  // A file of several scans is entropy-decoded whole when decompression starts, and two
  // decompressors would hold its coefficients twice.
  const int splitRow = plan.quantize || jpeg_has_multiple_scans(&info)
                           ? 0
                           : ChooseSplitRow(demand, static_cast<int>(info.output_width), height,
                                            {info.max_h_samp_factor * info.min_DCT_scaled_size,
                                             info.max_v_samp_factor * info.min_DCT_scaled_size},
                                            split);

  // The top band decodes on a thread of its own, reading the same file from its start.
  std::atomic<bool> stop{false};
  std::exception_ptr topFailure;
  std::thread top;
  if (splitRow > 0) {
    top = std::thread([&] {
      try {
        TDecompressor topDecompressor(*state_->file, state_->start);
        topDecompressor.ReadHeader();
        const TOutputPlan topPlan = SetUpOutput(topDecompressor, state_->settings);
        CheckOutputSize(topDecompressor, topPlan);
        DecodeBand(topDecompressor, topPlan, {0, splitRow, false}, demand, visit, &stop);
      } catch (...) {
        topFailure = std::current_exception();
      }
    });
  }
  const auto joinTop = [&] {
    if (top.joinable()) top.join();
  };
  try {
    DecodeBand(decompressor, plan, {splitRow, height, true}, demand, visit, nullptr);
  } catch (...) {
    // This decompressor reads the whole file, so its failure is the file's first one.
    stop = true;
    joinTop();
    throw;
  }
  joinTop();
  if (topFailure) std::rethrow_exception(topFailure);
}
