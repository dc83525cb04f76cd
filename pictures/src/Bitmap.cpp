/*
 * Keeps a picture's pixels in one zeroed, reference-counted block, rows bottom-up and padded to
 * four bytes, and handles its resizing, pixel format changes and sharing between bitmaps.
 * Assigning one bitmap to another hands over the block itself; the writing calls first give the
 * bitmap a block of its own, so a change never shows in the other holders. A resize at whole-byte
 * depths only records how to fill the new block, and the first access to the bytes does the work.
 * Sizes, depth, masks and palette live in the bitmap, not in the block, so they must change
 * together with it.
 */
#include "pictures/Bitmap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "pictures/Errors.h"

// The block that bitmaps share through shared_ptr. It can't be copied, because the destructor
// frees the bytes and a second holder of the raw pointer would free them again.
struct TBitmap::PixelBlock {
  std::size_t size = 0;

  PixelBlock() = default;
  PixelBlock(const PixelBlock&) = delete;
  PixelBlock& operator=(const PixelBlock&) = delete;
  ~PixelBlock() { std::free(bytes_); }

  // A zero-filled block. calloc leaves large blocks to the system's zero pages, so a store
  // that a decoder fills anyway is never written twice.
  static std::shared_ptr<PixelBlock> Allocate(std::uint64_t size) {
    // Checked while the size is still 64 bits wide, before calloc and the cast to size_t see it.
    if (size > kMaxStoreBytes) throw EOutOfResources();
    auto block = std::make_shared<PixelBlock>();
    // At least one byte is asked for, since calloc may answer a size of 0 with null, which the
    // next line would take for a lack of memory.
    block->bytes_ = static_cast<std::uint8_t*>(std::calloc(std::max<std::uint64_t>(size, 1), 1));
    if (block->bytes_ == nullptr) throw EOutOfResources();
    block->size = static_cast<std::size_t>(size);
    return block;
  }

  // The bytes, with a deferred fill made first.
  std::uint8_t* Bytes() {
    if (pendingFill_) {
      // Moved to a local and cleared before it runs, so the fill is made once; the local's end
      // then releases what the fill held, such as the old block of a resize.
      const std::function<void(std::uint8_t*)> fill = std::move(pendingFill_);
      pendingFill_ = nullptr;
      fill(bytes_);
    }
    return bytes_;
  }

  // The content is made by this function at the first look at the bytes, not now: a resized
  // bitmap is often replaced whole (resized, then assigned a picture) before anything reads
  // it, and filling a large store costs a good part of decoding a picture into it. The memory
  // is had already, so the fill cannot fail later; it must not throw.
  // `whiteRow`, when not empty, is every row that the fill makes.
  void DeferFill(std::function<void(std::uint8_t*)> fill, std::vector<std::uint8_t> whiteRow) {
    pendingFill_ = std::move(fill);
    pendingWhiteRow_ = std::move(whiteRow);
  }

  // Where the fill still waiting makes every row one row: that row, and the fill is not made.
  bool TakeWhiteFill(std::vector<std::uint8_t>& row) {
    // An empty row means that the fill mixes white with old pixels, or that no fill waits; the
    // caller then has to go through Bytes().
    if (!pendingFill_ || pendingWhiteRow_.empty()) return false;
    row = std::move(pendingWhiteRow_);
    pendingWhiteRow_.clear();
    pendingFill_ = nullptr;
    return true;
  }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::function<void(std::uint8_t*)> pendingFill_;
  std::vector<std::uint8_t> pendingWhiteRow_;
};

bool TBitmap::IsSupportedDepth(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

namespace {

std::vector<TColor> DefaultPalette(int bitsPerPixel) {
  const int entries = 1 << bitsPerPixel;
  std::vector<TColor> palette(static_cast<std::size_t>(entries));
  for (int index = 0; index < entries; ++index) {
    // Spreads the greys evenly from 0 to 255: 1 bit gives 0 and 255, 4 bits give steps of 17
    // (index 3 is 51), 8 bits give the index itself.
    const int level = index * 255 / (entries - 1);
    palette[static_cast<std::size_t>(index)] = level | (level << 8) | (level << 16);
  }
  return palette;
}

}  // namespace

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

std::uint64_t TBitmap::RowLengthFor(int width, int bitsPerPixel) {
  const std::uint64_t bits =
      static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(bitsPerPixel);
  // Rounds up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, so (120 + 31) / 32 = 4
  // words, 16 bytes.
  return (bits + 31) / 32 * 4;
}

bool TBitmap::StoreFits(int width, int height, int bitsPerPixel) {
  // The product can't overflow at supported depths: a row of 32-bit pixels stays below 2^33 bytes
  // and the height below 2^31. Negative sides count as 0 and so fit.
  return RowLengthFor(width, bitsPerPixel) * static_cast<std::uint64_t>(std::max(height, 0)) <=
         kMaxStoreBytes;
}

std::size_t TBitmap::RowLength() const {
  return static_cast<std::size_t>(RowLengthFor(width_, bitsPerPixel_));
}

TPixelFormat TBitmap::PixelFormat() const {
  switch (bitsPerPixel_) {
    case 1:
      return TPixelFormat::pf1bit;
    case 4:
      return TPixelFormat::pf4bit;
    case 8:
      return TPixelFormat::pf8bit;
    case 16:
      // At 16 and 32 bits the depth alone doesn't settle the format, so the masks decide; masks
      // other than the known ones give pfCustom.
      if (bitFields_ == kBitFields555) return TPixelFormat::pf15bit;
      if (bitFields_ == kBitFields565) return TPixelFormat::pf16bit;
      return TPixelFormat::pfCustom;
    case 24:
      return TPixelFormat::pf24bit;
    case 32:
      return bitFields_ == kBitFields888 ? TPixelFormat::pf32bit : TPixelFormat::pfCustom;
    default:
      return TPixelFormat::pfCustom;
  }
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  int bitsPerPixel = bitsPerPixel_;
  TBitFields bitFields{};
  switch (format) {
    case TPixelFormat::pf1bit:
      bitsPerPixel = 1;
      break;
    case TPixelFormat::pf4bit:
      bitsPerPixel = 4;
      break;
    case TPixelFormat::pf8bit:
      bitsPerPixel = 8;
      break;
    case TPixelFormat::pf15bit:
      bitsPerPixel = 16;
      bitFields = kBitFields555;
      break;
    case TPixelFormat::pf16bit:
      bitsPerPixel = 16;
      bitFields = kBitFields565;
      break;
    case TPixelFormat::pf24bit:
      bitsPerPixel = 24;
      break;
    case TPixelFormat::pf32bit:
      bitsPerPixel = 32;
      bitFields = kBitFields888;
      break;
    case TPixelFormat::pfCustom:
      // pfCustom names no depth or masks to convert to, so the bitmap stays as it is.
      return;
  }
  if (bitsPerPixel == bitsPerPixel_ && bitFields == bitFields_) return;
  std::vector<TColor> palette;
  if (bitsPerPixel <= 8) {
    // The present palette is kept if it fits the new depth: 16 entries survive a change to 8 bits,
    // while 256 entries give way to 16 greys at 4 bits.
    palette = palette_.size() <= (std::size_t{1} << bitsPerPixel) && !palette_.empty()
                  ? palette_
                  : DefaultPalette(bitsPerPixel);
  }
  // Without pixels only the description changes; a later resize allocates with it.
  if (!HasStore()) {
    bitsPerPixel_ = bitsPerPixel;
    bitFields_ = bitFields;
    palette_ = std::move(palette);
    return;
  }
  // Converts into a second bitmap, colour by colour, so a failed allocation leaves this one
  // untouched. AssignTo then shares the new block, and this bitmap is its only owner once the
  // local is gone.
  TBitmap converted;
  converted.NewStore(width_, height_, bitsPerPixel, bitFields, std::move(palette));
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) converted.SetPixels(x, y, Pixels(x, y));
  }
  converted.AssignTo(*this);
}

// Stored indexes aren't touched, so a new palette recolours the picture. At palette depths it may
// hold at most 2, 4 or 8 bits' worth of entries: 2, 16 or 256.
void TBitmap::SetPalette(std::vector<TColor> palette) {
  if (bitsPerPixel_ <= 8 && palette.size() > (std::size_t{1} << bitsPerPixel_)) {
    throw EInvalidGraphic(kBitmapNotValid);
  }
  palette_ = std::move(palette);
}

// Checks and allocation come before the first member changes, so a refused size or depth leaves
// the old picture whole.
void TBitmap::NewStore(int width, int height, int bitsPerPixel, const TBitFields& bitFields,
                       std::vector<TColor> palette) {
  if (width < 0 || height < 0) throw EOutOfResources();
  if (!IsSupportedDepth(bitsPerPixel)) throw EInvalidGraphic(kBitmapNotValid);
  if (bitsPerPixel <= 8 ? palette.size() > 256 : !palette.empty()) {
    throw EInvalidGraphic(kBitmapNotValid);
  }
  std::shared_ptr<PixelBlock> store;
  // A picture with a side of 0 keeps its sizes but has no block; the other methods test for that
  // null store.
  if (width > 0 && height > 0) {
    store = PixelBlock::Allocate(RowLengthFor(width, bitsPerPixel) *
                                 static_cast<std::uint64_t>(height));
  }
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  bitFields_ = EffectiveBitFields(bitsPerPixel, bitFields);
  palette_ = std::move(palette);
  store_ = std::move(store);
}

void TBitmap::SetWidth(int width) {
  if (width != width_) Resize(width, height_);
}

void TBitmap::SetHeight(int height) {
  if (height != height_) Resize(width_, height);
}

// The content of a resized store of whole-byte pixels: white everywhere, then the old
// picture's top-left part where it fits. The old block is held, shared, until the fill is made,
// so whoever writes into it meanwhile writes into a copy.
struct TBitmap::ResizeFill {
  std::vector<std::uint8_t> whiteRow;  // one row of the new store, all white
  int newHeight = 0;
  std::shared_ptr<PixelBlock> old;  // null when nothing is kept
  std::size_t oldRowLength = 0;
  int oldHeight = 0;
  int keptHeight = 0;
  std::size_t keptBytes = 0;  // of each kept row

  void operator()(std::uint8_t* bytes) const {
    const std::size_t newRowLength = whiteRow.size();
    for (int row = 0; row < newHeight; ++row) {
      std::memcpy(bytes + static_cast<std::size_t>(row) * newRowLength, whiteRow.data(),
                  newRowLength);
    }
    // Must come before the use of `old`, which may be null when nothing is kept.
    if (keptHeight == 0 || keptBytes == 0) return;
    // Runs the old block's own waiting fill first, so several resizes in a row resolve from the
    // oldest to the newest.
    const std::uint8_t* oldBytes = old->Bytes();
    for (int y = 0; y < keptHeight; ++y) {
      // Both pictures count rows from the bottom, so top rows are matched from the end: growing
      // from 3 rows to 5, row 0 goes from stored row 2 to stored row 4.
      std::memcpy(bytes + static_cast<std::size_t>(newHeight - 1 - y) * newRowLength,
                  oldBytes + static_cast<std::size_t>(oldHeight - 1 - y) * oldRowLength, keptBytes);
    }
  }
};

void TBitmap::Resize(int width, int height) {
  if (width < 0 || height < 0) throw EOutOfResources();
  // A side of 0 drops the pixels for good; growing again starts from white. Setting the width and
  // then the height of a new bitmap passes through here first and allocates on the second call.
  if (width == 0 || height == 0) {
    width_ = width;
    height_ = height;
    store_.reset();
    return;
  }
  const std::uint64_t newRowLength = RowLengthFor(width, bitsPerPixel_);
  std::shared_ptr<PixelBlock> resized =
      PixelBlock::Allocate(newRowLength * static_cast<std::uint64_t>(height));

  ResizeFill fill;
  // One white row made pixel by pixel, copied into the others.
  fill.whiteRow.assign(static_cast<std::size_t>(newRowLength), 0);
  const std::uint32_t white = RawOfColour(clWhite, Layout());
  for (int x = 0; x < width; ++x) WriteRawPixel(fill.whiteRow.data(), x, bitsPerPixel_, white);
  fill.newHeight = height;
  const int keptWidth = HasStore() ? std::min(width, width_) : 0;
  fill.keptHeight = HasStore() ? std::min(height, height_) : 0;
  fill.old = store_;
  // Row length and height of the old block are taken while the members still describe it; they
  // change only at the end.
  fill.oldRowLength = RowLength();
  fill.oldHeight = height_;
  // At 1 and 4 bits the division gives 0, so the fill only paints white and the loop below copies
  // the old pixels.
  fill.keptBytes =
      static_cast<std::size_t>(keptWidth) * static_cast<std::size_t>(bitsPerPixel_ / 8);

  if (bitsPerPixel_ % 8 == 0) {
    std::vector<std::uint8_t> whiteOnly;
    // Copied before `fill` is moved away, and only if no old pixel survives, since TakeWhiteFill
    // promises that every row is this one.
    if (fill.keptHeight == 0 || fill.keptBytes == 0) whiteOnly = fill.whiteRow;
    resized->DeferFill(std::move(fill), std::move(whiteOnly));
  } else {
    // Pixels smaller than a byte are kept one by one, now.
    std::uint8_t* bytes = resized->Bytes();
    fill(bytes);
    for (int y = 0; y < fill.keptHeight; ++y) {
      // Still reads the old picture, because store_ and height_ are replaced only after the loop.
      const std::uint8_t* source = ScanLine(y);
      std::uint8_t* target = bytes + static_cast<std::size_t>(height - 1 - y) * newRowLength;
      for (int x = 0; x < keptWidth; ++x) {
        WriteRawPixel(target, x, bitsPerPixel_, ReadRawPixel(source, x, bitsPerPixel_));
      }
    }
  }
  width_ = width;
  height_ = height;
  store_ = std::move(resized);
}

void TBitmap::Assign(TGraphic* source) {
  // A null source empties the picture but keeps its depth, masks and palette.
  if (source == nullptr) {
    width_ = 0;
    height_ = 0;
    store_.reset();
  } else {
    source->AssignTo(*this);
  }
  Changed();
}

// Costs no pixel copy: both bitmaps hold the same block until one of them writes. Changed() is
// left to the caller, as Assign does it.
void TBitmap::AssignTo(TBitmap& destination) {
  if (&destination == this) return;
  destination.width_ = width_;
  destination.height_ = height_;
  destination.bitsPerPixel_ = bitsPerPixel_;
  destination.bitFields_ = bitFields_;
  destination.palette_ = palette_;
  destination.store_ = store_;
}

bool TBitmap::SharesStoreWith(const TBitmap& other) const {
  return store_ != nullptr && store_ == other.store_;
}

std::span<const std::uint8_t> TBitmap::Store() const {
  if (!store_) return {};
  // Even this const look may run a waiting fill, which writes into the block.
  return {store_->Bytes(), store_->size};
}

std::span<std::uint8_t> TBitmap::MutableStore() {
  if (!store_) return {};
  // Has to precede Bytes(), as it may replace the block; pointers taken earlier then still show
  // the old one.
  MakeStoreUnique();
  return {store_->Bytes(), store_->size};
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
  if (!store_ || y < 0 || y >= height_) return nullptr;
  return store_->Bytes() + static_cast<std::size_t>(height_ - 1 - y) * RowLength();
}

std::size_t TBitmap::DiscardRows(int first, int end) {
  first = std::max(first, 0);
  end = std::min(end, height_);
  // A shared block is left alone, since another bitmap or a waiting resize still needs its rows.
  if (!store_ || store_.use_count() != 1 || first >= end) return 0;
  // Rows are stored bottom-up: rows [first, end) are the bytes from row end - 1 to row first.
  const auto start = reinterpret_cast<std::uintptr_t>(store_->Bytes()) +
                     static_cast<std::uintptr_t>(height_ - end) * RowLength();
  const std::uintptr_t finish = start + static_cast<std::uintptr_t>(end - first) * RowLength();
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds inwards to whole pages, so neighbouring rows keep their bytes: with pages of 4096, the
  // range 10000 to 20000 shrinks to 12288 to 16384, and 4096 is returned.
  const std::uintptr_t from = (start + page - 1) / page * page;
  const std::uintptr_t to = finish / page * page;
  if (to <= from) return 0;
  // On success the system takes the pages back and the rows lose their content; on failure nothing
  // is lost and 0 is returned.
  if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) return 0;
  return static_cast<std::size_t>(to - from);
}

std::uint8_t* TBitmap::MutableScanLine(int y) {
  if (!store_ || y < 0 || y >= height_) return nullptr;
  MakeStoreUnique();
  return store_->Bytes() + static_cast<std::size_t>(height_ - 1 - y) * RowLength();
}

// On true the rows stay zeroed rather than white, and the caller must write them itself. Refused
// for a shared block, whose other holders still expect the white.
bool TBitmap::TakeWhiteFill(std::vector<std::uint8_t>& whiteRow) {
  return store_ && store_.use_count() == 1 && store_->TakeWhiteFill(whiteRow);
}

void TBitmap::MakeStoreUnique() {
  // A resize whose fill still waits counts as a holder too, so writing to the source bitmap can't
  // alter what that fill will copy.
  if (store_ && store_.use_count() > 1) {
    auto copy = PixelBlock::Allocate(store_->size);
    std::memcpy(copy->Bytes(), store_->Bytes(), store_->size);
    store_ = std::move(copy);
  }
}

TColor TBitmap::Pixels(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0 || y >= height_ || !store_) return clInvalid;
  return ColourOfRaw(ReadRawPixel(ScanLine(y), x, bitsPerPixel_), Layout());
}

void TBitmap::SetPixels(int x, int y, TColor colour) {
  const TColor ordinary = OrdinaryColour(colour);
  // Writes outside the picture are ignored, where Pixels answers clInvalid.
  if (x < 0 || x >= width_ || y < 0 || y >= height_ || !store_) return;
  std::uint8_t* row = MutableScanLine(y);
  WriteRawPixel(row, x, bitsPerPixel_, RawOfColour(ordinary, Layout()));
}

void TBitmap::Draw(TCanvas& canvas, int left, int top) {
  if (!Empty()) canvas.DrawBitmap(left, top, *this);
}
