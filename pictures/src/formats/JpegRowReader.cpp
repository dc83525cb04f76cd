// TJPEGRowReader: a JPEG file's wanted rows decoded in order, cropped to the wanted columns,
// skipping the rows of MCUs that no row wants, shared among several decompressors where that pays.

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "formats/JpegLibrary.h"
#include "formats/JpegScanIndex.h"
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

// The MCU size of a decompressor whose output dimensions are calculated.
TMcuSize McuOf(const jpeg_decompress_struct& info) {
  return {info.max_h_samp_factor * info.min_DCT_scaled_size,
          info.max_v_samp_factor * info.min_DCT_scaled_size};
}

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

// Rows [firstRow, endRow) for one decompressor; the last one reads the file through to its end.
struct TBand {
  int firstRow = 0;
  int endRow = 0;
  bool toTheEnd = false;
};

// Decompressors at most that share a file's rows, each reading its data from the start.
constexpr int kMaxBands = 4;
// Pictures of fewer pixels are decoded by one decompressor.
constexpr std::uint64_t kSharedPixels = std::uint64_t{1} << 20;

// The bands of rows that decompressors take, top band first, each on a thread of its own; one
// band over all rows for no split. Each decompressor reads the coded data from the start up to
// its band's last row (the entropy decoding, about half the time of a whole decode at 1/1), and
// turns its wanted rows into pixels only within its own crop (the other half); the last band
// reads through to the end. The bands are those whose slowest one is fastest.
std::vector<TBand> ChooseBands(const TRowDemand& demand, int width, int height, TMcuSize mcu,
                               TJPEGSplit split) {
  const std::vector<TBand> single = {{0, height, true}};
  if (split == TJPEGSplit::Never || width <= 0 || height <= 0) return single;
  constexpr double kEntropyShare = 0.5;
  constexpr double kWorthwhile = 0.85;
  const int maxBands =
      split == TJPEGSplit::Always ? kMaxBands : std::clamp(MachineThreads(), 1, kMaxBands);
  // Bands begin and end at candidate rows only, every eighth row of MCUs on tall pictures, so
  // that the search stays short whatever the picture's height.
  const int step = mcu.height * std::max(1, height / mcu.height / 64);
  const auto rows = static_cast<std::size_t>(height);
  std::vector<int> rowsAbove(rows + 1, 0);
  for (std::size_t y = 0; y < rows; ++y) {
    rowsAbove[y + 1] =
        rowsAbove[y] + (WantedColumns(demand, static_cast<int>(y), width).Empty() ? 0 : 1);
  }
  // The columns wanted rows span in each stretch of rows between candidates.
  std::vector<TColumnRange> stretches;
  for (int row = 0; row < height; row += step) {
    TColumnRange span{width, 0};
    for (int y = row; y < std::min(height, row + step); ++y) {
      span = Join(span, WantedColumns(demand, y, width));
    }
    stretches.push_back(span);
  }
  const auto cost = [&](int firstRow, int endRow, TColumnRange span, bool toTheEnd) {
    const int wantedRows =
        rowsAbove[static_cast<std::size_t>(endRow)] - rowsAbove[static_cast<std::size_t>(firstRow)];
    const TColumnRange columns = CropOf(span, width, mcu);
    const double entropy = kEntropyShare * (toTheEnd ? height : endRow) / height;
    return entropy +
           (1 - kEntropyShare) * (columns.end - columns.begin) / width * wantedRows / height;
  };
  TColumnRange all{width, 0};
  for (const TColumnRange& span : stretches) all = Join(all, span);
  const double whole = cost(0, height, all, true);
  // The bands, each as long as it may be without costing more than `limit`, or none when more
  // than maxBands are needed.
  const auto bandsWithin = [&](double limit) {
    std::vector<TBand> bands;
    int first = 0;
    while (static_cast<int>(bands.size()) < maxBands) {
      TColumnRange rest{width, 0};
      for (std::size_t s = static_cast<std::size_t>(first / step); s < stretches.size(); ++s) {
        rest = Join(rest, stretches[s]);
      }
      if (cost(first, height, rest, true) <= limit) {
        bands.push_back({first, height, true});
        return bands;
      }
      if (static_cast<int>(bands.size()) + 1 == maxBands) break;
      TColumnRange span{width, 0};
      int end = first;
      for (std::size_t s = static_cast<std::size_t>(first / step); s < stretches.size(); ++s) {
        const TColumnRange longer = Join(span, stretches[s]);
        const int longerEnd = std::min(height, (static_cast<int>(s) + 1) * step);
        if (cost(first, longerEnd, longer, false) > limit) break;
        span = longer;
        end = longerEnd;
      }
      if (end == first || end == height) break;
      bands.push_back({first, end, false});
      first = end;
    }
    return std::vector<TBand>{};
  };
  // The lowest limit that some bands keep to, found by halving, then those bands.
  double low = 0;
  double high = whole;
  for (int round = 0; round < 30; ++round) {
    const double middle = (low + high) / 2;
    (bandsWithin(middle).empty() ? low : high) = middle;
  }
  std::vector<TBand> bands = bandsWithin(high);
  // A band with no wanted row has nothing to decode, but the last one reads the file through.
  std::erase_if(bands, [&](const TBand& band) {
    return !band.toTheEnd && rowsAbove[static_cast<std::size_t>(band.endRow)] ==
                                 rowsAbove[static_cast<std::size_t>(band.firstRow)];
  });
  if (bands.size() < 2) return single;
  if (split == TJPEGSplit::Always) return bands;
  const bool large =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >= kSharedPixels;
  return large && high < kWorthwhile * whole ? bands : single;
}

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
  const auto width = static_cast<int>(info.output_width);
  const auto height = static_cast<int>(info.output_height);
  const TMcuSize mcu = McuOf(info);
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

// A second decompressor of the file, set up and started as the first one.
std::unique_ptr<TDecompressor> StartedDecompressor(const TStream& file, std::uint64_t start,
                                                   const TJPEGSettings& settings) {
  auto decompressor = std::make_unique<TDecompressor>(file, start);
  decompressor->ReadHeader();
  const TOutputPlan plan = SetUpOutput(*decompressor, settings);
  CheckOutputSize(*decompressor, plan);
  StartDecompress(*decompressor, settings);
  return decompressor;
}

// Bands of about as many wanted rows each, beginning and ending at rows of MCUs, as many as
// `most` or fewer.
std::vector<TBand> EvenBands(const TRowDemand& demand, int width, int height, TMcuSize mcu,
                             int most) {
  std::vector<int> wantedRows;
  for (int y = 0; y < height; ++y) {
    if (!WantedColumns(demand, y, width).Empty()) wantedRows.push_back(y);
  }
  std::vector<TBand> bands;
  if (wantedRows.empty()) return bands;
  const auto wanted = static_cast<std::int64_t>(wantedRows.size());
  int first = 0;
  for (int band = 1; band <= most && first < height; ++band) {
    int end = height;
    if (band < most) {
      const int row = wantedRows[static_cast<std::size_t>(wanted * band / most)];
      end = std::max(first, row / mcu.height * mcu.height);
      if (end == first) continue;
    }
    bands.push_back({first, end, false});
    first = end;
  }
  return bands;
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

bool TJPEGRowReader::DecodesSmaller(int denominator) const {
  if (denominator == 1) return true;
  const bool scale = denominator == 2 || denominator == 4 || denominator == 8;
  return scale && state_->settings.scaleDenominator == 1;
}

void TJPEGRowReader::DecodeSmaller(int denominator) {
  if (DecodesSmaller(denominator)) state_->settings.scaleDenominator = denominator;
}

void TJPEGRowReader::DecodeGrayExactly() {
  state_->settings.exactGray = true;
}

void TJPEGRowReader::ReadRows(const TRowDemand& demand, const TRowVisitor& visit,
                              TJPEGSplit split) {
  if (!state_->streamable || !state_->decompressor) return;
  TDecompressor& decompressor = *state_->decompressor;
  jpeg_decompress_struct& info = decompressor.Info();
  const TOutputPlan plan = SetUpOutput(decompressor, state_->settings);
  CheckOutputSize(decompressor, plan);
  const auto height = static_cast<int>(info.output_height);
  // A file of several scans is entropy-decoded whole when decompression starts, and several
  // decompressors would hold its coefficients several times.
  const bool oneScan = !plan.quantize && !jpeg_has_multiple_scans(&info);
  const auto width = static_cast<int>(info.output_width);
  const bool large =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >= kSharedPixels;
  bool started = false;
  if (oneScan && (split == TJPEGSplit::Always ||
                  (split == TJPEGSplit::Automatic && large && MachineThreads() > 1))) {
    // The scan's MCUs found on many threads, then the rows shared out evenly: each
    // decompressor is fed the blocks of its own rows.
    StartDecompress(decompressor, state_->settings);
    started = true;
    const std::unique_ptr<TScanIndex> index = TScanIndex::Build(
        info, *state_->file, decompressor.DataPosition(), std::max(MachineThreads(), 2));
    if (index) {
      const std::vector<TBand> bands =
          EvenBands(demand, width, height, McuOf(info), std::max(MachineThreads(), 2));
      RunEach(bands.size(), [&](std::size_t task) {
        std::unique_ptr<TDecompressor> own;
        if (task > 0) own = StartedDecompressor(*state_->file, state_->start, state_->settings);
        TDecompressor& bandDecompressor = task > 0 ? *own : decompressor;
        const TScanIndex::TFeed feed(*index, bandDecompressor);
        DecodeBand(bandDecompressor, plan, bands[task], demand, visit, nullptr);
      });
      return;
    }
  }
  const std::vector<TBand> bands = oneScan ? ChooseBands(demand, width, height, McuOf(info), split)
                                           : std::vector<TBand>{{0, height, true}};

  // Each band decodes on a thread of its own, those above the last reading the same file from
  // its start; the last one, which reads the whole file, on this one. Its failure is the file's
  // first one, and stops the others.
  std::atomic<bool> stop{false};
  const std::size_t last = bands.size() - 1;
  RunEach(bands.size(), [&](std::size_t task) {
    if (task == 0) {
      try {
        if (!started) StartDecompress(decompressor, state_->settings);
        DecodeBand(decompressor, plan, bands[last], demand, visit, nullptr);
      } catch (...) {
        stop = true;
        throw;
      }
      return;
    }
    const std::unique_ptr<TDecompressor> bandDecompressor =
        StartedDecompressor(*state_->file, state_->start, state_->settings);
    DecodeBand(*bandDecompressor, plan, bands[task - 1], demand, visit, &stop);
  });
}
