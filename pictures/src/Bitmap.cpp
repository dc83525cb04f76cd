#include "pictures/Bitmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "pictures/Errors.h"

struct TBitmap::PixelBlock {
  std::size_t size = 0;

  PixelBlock() = default;
  PixelBlock(const PixelBlock&) = delete;
  PixelBlock& operator=(const PixelBlock&) = delete;
  ~PixelBlock() { std::free(bytes_); }

  // A zero-filled block. calloc leaves large blocks to the system's zero pages, so a store
  // that a decoder fills anyway is never written twice.
  static std::shared_ptr<PixelBlock> Allocate(std::uint64_t size) {
    if (size > kMaxStoreBytes) throw EOutOfResources();
    auto block = std::make_shared<PixelBlock>();
    block->bytes_ = static_cast<std::uint8_t*>(std::calloc(std::max<std::uint64_t>(size, 1), 1));
    if (block->bytes_ == nullptr) throw EOutOfResources();
    block->size = static_cast<std::size_t>(size);
    return block;
  }

  // The bytes, with a deferred fill made first.
  std::uint8_t* Bytes() {
    if (pendingFill_) {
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
  void DeferFill(std::function<void(std::uint8_t*)> fill) { pendingFill_ = std::move(fill); }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::function<void(std::uint8_t*)> pendingFill_;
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

constexpr TBitFields kBitFields555{0x7C00, 0x03E0, 0x001F};
constexpr TBitFields kBitFields565{0xF800, 0x07E0, 0x001F};
constexpr TBitFields kBitFields888{0x00FF0000, 0x0000FF00, 0x000000FF};

// 16- and 32-bit pixels without masks are 5-5-5 and 8-8-8 with blue lowest.
TBitFields EffectiveBitFields(int bitsPerPixel, const TBitFields& bitFields) {
  if (bitFields.red != 0 || bitFields.green != 0 || bitFields.blue != 0) return bitFields;
  if (bitsPerPixel == 16) return kBitFields555;
  if (bitsPerPixel == 32) return kBitFields888;
  return {};
}

// A channel of `mask` widened to 8 bits: the top bits repeated into the low ones, so that a
// full channel gives 255.
std::uint32_t ChannelToByte(std::uint32_t raw, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask >> shift);
  std::uint32_t value = (raw & mask) >> shift;
  if (bits >= 8) return (value >> (bits - 8)) & 0xFF;
  std::uint32_t widened = 0;
  int filled = 0;
  while (filled < 8) {
    widened = (widened << bits) | value;
    filled += bits;
  }
  return (widened >> (filled - 8)) & 0xFF;
}

std::uint32_t ByteToChannel(std::uint32_t byte, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask >> shift);
  const std::uint32_t value = bits >= 8 ? byte << (bits - 8) : byte >> (8 - bits);
  return (value << shift) & mask;
}

constexpr int Red(TColor colour) {
  return colour & 0xFF;
}
constexpr int Green(TColor colour) {
  return (colour >> 8) & 0xFF;
}
constexpr int Blue(TColor colour) {
  return (colour >> 16) & 0xFF;
}

// The system colours a reference may name, indices 0 to 30, in the classic desktop scheme.
constexpr std::array<TColor, 31> kSystemColours = {
    0xC8D0D4, 0x000000, 0x6A240A, 0xF0CAA6, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
    0x808080, 0x808080, 0x000000, 0x000000, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF0000, 0xC8D0D4};

TColor OrdinaryColour(TColor colour) {
  if (colour >= 0) return colour;
  const auto index = static_cast<std::size_t>(colour & 0xFF);
  return index < kSystemColours.size() ? kSystemColours[index] : clBlack;
}

std::vector<TColor> DefaultPalette(int bitsPerPixel) {
  const int entries = 1 << bitsPerPixel;
  std::vector<TColor> palette(static_cast<std::size_t>(entries));
  for (int index = 0; index < entries; ++index) {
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
  return (bits + 31) / 32 * 4;
}

bool TBitmap::StoreFits(int width, int height, int bitsPerPixel) {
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
      return;
  }
  if (bitsPerPixel == bitsPerPixel_ && bitFields == bitFields_) return;
  std::vector<TColor> palette;
  if (bitsPerPixel <= 8) {
    palette = palette_.size() <= (std::size_t{1} << bitsPerPixel) && !palette_.empty()
                  ? palette_
                  : DefaultPalette(bitsPerPixel);
  }
  if (!HasStore()) {
    bitsPerPixel_ = bitsPerPixel;
    bitFields_ = bitFields;
    palette_ = std::move(palette);
    return;
  }
  TBitmap converted;
  converted.NewStore(width_, height_, bitsPerPixel, bitFields, std::move(palette));
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) converted.SetPixels(x, y, Pixels(x, y));
  }
  converted.AssignTo(*this);
}

void TBitmap::SetPalette(std::vector<TColor> palette) {
  if (bitsPerPixel_ <= 8 && palette.size() > (std::size_t{1} << bitsPerPixel_)) {
    throw EInvalidGraphic(kBitmapNotValid);
  }
  palette_ = std::move(palette);
}

void TBitmap::NewStore(int width, int height, int bitsPerPixel, const TBitFields& bitFields,
                       std::vector<TColor> palette) {
  if (width < 0 || height < 0) throw EOutOfResources();
  if (!IsSupportedDepth(bitsPerPixel)) throw EInvalidGraphic(kBitmapNotValid);
  if (bitsPerPixel <= 8 ? palette.size() > 256 : !palette.empty()) {
    throw EInvalidGraphic(kBitmapNotValid);
  }
  std::shared_ptr<PixelBlock> store;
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

void TBitmap::Resize(int width, int height) {
  if (width < 0 || height < 0) throw EOutOfResources();
  if (width == 0 || height == 0) {
    width_ = width;
    height_ = height;
    store_.reset();
    return;
  }
  const std::uint64_t newRowLength = RowLengthFor(width, bitsPerPixel_);
  TBitmap resized;
  resized.width_ = width;
  resized.height_ = height;
  resized.bitsPerPixel_ = bitsPerPixel_;
  resized.bitFields_ = bitFields_;
  resized.palette_ = palette_;
  resized.store_ = PixelBlock::Allocate(newRowLength * static_cast<std::uint64_t>(height));

  // White everywhere: one row made pixel by pixel, then copied into the others.
  std::vector<std::uint8_t> whiteRow(static_cast<std::size_t>(newRowLength), 0);
  const std::uint32_t white = RawOfColour(clWhite);
  for (int x = 0; x < width; ++x) resized.SetRawPixel(whiteRow.data(), x, white);

  // Then the old picture's top-left part, where it fits. Its block is shared until the fill is
  // made, so whoever writes into it meanwhile writes into a copy.
  const int keptWidth = HasStore() ? std::min(width, width_) : 0;
  const int keptHeight = HasStore() ? std::min(height, height_) : 0;
  const auto newRows = static_cast<std::size_t>(newRowLength);
  const std::size_t oldRows = RowLength();
  const int oldHeight = height_;
  const auto fill = [whiteRow = std::move(whiteRow), newRows, height, old = store_, oldRows,
                     oldHeight, keptHeight,
                     keptBytes = static_cast<std::size_t>(keptWidth) *
                                 static_cast<std::size_t>(bitsPerPixel_ / 8)](std::uint8_t* bytes) {
    for (int row = 0; row < height; ++row) {
      std::memcpy(bytes + static_cast<std::size_t>(row) * newRows, whiteRow.data(), newRows);
    }
    if (keptHeight == 0) return;
    const std::uint8_t* oldBytes = old->Bytes();
    for (int y = 0; y < keptHeight; ++y) {
      std::memcpy(bytes + static_cast<std::size_t>(height - 1 - y) * newRows,
                  oldBytes + static_cast<std::size_t>(oldHeight - 1 - y) * oldRows, keptBytes);
    }
  };
  if (bitsPerPixel_ % 8 == 0) {
    resized.store_->DeferFill(fill);
  } else {
    // Pixels smaller than a byte are kept one by one, now.
    fill(resized.store_->Bytes());
    for (int y = 0; y < keptHeight; ++y) {
      const std::uint8_t* source = ScanLine(y);
      std::uint8_t* target = resized.MutableScanLine(y);
      for (int x = 0; x < keptWidth; ++x) resized.SetRawPixel(target, x, RawPixel(source, x));
    }
  }
  width_ = width;
  height_ = height;
  store_ = std::move(resized.store_);
}

void TBitmap::Assign(TGraphic* source) {
  if (source == nullptr) {
    width_ = 0;
    height_ = 0;
    store_.reset();
  } else {
    source->AssignTo(*this);
  }
  Changed();
}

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
  return {store_->Bytes(), store_->size};
}

std::span<std::uint8_t> TBitmap::MutableStore() {
  if (!store_) return {};
  MakeStoreUnique();
  return {store_->Bytes(), store_->size};
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
  if (!store_ || y < 0 || y >= height_) return nullptr;
  return store_->Bytes() + static_cast<std::size_t>(height_ - 1 - y) * RowLength();
}

std::uint8_t* TBitmap::MutableScanLine(int y) {
  if (!store_ || y < 0 || y >= height_) return nullptr;
  MakeStoreUnique();
  return store_->Bytes() + static_cast<std::size_t>(height_ - 1 - y) * RowLength();
}

void TBitmap::MakeStoreUnique() {
  if (store_ && store_.use_count() > 1) {
    auto copy = PixelBlock::Allocate(store_->size);
    std::memcpy(copy->Bytes(), store_->Bytes(), store_->size);
    store_ = std::move(copy);
  }
}

std::uint32_t TBitmap::RawPixel(const std::uint8_t* row, int x) const {
  const auto column = static_cast<std::size_t>(x);
  switch (bitsPerPixel_) {
    case 1:
      return (row[column / 8] >> (7 - column % 8)) & 0x1;
    case 4:
      return (row[column / 2] >> (column % 2 == 0 ? 4 : 0)) & 0xF;
    case 8:
      return row[column];
    case 16:
      return row[column * 2] | (std::uint32_t{row[column * 2 + 1]} << 8);
    case 24:
      return row[column * 3] | (std::uint32_t{row[column * 3 + 1]} << 8) |
             (std::uint32_t{row[column * 3 + 2]} << 16);
    default:
      return row[column * 4] | (std::uint32_t{row[column * 4 + 1]} << 8) |
             (std::uint32_t{row[column * 4 + 2]} << 16) |
             (std::uint32_t{row[column * 4 + 3]} << 24);
  }
}

void TBitmap::SetRawPixel(std::uint8_t* row, int x, std::uint32_t value) {
  const auto column = static_cast<std::size_t>(x);
  switch (bitsPerPixel_) {
    case 1: {
      const int shift = 7 - static_cast<int>(column % 8);
      row[column / 8] =
          static_cast<std::uint8_t>((row[column / 8] & ~(1 << shift)) | ((value & 0x1) << shift));
      break;
    }
    case 4: {
      const int shift = column % 2 == 0 ? 4 : 0;
      row[column / 2] =
          static_cast<std::uint8_t>((row[column / 2] & ~(0xF << shift)) | ((value & 0xF) << shift));
      break;
    }
    case 8:
      row[column] = static_cast<std::uint8_t>(value);
      break;
    default: {
      const int bytes = bitsPerPixel_ / 8;
      for (int index = 0; index < bytes; ++index) {
        row[column * static_cast<std::size_t>(bytes) + static_cast<std::size_t>(index)] =
            static_cast<std::uint8_t>(value >> (8 * index));
      }
    }
  }
}

TColor TBitmap::ColourOfRaw(std::uint32_t raw) const {
  if (bitsPerPixel_ <= 8) return raw < palette_.size() ? palette_[raw] & 0xFFFFFF : clBlack;
  if (bitsPerPixel_ == 24) {
    return static_cast<TColor>(((raw & 0xFF) << 16) | (raw & 0xFF00) | ((raw >> 16) & 0xFF));
  }
  const std::uint32_t red = ChannelToByte(raw, bitFields_.red);
  const std::uint32_t green = ChannelToByte(raw, bitFields_.green);
  const std::uint32_t blue = ChannelToByte(raw, bitFields_.blue);
  return static_cast<TColor>(red | (green << 8) | (blue << 16));
}

std::uint32_t TBitmap::RawOfColour(TColor colour) const {
  if (bitsPerPixel_ <= 8) {
    // The nearest entry of the colour table, the first of equals.
    std::uint32_t best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t index = 0; index < palette_.size(); ++index) {
      const TColor entry = palette_[index];
      const int red = Red(entry) - Red(colour);
      const int green = Green(entry) - Green(colour);
      const int blue = Blue(entry) - Blue(colour);
      const int distance = red * red + green * green + blue * blue;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = static_cast<std::uint32_t>(index);
      }
    }
    return best;
  }
  const auto red = static_cast<std::uint32_t>(Red(colour));
  const auto green = static_cast<std::uint32_t>(Green(colour));
  const auto blue = static_cast<std::uint32_t>(Blue(colour));
  if (bitsPerPixel_ == 24) return blue | (green << 8) | (red << 16);
  return ByteToChannel(red, bitFields_.red) | ByteToChannel(green, bitFields_.green) |
         ByteToChannel(blue, bitFields_.blue);
}

TColor TBitmap::Pixels(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0 || y >= height_ || !store_) return clInvalid;
  return ColourOfRaw(RawPixel(ScanLine(y), x));
}

void TBitmap::SetPixels(int x, int y, TColor colour) {
  const TColor ordinary = OrdinaryColour(colour);
  if (x < 0 || x >= width_ || y < 0 || y >= height_ || !store_) return;
  SetRawPixel(MutableScanLine(y), x, RawOfColour(ordinary));
}

void TBitmap::Draw(TCanvas& canvas, int left, int top) {
  if (!Empty()) canvas.DrawBitmap(left, top, *this);
}
