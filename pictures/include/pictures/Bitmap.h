#pragma once

// The working bitmap: a device-independent bitmap held in one block of bottom-up rows, each
// row filled up to a multiple of 4 bytes. Bitmaps assigned to each other share one block until
// one of them writes; the writer then takes a private copy first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pictures/FileWriter.h"
#include "pictures/Graphic.h"
#include "pictures/PixelCodec.h"

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// The largest pixel store a bitmap may have: the program's address space never had room for
// a block of 2 GiB or more.
inline constexpr std::uint64_t kMaxStoreBytes = (std::uint64_t{1} << 31) - 1;

class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;

  const char* ClassName() const override { return "TBitmap"; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetWidth(int width);
  void SetHeight(int height);

  TPixelFormat PixelFormat() const;
  // On a bitmap without pixels this only records the format; otherwise the pixels are
  // converted into the new format.
  void SetPixelFormat(TPixelFormat format);
  int BitsPerPixel() const { return bitsPerPixel_; }
  const TBitFields& BitFields() const { return bitFields_; }
  const std::vector<TColor>& Palette() const { return palette_; }
  // How this bitmap's rows hold their pixels; valid until the bitmap changes its format.
  TPixelLayout Layout() const { return {bitsPerPixel_, bitFields_, palette_}; }

  // Takes over the source's picture: a bitmap shares its store; other kinds give what their
  // AssignTo gives. A null source empties this bitmap.
  void Assign(TGraphic* source);
  void AssignTo(TBitmap& destination) override;

  // Canvas.Pixels: the colour at (x, y), top byte 0; outside the bitmap clInvalid.
  TColor Pixels(int x, int y) const;
  // Canvas.Pixels := colour. A system colour reference becomes that system colour (clInvalid
  // becomes black); a write outside the bitmap changes nothing.
  void SetPixels(int x, int y, TColor colour);

  bool HasStore() const { return store_ != nullptr; }
  bool SharesStoreWith(const TBitmap& other) const;
  // Bytes of one row: ((width * bitsPerPixel + 31) div 32) * 4.
  std::size_t RowLength() const;
  static std::uint64_t RowLengthFor(int width, int bitsPerPixel);
  // 1, 4, 8, 16, 24 or 32 bits per pixel.
  static bool IsSupportedDepth(int bitsPerPixel);
  // Whether a store of this layout stays within kMaxStoreBytes; NewStore fails beyond it.
  static bool StoreFits(int width, int height, int bitsPerPixel);
  // The whole block, bottom row first; empty without a store.
  std::span<const std::uint8_t> Store() const;
  // As Store, for writing: a shared store is copied first.
  std::span<std::uint8_t> MutableStore();
  // The row that holds pixel row y (0 = top); null without a store or outside.
  const std::uint8_t* ScanLine(int y) const;
  // As ScanLine, for writing: a shared store is copied first.
  std::uint8_t* MutableScanLine(int y);
  // For a writer about to write every row of the store before anything reads it: where the
  // store still waits to be made all white (made or resized keeping nothing of an earlier
  // picture), gives true and `whiteRow`, one row as that fill makes it (padding included), and
  // leaves the fill to the writer, so that each row's memory is first touched by the thread
  // that writes it; false otherwise, the store as it was.
  bool TakeWhiteFill(std::vector<std::uint8_t>& whiteRow);
  // For a bitmap about to be dropped whose rows [first, end) (0 = top) are read no more: gives
  // the system back the memory of the whole pages they fill, which read 0 from then on.
  // Nothing is given back from a store that other bitmaps share. Returns the bytes given back.
  std::size_t DiscardRows(int first, int end);

  // For readers and decoders: replaces the picture by a new store of the given layout with
  // every byte 0. Fails with EOutOfResources (leaving the bitmap as it was) when the store
  // cannot be had. Without pixels (a zero dimension) no store is made.
  void NewStore(int width, int height, int bitsPerPixel, const TBitFields& bitFields,
                std::vector<TColor> palette);
  // Replaces the colour table; for formats of 8 bits or fewer, at most 256 entries.
  void SetPalette(std::vector<TColor> palette);

  void LoadFromStream(TStream& stream) override;
  // Writes the bitmap as an uncompressed BMP file in its own pixel format, the pixel store byte
  // for byte; the earlier file is replaced only once the new one is complete.
  void SaveToFile(const std::string& fileName, const TWriteFunction& write = SystemWrite) const;
  // The file header, information header, masks and colour table that precede the pixel rows.
  std::vector<std::uint8_t> FileHeaders() const;
  void Draw(TCanvas& canvas, int left, int top) override;

 private:
  struct PixelBlock;
  struct ResizeFill;

  void Resize(int width, int height);
  void MakeStoreUnique();

  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 24;
  TBitFields bitFields_;
  std::vector<TColor> palette_;
  std::shared_ptr<PixelBlock> store_;
};
