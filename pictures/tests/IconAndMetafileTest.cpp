/*
 * Tests how icons and metafiles load from bytes, report their size and draw, and what
 * ConvertInChildProcess returns when the child succeeds, fails, crashes or runs late. Tables of
 * byte fixtures go through LoadFailure, which turns the exception of a refused load into a value
 * to compare. Pictures that load then draw into a RecordingCanvas, whose recorded calls are
 * checked afterwards. Display traits and signal actions belong to the whole process, so a test
 * that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MetafileFixtures.h"
#include "formats/MetafileRender.h"
#include "pictures/Bitmap.h"
#include "pictures/Display.h"
#include "pictures/Errors.h"
#include "pictures/Icon.h"
#include "pictures/Metafile.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"

namespace {

using namespace metafile_fixtures;

// Records what a picture asks its canvas to draw.
class RecordingCanvas : public TCanvas {
 public:
  // Serves the three kinds of drawing call; the fields a kind has no use for stay zero-length. The
  // file bytes and the SVG text are copied, because the span and the string_view do not own what
  // they point at and the call may outlive it in the record.
  struct Call {
    std::string kind;
    int left, top, width, height;
    Bytes fileBytes;
    std::string svg;
  };
  void DrawBitmap(int left, int top, const TBitmap& bitmap) override {
    calls.push_back({"bitmap", left, top, bitmap.Width(), bitmap.Height(), {}, {}});
  }
  void DrawEncodedImage(int left, int top, int width, int height,
                        std::span<const std::uint8_t> fileBytes) override {
    calls.push_back(
        {"encoded", left, top, width, height, {fileBytes.begin(), fileBytes.end()}, {}});
  }
  void DrawSvg(int left, int top, int width, int height, std::string_view svg) override {
    calls.push_back({"svg", left, top, width, height, {}, std::string(svg)});
  }
  // In the order of drawing. Tests assert the size before they index, so a picture that draws
  // nothing fails the test instead of reading past the end.
  std::vector<Call> calls;
};

// The document's root element is <svg ...> and it is closed at the end.
bool IsSvgDocument(const std::string& text) {
  const std::size_t root = text.find("<svg");
  if (root == std::string::npos || root + 4 >= text.size()) return false;
  // The character after the four of "<svg" must end the name, so that an element such as <svgfoo>
  // does not pass for the root.
  const char after = text[root + 4];
  if (after != ' ' && after != '\n' && after != '\t' && after != '>') return false;
  // Searches from the end, since nested svg elements have closing tags of their own. Only white
  // space may follow the six characters of the last one.
  const std::size_t close = text.rfind("</svg>");
  return close != std::string::npos && close > root &&
         text.find_first_not_of(" \r\n\t", close + 6) == std::string::npos;
}

// Holds the exception's class name as text, so that a table row can state the expected kind beside
// the expected message.
struct Failure {
  std::string kind;
  std::string message;
};

// Loads the bytes into the picture and tells how the load failed, or nothing.
std::optional<Failure> LoadFailure(TGraphic& picture, const Bytes& bytes) {
  TMemoryStream stream(bytes);
  // Only these two exception types become a value. Any other leaves the function and fails the
  // calling test.
  try {
    picture.LoadFromStream(stream);
  } catch (const EReadError& failure) {
    return Failure{"EReadError", failure.Message()};
  } catch (const EInvalidGraphic& failure) {
    return Failure{"EInvalidGraphic", failure.Message()};
  }
  return std::nullopt;
}

// Changes the pixels per inch of the process-wide display for one scope. The destructor restores
// the former traits even when an ASSERT leaves the test early, so later rows and tests see the
// screen they expect.
class ScreenPixelsPerInch {
 public:
  explicit ScreenPixelsPerInch(int pixelsPerInch) : saved_(Display()) {
    TDisplayTraits traits = saved_;
    traits.pixelsPerInch = pixelsPerInch;
    SetDisplay(traits);
  }
  ~ScreenPixelsPerInch() { SetDisplay(saved_); }

 private:
  // A copy of all traits, so that SetDisplay in the constructor cannot change what the destructor
  // puts back.
  TDisplayTraits saved_;
};

TEST(IconTest, ShortFileAndCursorTypeAreRefused) {
  struct Row {
    const char* name;
    Bytes bytes;
    const char* kind;
    const char* message;
  };
  const Bytes icon = IconFile(1);
  // An icon file starts with a header of six bytes, so five end inside it: the load fails for lack
  // of bytes, not for a wrong type.
  const Bytes fiveBytes(icon.begin(), icon.begin() + 5);
  // Type 0x100 has a low byte of zero. Were only that byte read, the file would pass as type 0,
  // which the next test accepts.
  const Row rows[] = {
      {"empty file", {}, "EReadError", "Stream read error"},
      {"five bytes", fiveBytes, "EReadError", "Stream read error"},
      {"type 2", IconFile(2), "EInvalidGraphic", "Icon image is not valid"},
      {"type 0x100", IconFile(0x100), "EInvalidGraphic", "Icon image is not valid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TIcon icon;
    const std::optional<Failure> failure = LoadFailure(icon, row.bytes);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, row.kind);
    EXPECT_EQ(failure->message, row.message);
    EXPECT_TRUE(icon.Empty());
  }
}

TEST(IconTest, ValidIconIsStandardSizeAndDrawnFromItsBytes) {
  // Both types load, and the size is 32 x 32 for each. Draw must pass on the file's bytes
  // unchanged at that size, leaving the decoding to the canvas.
  for (std::uint16_t type : {0, 1}) {
    SCOPED_TRACE(type);
    const Bytes file = IconFile(type);
    TIcon icon;
    ASSERT_FALSE(LoadFailure(icon, file).has_value());
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
    EXPECT_EQ(icon.Bytes(), file);

    RecordingCanvas canvas;
    icon.Draw(canvas, 3, 4);
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].kind, "encoded");
    EXPECT_EQ(canvas.calls[0].left, 3);
    EXPECT_EQ(canvas.calls[0].top, 4);
    EXPECT_EQ(canvas.calls[0].width, 32);
    EXPECT_EQ(canvas.calls[0].height, 32);
    EXPECT_EQ(canvas.calls[0].fileBytes, file);
  }
}

TEST(MetafileTest, EnhancedSizeFromFrameAndReferenceDevice) {
  // The fields are the frame, then the reference device's pixels, then its millimetres. The frame
  // counts hundredths of a millimetre, so a side is extent * pixels / (millimetres * 100). The
  // second row's width is 500 - (-500) = 1000, and 1000 * 100 / (10 * 100) = 100 pixels.
  struct Row {
    const char* name;
    EnhancedFields fields;
    int mmWidth, mmHeight, width, height;
  };
  const Row rows[] = {
      // 21000 * 1920 / 50800 = 793.7; 29700 * 1080 / 28600 = 1121.5
      {"A4 on a 1920 x 1080 screen", {}, 21000, 29700, 794, 1122},
      {"frame away from the origin",
       {{-500, 1000, 500, 3000}, {100, 100}, {10, 10}},
       1000,
       2000,
       100,
       200},
      // 0.5 and 2.5 pixels: halves go away from zero
      {"halves", {{0, 0, 50, 250}, {1, 1}, {1, 1}}, 50, 250, 1, 3},
      {"empty frame", {{7, 7, 7, 7}, {96, 96}, {25, 25}}, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMetafile metafile;
    ASSERT_FALSE(LoadFailure(metafile, EnhancedMetafile(row.fields)).has_value());
    EXPECT_TRUE(metafile.Enhanced());
    EXPECT_EQ(metafile.MMWidth(), row.mmWidth);
    EXPECT_EQ(metafile.MMHeight(), row.mmHeight);
    EXPECT_EQ(metafile.Width(), row.width);
    EXPECT_EQ(metafile.Height(), row.height);
  }
}

TEST(MetafileTest, EnhancedMetafileNamedWmfLoadsAsEnhanced) {
  const Bytes file = EnhancedMetafile();
  // The lookup by name below throws for .wmf until the metafile formats are registered.
  // Registering them again does no harm, so the test does not depend on which others ran before
  // it.
  RegisterMetafileFormats();
  std::unique_ptr<TGraphic> picture = NewGraphicForFile("x.wmf");
  TMemoryStream stream(file);
  picture->LoadFromStream(stream);
  // The name only selects the class; whether the metafile is enhanced is decided by the bytes
  // loaded.
  auto* metafile = dynamic_cast<TMetafile*>(picture.get());
  ASSERT_NE(metafile, nullptr);
  EXPECT_TRUE(metafile->Enhanced());
  EXPECT_EQ(metafile->Width(), 794);
  EXPECT_EQ(metafile->Height(), 1122);
}

TEST(MetafileTest, BrokenEnhancedHeadersAreRefused) {
  struct Row {
    const char* name;
    Bytes bytes;
    const char* kind;
  };
  const Bytes whole = EnhancedMetafile();
  // The header still states the full size, so the load runs out of bytes four short of it and
  // reports a read error.
  const Bytes truncated(whole.begin(), whole.end() - 4);
  Bytes tooSmallTotal = EnhancedMetafile();
  // Offset 48 of the enhanced header holds the total size in bytes. At 99 it is less than the 100
  // bytes of the header itself, which makes the header invalid rather than the file short.
  SetU32(tooSmallTotal, 48, 99);
  // The stated size is set to match the shortened file, so that the refusal comes from the length
  // of 100 and not from a mismatch between the two.
  Bytes headerOnly = EnhancedMetafile();
  headerOnly.resize(100);
  SetU32(headerOnly, 48, 100);
  // The extremes overflow at different steps. From intMin to intMax the frame is 4294967295 wide,
  // too much for the extent itself. From 0 to intMax the extent fits, and only the pixel width,
  // intMax * intMax / 100, does not.
  const std::int32_t intMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t intMin = std::numeric_limits<std::int32_t>::min();
  const Row rows[] = {
      {"shorter than its total size", truncated, "EReadError"},
      {"total size below the header", tooSmallTotal, "EInvalidGraphic"},
      // Not more than 100 bytes, so no enhanced metafile, and no placeable one either.
      {"header alone", headerOnly, "EInvalidGraphic"},
      {"zero horizontal millimetres", EnhancedMetafile({{0, 0, 100, 100}, {96, 96}, {0, 25}}),
       "EInvalidGraphic"},
      {"zero vertical millimetres", EnhancedMetafile({{0, 0, 100, 100}, {96, 96}, {25, 0}}),
       "EInvalidGraphic"},
      {"frame right of its right side", EnhancedMetafile({{100, 0, 0, 100}, {96, 96}, {25, 25}}),
       "EInvalidGraphic"},
      {"frame wider than an int", EnhancedMetafile({{intMin, 0, intMax, 100}, {96, 96}, {25, 25}}),
       "EInvalidGraphic"},
      {"pixels beyond an int", EnhancedMetafile({{0, 0, intMax, 100}, {intMax, 96}, {1, 25}}),
       "EInvalidGraphic"},
      {"negative reference pixels", EnhancedMetafile({{0, 0, 100, 100}, {-96, 96}, {25, 25}}),
       "EInvalidGraphic"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMetafile metafile;
    const std::optional<Failure> failure = LoadFailure(metafile, row.bytes);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, row.kind);
    EXPECT_EQ(failure->message, std::string(row.kind) == "EReadError" ? "Stream read error"
                                                                      : "Metafile is not valid");
  }
}

TEST(MetafileTest, PlaceableSizeFromBoundingBoxAndUnitsPerInch) {
  // The size in hundredths of a millimetre is box * 2540 / units per inch, and the pixels follow
  // from that rounded value: 720 units at 1440 per inch give 1270, and 1270 * 120 / 2540 = 60 on
  // the second screen. A box running right to left keeps its minus sign, where an enhanced frame
  // doing so is refused.
  struct Row {
    const char* name;
    PlaceableFields fields;
    int screenPixelsPerInch;
    int mmWidth, mmHeight, width, height;
  };
  const Row rows[] = {
      {"one by a half inch", {{0, 0, 1440, 720}, 1440}, 96, 2540, 1270, 96, 48},
      {"screen of 120 pixels per inch", {{0, 0, 1440, 720}, 1440}, 120, 2540, 1270, 120, 60},
      {"units per inch 0 read as 96", {{0, 0, 96, 48}, 0}, 96, 2540, 1270, 96, 48},
      // 254000 / 1440 = 176.4 -> 176, * 96 / 2540 = 6.65 -> 7;
      // 762000 / 1440 = 529.2 -> 529, * 96 / 2540 = 19.99 -> 20
      {"rounded twice", {{-50, 100, 50, 400}, 1440}, 96, 176, 529, 7, 20},
      {"box running right to left", {{1440, 0, 0, 720}, 1440}, 96, -2540, 1270, -96, 48},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the load and kept until the sizes are read, so that the row holds whether the
    // picture asks for the resolution when loading or when measured.
    const ScreenPixelsPerInch screen(row.screenPixelsPerInch);
    TMetafile metafile;
    ASSERT_FALSE(LoadFailure(metafile, PlaceableMetafile(row.fields)).has_value());
    EXPECT_FALSE(metafile.Enhanced());
    // Reports the value as stored: 0 stays 0 here, although the sizes are worked out with 96.
    EXPECT_EQ(metafile.Inch(), row.fields.unitsPerInch);
    EXPECT_EQ(metafile.MMWidth(), row.mmWidth);
    EXPECT_EQ(metafile.MMHeight(), row.mmHeight);
    EXPECT_EQ(metafile.Width(), row.width);
    EXPECT_EQ(metafile.Height(), row.height);
  }
}

TEST(MetafileTest, MetafilesOfNeitherKindAreRefused) {
  struct Row {
    const char* name;
    Bytes bytes;
  };
  Bytes wrongKey = PlaceableMetafile();
  wrongKey[0] ^= 1;
  const Bytes placeable = PlaceableMetafile();
  // The placeable header has 22 bytes, so 21 are one too few. A plain metafile has valid records
  // but no such header, and is refused as well.
  const Row rows[] = {
      {"empty file", {}},
      {"shorter than the placeable header", Bytes(placeable.begin(), placeable.begin() + 21)},
      {"without placeable header", StandardMetafile()},
      {"wrong checksum", PlaceableMetafile({{0, 0, 1000, 500}, 1440, 0x0001})},
      {"wrong key", wrongKey},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMetafile metafile;
    const std::optional<Failure> failure = LoadFailure(metafile, row.bytes);
    ASSERT_TRUE(failure.has_value());
    // A file too short to be of either kind counts as invalid. The read error is kept for an
    // enhanced metafile that ends before its stated size.
    EXPECT_EQ(failure->kind, "EInvalidGraphic");
    EXPECT_EQ(failure->message, "Metafile is not valid");
  }
}

TEST(MetafileTest, DrawingGivesAnSvgDocumentAtThePictureSize) {
  struct Row {
    const char* name;
    Bytes bytes;
  };
  const Row rows[] = {
      {"enhanced", EnhancedMetafile()},
      {"placeable", PlaceableMetafile()},
      {"placeable with units per inch 0", PlaceableMetafile({{0, 0, 96, 48}, 0})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMetafile metafile;
    ASSERT_FALSE(LoadFailure(metafile, row.bytes).has_value());
    RecordingCanvas canvas;
    metafile.Draw(canvas, 5, 6);
    // Drawing again must give the same text, so the first drawing may not use up or alter the
    // loaded bytes.
    metafile.Draw(canvas, 5, 6);
    ASSERT_EQ(canvas.calls.size(), 2u);
    EXPECT_EQ(canvas.calls[0].kind, "svg");
    EXPECT_EQ(canvas.calls[0].left, 5);
    EXPECT_EQ(canvas.calls[0].top, 6);
    EXPECT_EQ(canvas.calls[0].width, metafile.Width());
    EXPECT_EQ(canvas.calls[0].height, metafile.Height());
    EXPECT_TRUE(IsSvgDocument(canvas.calls[0].svg)) << canvas.calls[0].svg;
    // A scale divided by zero, as units per inch of 0 could bring about, would show up as "nan"
    // among the coordinates.
    EXPECT_EQ(canvas.calls[0].svg.find("nan"), std::string::npos) << canvas.calls[0].svg;
    EXPECT_EQ(canvas.calls[1].svg, canvas.calls[0].svg);
  }
}

TEST(MetafileTest, UndrawableMetafileDrawsNothing) {
  // Each row has a valid placeable header, so the load succeeds. The trouble appears only in Draw,
  // which must then leave the canvas alone and not throw.
  Bytes garbage(64, 0xA5);
  struct Row {
    const char* name;
    Bytes bytes;
  };
  const Row rows[] = {
      {"placeable header alone", PlaceableMetafile({}, {})},
      {"placeable header before garbage", PlaceableMetafile({}, garbage)},
      {"placeable box of no size", PlaceableMetafile({{5, 5, 5, 5}, 1440})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMetafile metafile;
    ASSERT_FALSE(LoadFailure(metafile, row.bytes).has_value());
    RecordingCanvas canvas;
    EXPECT_NO_THROW(metafile.Draw(canvas, 0, 0));
    EXPECT_TRUE(canvas.calls.empty());
  }
}

TEST(CopyTest, IconAndMetafileCannotBecomeBitmaps) {
  TIcon icon;
  ASSERT_FALSE(LoadFailure(icon, IconFile(1)).has_value());
  TMetafile metafile;
  ASSERT_FALSE(LoadFailure(metafile, EnhancedMetafile()).has_value());
  struct Row {
    TGraphic* picture;
    const char* message;
  };
  const Row rows[] = {
      {&icon, "Cannot assign a TIcon to a TBitmap"},
      {&metafile, "Cannot assign a TMetafile to a TBitmap"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    TBitmap destination;
    // The size of 30 x 20 differs from that of the icon, 32 x 32, and of the metafile, 794 x 1122,
    // so the checks at the end would notice if a refused Assign had taken over the source's size.
    destination.SetPixelFormat(TPixelFormat::pf24bit);
    destination.SetHeight(20);
    destination.SetWidth(30);
    try {
      destination.Assign(row.picture);
      // Reached only if Assign returns without throwing.
      ADD_FAILURE() << "assigned";
    } catch (const EConvertError& failure) {
      EXPECT_EQ(failure.Message(), row.message);
    }
    // The resize before the copy is what remains.
    EXPECT_EQ(destination.Width(), 30);
    EXPECT_EQ(destination.Height(), 20);
  }
}

TEST(ConvertInChildProcessTest, ResultComesBackWhole) {
  // Larger than a pipe holds, so that reading must go on while the child writes.
  const std::string large(3 << 20, 'x');
  EXPECT_EQ(ConvertInChildProcess([&large] { return std::optional<std::string>(large); }), large);
}

TEST(ConvertInChildProcessTest, FailedCrashedOrLateChildGivesNothing) {
  using namespace std::chrono_literals;
  EXPECT_FALSE(ConvertInChildProcess([] { return std::optional<std::string>(); }).has_value());
  EXPECT_FALSE(ConvertInChildProcess([]() -> std::optional<std::string> {
                 // SIGKILL cannot be caught or ignored, so the child ends here with no chance to
                 // report anything.
                 std::raise(SIGKILL);
                 return "never";
               }).has_value());
  EXPECT_FALSE(ConvertInChildProcess(
                   []() -> std::optional<std::string> {
                     // Far beyond the limit of 200 ms passed below; if the limit were not kept,
                     // the test would hang instead of passing slowly.
                     std::this_thread::sleep_for(1h);
                     return "late";
                   },
                   200ms)
                   .has_value());
}

TEST(ConvertInChildProcessTest, ChildCannotTakeMemoryWithoutBound) {
  // Not touched, so that without the bound the request costs nothing but address space.
  constexpr std::size_t kRequest = std::size_t{4} << 30;
  const std::optional<std::string> result = ConvertInChildProcess([] {
    // The volatile access keeps the store and so the allocation. A compiler may otherwise remove
    // an unused malloc and free pair and treat the null check as false, and the child would answer
    // "allocated" without having asked for memory.
    auto* memory = static_cast<volatile char*>(std::malloc(kRequest));
    if (memory == nullptr) return std::optional<std::string>("refused");
    memory[0] = 1;
    std::free(const_cast<char*>(memory));
    return std::optional<std::string>("allocated");
  });
  // A sanitizer's allocator may end the child instead of refusing: that gives nothing.
  EXPECT_NE(result, std::optional<std::string>("allocated"));
}

// Written to by a crash handler of the parent's, should it run in the child.
int parentHandlerRan[2] = {-1, -1};

TEST(ConvertInChildProcessTest, CrashInTheChildRunsNoCrashHandlerOfTheParent) {
  // Opened before the child starts, so that the child inherits both ends. The descriptors are
  // global because the handler, a plain function pointer, cannot capture them.
  ASSERT_EQ(::pipe(parentHandlerRan), 0);
  struct sigaction handler {};
  // Calls only write and _exit, both allowed inside a signal handler.
  handler.sa_handler = [](int) {
    const char mark = 'x';
    static_cast<void>(::write(parentHandlerRan[1], &mark, 1));
    ::_exit(3);
  };
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGABRT, &handler, &previous), 0);
  const std::optional<std::string> result =
      ConvertInChildProcess([]() -> std::optional<std::string> { std::abort(); });
  ::sigaction(SIGABRT, &previous, nullptr);
  ::close(parentHandlerRan[1]);
  char mark = 0;
  // Zero means end of file: every write end is closed and no mark was written. The parent must
  // close its own write end first, or this read would wait forever.
  EXPECT_EQ(::read(parentHandlerRan[0], &mark, 1), 0) << "the parent's handler ran in the child";
  ::close(parentHandlerRan[0]);
  // A child that left through the handler would return no string either, so this alone cannot show
  // that the handler stayed out; the pipe does.
  EXPECT_FALSE(result.has_value());
}

}  // namespace
