#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "pictures/Errors.h"
#include "pictures/Y4m.h"

namespace {

// A stream's bytes read by a function that hands out at most `piece` bytes a call.
TReadFunction ReadingFrom(const std::string& bytes, std::size_t piece = 1 << 20) {
  auto position = std::make_shared<std::size_t>(0);
  return [&bytes, position, piece](void* buffer, std::size_t count) {
    const std::size_t done = std::min({count, piece, bytes.size() - *position});
    std::memcpy(buffer, bytes.data() + *position, done);
    *position += done;
    return done;
  };
}

struct HeaderCase {
  const char* line;
  TY4mSampling sampling;
  bool fullRange;
  // The bytes of a frame of the header's size.
  std::uint64_t frameBytes;
};

// Header lines as ffmpeg 5.1 writes them (-strict -1 for the deeper ones), and mjpegtools'
// plain ones.
TEST(Y4mHeaderTest, SamplingOfEachColourName) {
  const HeaderCase cases[] = {
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG",
       {3, 1, 1, 8, TChromaSiting::Centre},
       false,
       64 * 32 * 3 / 2},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=FULL",
       {3, 1, 1, 8, TChromaSiting::Centre},
       true,
       64 * 32 * 3 / 2},
      {"YUV4MPEG2 W6 H4 C420mpeg2", {3, 1, 1, 8, TChromaSiting::Left}, false, 24 + 2 * 6},
      {"YUV4MPEG2 W6 H4 C420paldv", {3, 1, 1, 8, TChromaSiting::TopLeft}, false, 24 + 2 * 6},
      {"YUV4MPEG2 W6 H4 C420", {3, 1, 1, 8, TChromaSiting::Centre}, false, 24 + 2 * 6},
      // Without C, 420jpeg; odd sizes round the chroma planes up.
      {"YUV4MPEG2 W5 H3", {3, 1, 1, 8, TChromaSiting::Centre}, false, 15 + 2 * 3 * 2},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C422 XYSCSS=422 XCOLORRANGE=LIMITED",
       {3, 1, 0, 8, TChromaSiting::Centre},
       false,
       64 * 32 * 2},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C411 XYSCSS=411", {3, 2, 0, 8}, false, 64 * 32 * 3 / 2},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C444 XYSCSS=444", {3, 0, 0, 8}, false, 64 * 32 * 3},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C444alpha XYSCSS=444", {4, 0, 0, 8}, false, 64 * 32 * 4},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 Cmono XCOLORRANGE=FULL", {1, 0, 0, 8}, true, 64 * 32},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C420p10 XYSCSS=420P10 XCOLORRANGE=LIMITED",
       {3, 1, 1, 10},
       false,
       64 * 32 * 3},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C444p16 XYSCSS=444P16", {3, 0, 0, 16}, false, 64 * 32 * 6},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C422p12 XYSCSS=422P12", {3, 1, 0, 12}, false, 64 * 32 * 4},
      {"YUV4MPEG2 W64 H32 F25:1 Ip A1:1 Cmono16 XCOLORRANGE=FULL", {1, 0, 0, 16}, true, 64 * 64},
  };
  for (const HeaderCase& row : cases) {
    SCOPED_TRACE(row.line);
    const TY4mHeader header = ParseY4mHeader(row.line);
    EXPECT_EQ(header.sampling, row.sampling);
    EXPECT_EQ(header.fullRange, row.fullRange);
    EXPECT_EQ(header.FrameBytes(header.width, header.height), row.frameBytes);
    // Written again for the same size, the line is what it was.
    EXPECT_EQ(Y4mHeaderLine(header, header.width, header.height), std::string(row.line) + "\n");
  }
}

TEST(Y4mHeaderTest, FieldsKeptAndSizeReplaced) {
  const TY4mHeader header =
      ParseY4mHeader("YUV4MPEG2 W3840 H1920 F30000:1001 It A4:3 C420mpeg2 XYSCSS=420MPEG2 Xmy=1");
  EXPECT_EQ(header.width, 3840);
  EXPECT_EQ(header.height, 1920);
  EXPECT_EQ(Y4mHeaderLine(header, 3840, 2560),
            "YUV4MPEG2 W3840 H2560 F30000:1001 It A4:3 C420mpeg2 XYSCSS=420MPEG2 Xmy=1\n");
  // A chroma plane of the new size, rounded up.
  const TY4mPlaneSize chroma = header.Plane(2, 1281, 641);
  EXPECT_EQ(chroma.width, 641);
  EXPECT_EQ(chroma.height, 321);
}

struct RefusalCase {
  const char* name;
  std::string stream;
  const char* message;
};

// Headers that are no stream's, or that ask for more than is taken, are refused while the
// header is read, before a frame is allocated.
TEST(Y4mHeaderTest, RefusalsBeforeAnyFrame) {
  const RefusalCase invalid[] = {
      {"another signature", "YUV4MPEG W4 H4\n", "YUV4MPEG2 error: not a stream"},
      {"no size", "YUV4MPEG2 F25:1 C420\n", "YUV4MPEG2 error: the header gives no frame size"},
      {"no height", "YUV4MPEG2 W4\n", "no frame size"},
      {"width 0", "YUV4MPEG2 W0 H4\n", "YUV4MPEG2 error: invalid width '0'"},
      {"negative height", "YUV4MPEG2 W4 H-4\n", "invalid height '-4'"},
      {"width not a number", "YUV4MPEG2 Wx H4\n", "invalid width 'x'"},
      {"unknown colour planes", "YUV4MPEG2 W4 H4 C420p8\n", "unknown colour planes C420p8"},
      {"too deep", "YUV4MPEG2 W4 H4 C444p17\n", "unknown colour planes"},
      {"ends in the header", "YUV4MPEG2 W4 H4", "the stream ends inside its header"},
      {"a header line without end", "YUV4MPEG2 W4 " + std::string(kMaxY4mLine, 'X') + "\n",
       "a line longer than 65536"},
  };
  for (const RefusalCase& row : invalid) {
    SCOPED_TRACE(row.name);
    try {
      TY4mReader reader(ReadingFrom(row.stream));
      ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& failure) {
      EXPECT_NE(failure.Message().find(row.message), std::string::npos) << failure.Message();
    }
  }
  const char* tooLarge[] = {"YUV4MPEG2 W65537 H4\n", "YUV4MPEG2 W4 H99999999999\n",
                            "YUV4MPEG2 W65536 H65536 C444p16\n"};
  for (const char* stream : tooLarge) {
    SCOPED_TRACE(stream);
    const std::string bytes = stream;
    EXPECT_THROW(TY4mReader reader(ReadingFrom(bytes)), EOutOfResources);
  }
}

// Three frames of 4 x 2, 4:2:0: 8 luma bytes and 2 x 2 chroma bytes each.
std::string ThreeFrames() {
  std::string stream = "YUV4MPEG2 W4 H2 F25:1 C420jpeg\n";
  for (int frame = 0; frame < 3; ++frame) {
    stream += frame == 1 ? "FRAME Ixyz\n" : "FRAME\n";
    for (int sample = 0; sample < 12; ++sample) stream += char(frame * 16 + sample);
  }
  return stream;
}

// Frames read whole in order, their FRAME parameters kept, however the bytes come.
TEST(Y4mReaderTest, FramesInOrderWhateverThePieces) {
  const std::string stream = ThreeFrames();
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    TY4mReader reader(ReadingFrom(stream, piece));
    ASSERT_EQ(reader.FrameBytes(), 12u);
    std::vector<std::uint8_t> frame(reader.FrameBytes());
    std::string parameters;
    for (int index = 0; index < 3; ++index) {
      ASSERT_TRUE(reader.ReadFrame(frame, parameters));
      EXPECT_EQ(parameters, index == 1 ? " Ixyz" : "");
      for (int sample = 0; sample < 12; ++sample) {
        EXPECT_EQ(frame[std::size_t(sample)], index * 16 + sample);
      }
    }
    EXPECT_FALSE(reader.ReadFrame(frame, parameters));
    EXPECT_EQ(reader.FramesRead(), 3u);
  }
}

struct CutCase {
  const char* name;
  std::size_t keep;  // bytes of the stream kept
  const char* message;
};

// A stream cut inside a frame gives the frames before it whole, then says where it ended.
TEST(Y4mReaderTest, CutStreamsSayWhere) {
  const std::string whole = ThreeFrames();
  const std::size_t header = whole.find('\n') + 1;
  const std::size_t second = header + 6 + 12;
  const CutCase cases[] = {
      {"inside the second frame's samples", second + 11 + 5,
       "YUV4MPEG2 stream ends inside frame 2, after 5 of its 12 bytes"},
      {"right after the FRAME line", second + 11, "inside frame 2, after 0 of its 12 bytes"},
      {"inside the FRAME line", second + 3, "ends inside the FRAME line of frame 2"},
  };
  for (const CutCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string cut = whole.substr(0, row.keep);
    TY4mReader reader(ReadingFrom(cut, 7));
    std::vector<std::uint8_t> frame(reader.FrameBytes());
    std::string parameters;
    ASSERT_TRUE(reader.ReadFrame(frame, parameters));
    EXPECT_EQ(frame[11], 11);
    try {
      reader.ReadFrame(frame, parameters);
      ADD_FAILURE() << "read";
    } catch (const EReadError& failure) {
      EXPECT_NE(failure.Message().find(row.message), std::string::npos) << failure.Message();
    }
    EXPECT_EQ(reader.FramesRead(), 1u);
  }
  // Bytes that are no FRAME line where a frame starts.
  std::string garbled = whole;
  garbled[second] = 'G';
  TY4mReader reader(ReadingFrom(garbled));
  std::vector<std::uint8_t> frame(reader.FrameBytes());
  std::string parameters;
  ASSERT_TRUE(reader.ReadFrame(frame, parameters));
  EXPECT_THROW(reader.ReadFrame(frame, parameters), EInvalidGraphic);
}

// ffmpeg's own streams of every sampling it writes: as many frames as it wrote, and the frames'
// bytes and FRAME lines make up the whole file.
TEST(Y4mReaderTest, ReadsFfmpegsStreams) {
  TempFolder folder;
  const char* formats[] = {"yuv420p", "yuvj420p", "yuv422p",     "yuv444p",     "yuva444p",
                           "gray",    "yuv411p",  "yuv420p10le", "yuv444p16le", "gray16le"};
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    const std::string command = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=s=38x22 ") +
                                "-frames:v 3 -pix_fmt " + format +
                                " -strict -1 -f yuv4mpegpipe stream.y4m";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::uint8_t> file = ReadFileBytes("stream.y4m");
    const std::string bytes(file.begin(), file.end());
    TY4mReader reader(ReadingFrom(bytes));
    std::vector<std::uint8_t> frame(reader.FrameBytes());
    std::string parameters;
    while (reader.ReadFrame(frame, parameters)) EXPECT_EQ(parameters, "");
    EXPECT_EQ(reader.FramesRead(), 3u);
    const std::size_t header = Y4mHeaderLine(reader.Header(), 38, 22).size();
    EXPECT_EQ(header + 3 * (6 + reader.FrameBytes()), bytes.size());
  }
}

}  // namespace
