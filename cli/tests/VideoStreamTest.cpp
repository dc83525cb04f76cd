// YUV4MPEG2 streams through the converter, run as the program: streams made here from scenes
// rendered into each plane's own geometry and siting, every frame against the same frame
// converted alone, the equi-angular cube map against the scene rendered directly and against
// ffmpeg's v360, cut streams, and pipes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConverterRun.h"
#include "PlaneGeometries.h"
#include "SceneFixtures.h"
#include "TempFolder.h"
#include "cli/Convert.h"
#include "pictures/Y4m.h"
#include "projection/Remap.h"

namespace {

// A stream's header line (without its end) and frames, as written.
struct Stream {
  std::string header;
  std::vector<std::string> parameters;
  std::vector<std::vector<std::uint8_t>> frames;

  std::vector<std::uint8_t> Bytes(std::size_t count = SIZE_MAX) const {
    std::string text = header + "\n";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    for (std::size_t frame = 0; frame < std::min(count, frames.size()); ++frame) {
      const std::string line = "FRAME" + parameters[frame] + "\n";
      bytes.insert(bytes.end(), line.begin(), line.end());
      bytes.insert(bytes.end(), frames[frame].begin(), frames[frame].end());
    }
    return bytes;
  }
  // The stream of one of its frames alone.
  Stream Alone(std::size_t frame) const { return {header, {parameters[frame]}, {frames[frame]}}; }
};

Stream ReadStream(const std::vector<std::uint8_t>& bytes) {
  std::size_t position = 0;
  TY4mReader reader([&](void* buffer, std::size_t count) {
    const std::size_t done = std::min(count, bytes.size() - position);
    std::memcpy(buffer, bytes.data() + position, done);
    position += done;
    return done;
  });
  Stream stream;
  stream.header = Y4mHeaderLine(reader.Header(), reader.Header().width, reader.Header().height);
  stream.header.pop_back();
  std::vector<std::uint8_t> frame(reader.FrameBytes());
  std::string parameters;
  while (reader.ReadFrame(frame, parameters)) {
    stream.frames.push_back(frame);
    stream.parameters.push_back(parameters);
  }
  return stream;
}

// What the frames are: a geometry for each plane of a frame of width x height.
using FrameGeometry = std::function<Geometry(int plane, TY4mPlaneSize size, const TY4mSampling&)>;

FrameGeometry PanoramaFrames() {
  return [](int, TY4mPlaneSize size, const TY4mSampling&) {
    return PanoramaGeometry(size.width, size.height);
  };
}

FrameGeometry EacFrames() {
  return [](int, TY4mPlaneSize size, const TY4mSampling&) {
    return EacGeometry(size.width, size.height);
  };
}

// Where a plane's samples sit off its pixels' centres, in its own pixels: 4:2:0 chroma of
// 420mpeg2 on the luma's left column (chroma pixel c at luma 2c + 0.5, that is c + 0.25), of
// 420paldv on its top left sample; everything else at the centres.
TPlaneSiting ExpectedSiting(const TY4mSampling& sampling, int plane) {
  if (plane != 1 && plane != 2) return {};
  if (sampling.siting == TChromaSiting::Left) return {-0.25, 0};
  if (sampling.siting == TChromaSiting::TopLeft) return {-0.25, -0.25};
  return {};
}

// The scene turned by `yaw` degrees, each plane one of its channels, at each plane's sample
// positions (or, not `sited`, at its pixels' centres), in the stream's depth.
std::vector<std::uint8_t> RenderFrame(const TY4mHeader& header, int width, int height,
                                      const FrameGeometry& geometry, double yaw,
                                      bool sited = true) {
  const TRotation turn = RotationOfTurn({yaw, 0, 0});
  const TY4mSampling& sampling = header.sampling;
  const double largest = (1 << sampling.bits) - 1;
  std::vector<std::uint8_t> frame;
  for (int plane = 0; plane < sampling.planes; ++plane) {
    const TY4mPlaneSize size = header.Plane(plane, width, height);
    const Geometry shows = geometry(plane, size, sampling);
    const TPlaneSiting siting = sited ? ExpectedSiting(sampling, plane) : TPlaneSiting{};
    for (int row = 0; row < size.height; ++row) {
      for (int column = 0; column < size.width; ++column) {
        const std::optional<TDirection> direction =
            shows(column + 0.5 + siting.x, row + 0.5 + siting.y);
        double value = 0;
        if (direction) {
          const SceneColour colour = SmoothScene(UnitDirection(turn(UnitDirection(*direction))));
          const double channel = plane == 0   ? colour.red
                                 : plane == 1 ? colour.green
                                 : plane == 2 ? colour.blue
                                              : 255 - colour.red;
          value = channel / 255 * largest;
        }
        const auto sample =
            static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0, largest)));
        frame.push_back(std::uint8_t(sample & 0xFF));
        if (sampling.bits > 8) frame.push_back(std::uint8_t(sample >> 8));
      }
    }
  }
  return frame;
}

Stream MakeStream(const std::string& header, int frames, const FrameGeometry& geometry) {
  const TY4mHeader parsed = ParseY4mHeader(header);
  Stream stream{header, {}, {}};
  for (int frame = 0; frame < frames; ++frame) {
    stream.parameters.push_back(frame == 1 ? " Ixyz" : "");
    stream.frames.push_back(
        RenderFrame(parsed, parsed.width, parsed.height, geometry, 7.0 * frame));
  }
  return stream;
}

// PSNR of plane `plane` of two frames of one header and size.
double PlanePeakSignalToNoise(const TY4mHeader& header, int width, int height,
                              const std::vector<std::uint8_t>& a,
                              const std::vector<std::uint8_t>& b, int plane) {
  const std::size_t bytes = std::size_t(header.sampling.SampleBytes());
  std::size_t start = 0;
  for (int before = 0; before < plane; ++before) {
    const TY4mPlaneSize size = header.Plane(before, width, height);
    start += std::size_t(size.width) * std::size_t(size.height) * bytes;
  }
  const TY4mPlaneSize size = header.Plane(plane, width, height);
  const std::size_t samples = std::size_t(size.width) * std::size_t(size.height);
  const auto sample = [&](const std::vector<std::uint8_t>& frame, std::size_t index) {
    const std::size_t at = start + index * bytes;
    return bytes == 1 ? double(frame[at]) : double(frame[at] | (frame[at + 1] << 8));
  };
  double squares = 0;
  for (std::size_t index = 0; index < samples; ++index) {
    const double difference = sample(a, index) - sample(b, index);
    squares += difference * difference;
  }
  const double largest = (1 << header.sampling.bits) - 1;
  const double mean = squares / double(samples);
  return mean == 0 ? 1e9 : 10 * std::log10(largest * largest / mean);
}

std::string WithSize(const std::string& header, int width, int height) {
  TY4mHeader parsed = ParseY4mHeader(header);
  std::string line = Y4mHeaderLine(parsed, width, height);
  line.pop_back();
  return line;
}

struct SamplingCase {
  const char* name;
  const char* colour;  // the header's C field and what follows
  const char* filter;
};

const SamplingCase kSamplings[] = {
    {"4:2:0 jpeg", "C420jpeg XYSCSS=420JPEG", "bilinear"},
    {"4:2:0 mpeg2, full range", "C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=FULL", "nearest"},
    {"4:2:0 paldv", "C420paldv XYSCSS=420PALDV", "area"},
    {"4:2:2", "C422 XYSCSS=422", "bilinear"},
    {"4:4:4 and alpha", "C444alpha XYSCSS=444", "bilinear"},
    {"gray", "Cmono", "area"},
    {"4:2:0 of 10 bits", "C420p10 XYSCSS=420P10", "bilinear"},
    {"4:4:4 of 16 bits", "C444p16 XYSCSS=444P16", "nearest"},
};

// Every frame converted, in every sampling, both ways: the header's fields kept (W and H those
// of the frames made), each frame's FRAME parameters kept, and each frame the same as that frame
// converted alone, as a stream of one frame.
TEST(VideoStreamTest, EveryFrameAsAloneAndTheHeaderKept) {
  TempFolder folder;
  for (const SamplingCase& row : kSamplings) {
    SCOPED_TRACE(row.name);
    struct Way {
      const char* name;
      std::string header;
      FrameGeometry geometry;
      std::vector<std::string> options;
      int width;
      int height;
    };
    const std::string fields = std::string(" F30000:1001 It A4:3 ") + row.colour + " Xmine=1";
    const Way ways[] = {
        {"panorama to eac",
         "YUV4MPEG2 W96 H48" + fields,
         PanoramaFrames(),
         {"--to-cube", "--layout", "eac", "--face-size", "22"},
         66,
         44},
        {"eac to panorama",
         "YUV4MPEG2 W75 H50" + fields,
         EacFrames(),
         {"--layout", "eac", "--size", "80x40"},
         80,
         40},
    };
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      const Stream stream = MakeStream(way.header, 3, way.geometry);
      WriteFileBytes("in.y4m", stream.Bytes());
      std::vector<std::string> arguments = way.options;
      arguments.insert(arguments.end(), {"--filter", row.filter, "-o", "out.y4m", "in.y4m"});
      const ProgramRun run = RunConverterProgram(arguments);
      ASSERT_EQ(run.exitCode, kExitSuccess) << run.err;
      EXPECT_EQ(run.err, "");
      const Stream made = ReadStream(ReadFileBytes("out.y4m"));
      EXPECT_EQ(made.header, WithSize(way.header, way.width, way.height));
      ASSERT_EQ(made.frames.size(), 3U);
      EXPECT_EQ(made.parameters, stream.parameters);
      EXPECT_NE(made.frames[0], made.frames[2]);
      for (std::size_t frame = 0; frame < 3; ++frame) {
        WriteFileBytes("alone.y4m", stream.Alone(frame).Bytes());
        arguments.back() = "alone.y4m";
        arguments[arguments.size() - 2] = "alone-out.y4m";
        ASSERT_EQ(RunConverterProgram(arguments).exitCode, kExitSuccess);
        const Stream alone = ReadStream(ReadFileBytes("alone-out.y4m"));
        ASSERT_EQ(alone.frames.size(), 1U);
        EXPECT_TRUE(alone.frames[0] == made.frames[frame]) << "frame " << frame;
      }
    }
  }
}

// A panorama stream into the equi-angular cube map: each plane, chroma sited as the stream says,
// as the scene rendered directly at the plane's sample positions in the map's geometry; and back.
TEST(VideoStreamTest, EacPlanesAsTheSceneRenderedDirectly) {
  TempFolder folder;
  const char* colours[] = {"C420mpeg2", "C420paldv", "C422", "C420p10"};
  for (const char* colour : colours) {
    SCOPED_TRACE(colour);
    const std::string header = std::string("YUV4MPEG2 W768 H384 F25:1 ") + colour;
    WriteFileBytes("pano.y4m", MakeStream(header, 1, PanoramaFrames()).Bytes());
    ASSERT_EQ(RunConverterProgram({"--to-cube", "--layout", "eac", "--face-size", "96", "-o",
                                   "eac.y4m", "pano.y4m"})
                  .exitCode,
              kExitSuccess);
    const Stream made = ReadStream(ReadFileBytes("eac.y4m"));
    const TY4mHeader parsed = ParseY4mHeader(header);
    const std::vector<std::uint8_t> expected = RenderFrame(parsed, 288, 192, EacFrames(), 0);
    // Chroma sited off its pixels' centres is closer to the scene there than at the centres.
    const std::vector<std::uint8_t> centred = RenderFrame(parsed, 288, 192, EacFrames(), 0, false);
    for (int plane = 0; plane < 3; ++plane) {
      SCOPED_TRACE(plane);
      const double sited =
          PlanePeakSignalToNoise(parsed, 288, 192, made.frames[0], expected, plane);
      EXPECT_GT(sited, 40);
      if (ExpectedSiting(parsed.sampling, plane).x != 0) {
        EXPECT_GT(sited,
                  PlanePeakSignalToNoise(parsed, 288, 192, made.frames[0], centred, plane) + 3);
      }
    }
    WriteFileBytes("eac-scene.y4m", MakeStream(WithSize(header, 288, 192), 1, EacFrames()).Bytes());
    ASSERT_EQ(RunConverterProgram(
                  {"--layout", "eac", "--size", "384x192", "-o", "back.y4m", "eac-scene.y4m"})
                  .exitCode,
              kExitSuccess);
    const std::vector<std::uint8_t> panorama = RenderFrame(parsed, 384, 192, PanoramaFrames(), 0);
    for (int plane = 0; plane < 3; ++plane) {
      SCOPED_TRACE(plane);
      EXPECT_GT(
          PlanePeakSignalToNoise(parsed, 384, 192, ReadStream(ReadFileBytes("back.y4m")).frames[0],
                                 panorama, plane),
          40);
    }
  }
}

// A stream that ends inside its third frame: the first two frames are written whole, to a file
// and to standard output, and the program says where the stream ended, exit code 1.
TEST(VideoStreamTest, CutStreamWritesTheFramesBefore) {
  TempFolder folder;
  const Stream stream = MakeStream("YUV4MPEG2 W64 H32 F25:1 C420jpeg", 5, PanoramaFrames());
  const std::vector<std::uint8_t> three = stream.Bytes(3);
  const std::vector<std::uint8_t> cut(three.begin(), three.end() - 100);
  WriteFileBytes("cut.y4m", cut);
  WriteFileBytes("two.y4m", stream.Bytes(2));
  const std::vector<std::string> options = {"--to-cube", "--layout", "hcross", "--face-size", "16"};
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-o", "two-out.y4m", "two.y4m"});
  ASSERT_EQ(RunConverterProgram(arguments).exitCode, kExitSuccess);
  const std::vector<std::uint8_t> expected = ReadFileBytes("two-out.y4m");

  arguments = options;
  arguments.insert(arguments.end(), {"-o", "cut-out.y4m", "cut.y4m"});
  const ProgramRun toFile = RunConverterProgram(arguments);
  EXPECT_EQ(toFile.exitCode, kExitConversionFailed);
  EXPECT_NE(toFile.err.find("YUV4MPEG2 stream ends inside frame 3, after"), std::string::npos)
      << toFile.err;
  EXPECT_TRUE(ReadFileBytes("cut-out.y4m") == expected);

  arguments = options;
  arguments.insert(arguments.end(), {"-o", "-", "-"});
  const ProgramRun piped = RunConverterProgram(arguments, ProgramStreams::Fed(cut));
  EXPECT_EQ(piped.exitCode, kExitConversionFailed);
  EXPECT_NE(piped.err.find("ends inside frame 3"), std::string::npos) << piped.err;
  EXPECT_TRUE(piped.out == expected);
}

// Standard input to standard output, both ways, gives the bytes of the files' conversion; without
// -o a stream's output goes beside it as sphere.y4m, or cube.y4m.
TEST(VideoStreamTest, ThroughPipesAsThroughFiles) {
  TempFolder folder;
  const Stream panorama = MakeStream("YUV4MPEG2 W128 H64 F25:1 C420jpeg", 4, PanoramaFrames());
  const Stream eac = MakeStream("YUV4MPEG2 W96 H64 F25:1 C420jpeg", 4, EacFrames());
  WriteFileBytes("pano.y4m", panorama.Bytes());
  WriteFileBytes("eac.y4m", eac.Bytes());
  const ProgramRun told =
      RunConverterProgram({"--verbose", "--to-cube", "--layout", "eac", "pano.y4m"});
  ASSERT_EQ(told.exitCode, kExitSuccess);
  EXPECT_EQ(told.err,
            "cubesphere-convert: read 4 frames of 128 x 64, C420jpeg, as a panorama; made 96 x 64 "
            "as an equi-angular cube map\n");
  ASSERT_EQ(RunConverterProgram({"--layout", "eac", "eac.y4m"}).exitCode, kExitSuccess);
  const ProgramRun toCube = RunConverterProgram({"--to-cube", "--layout", "eac", "-o", "-", "-"},
                                                ProgramStreams::Fed(panorama.Bytes()));
  EXPECT_EQ(toCube.exitCode, kExitSuccess) << toCube.err;
  EXPECT_TRUE(toCube.out == ReadFileBytes("cube.y4m"));
  // Standard input's stream goes to standard output without -o.
  const ProgramRun fromCube =
      RunConverterProgram({"--layout", "eac", "-"}, ProgramStreams::Fed(eac.Bytes()));
  EXPECT_EQ(fromCube.exitCode, kExitSuccess) << fromCube.err;
  EXPECT_TRUE(fromCube.out == ReadFileBytes("sphere.y4m"));
  EXPECT_EQ(ReadStream(fromCube.out).header, "YUV4MPEG2 W128 H64 F25:1 C420jpeg");
}

double LumaPeakSignalToNoise(const std::string& first, const std::string& second) {
  const Stream a = ReadStream(ReadFileBytes(first));
  const Stream b = ReadStream(ReadFileBytes(second));
  const TY4mHeader header = ParseY4mHeader(a.header);
  EXPECT_EQ(a.frames.size(), b.frames.size());
  double worst = 1e9;
  for (std::size_t frame = 0; frame < std::min(a.frames.size(), b.frames.size()); ++frame) {
    worst = std::min(worst, PlanePeakSignalToNoise(header, header.width, header.height,
                                                   a.frames[frame], b.frames[frame], 0));
  }
  return worst;
}

// ffmpeg's own frames through a pipe, as a video user runs it, against ffmpeg's v360 eac both
// ways: v360 reads a panorama corner-aligned where we read pixel centres, which costs some dB
// that way only.
TEST(VideoStreamTest, AsFfmpegsV360EacThroughPipes) {
  TempFolder folder;
  const std::string source = "ffmpeg -v error -f lavfi -i testsrc2=s=768x384:r=25 -frames:v 3 ";
  const std::string converter = CUBESPHERE_CONVERT;
  const auto run = [](const std::string& command) {
    return std::system(("bash -o pipefail -c '" + command + "'").c_str());
  };
  ASSERT_EQ(run(source + "-pix_fmt yuv420p -f yuv4mpegpipe - | " + converter +
                " --to-cube --layout eac --face-size 256 -o - - | "
                "ffmpeg -v error -f yuv4mpegpipe -i - -f yuv4mpegpipe -y ours.y4m"),
            0);
  ASSERT_EQ(run(source + "-pix_fmt yuv420p -vf v360=e:eac:interp=line:w=768:h=512 -f yuv4mpegpipe "
                         "-y theirs.y4m"),
            0);
  EXPECT_GT(LumaPeakSignalToNoise("ours.y4m", "theirs.y4m"), 40);
  ASSERT_EQ(
      run(converter + " --layout eac --filter bilinear --size 768x384 -o ours-back.y4m theirs.y4m"),
      0);
  ASSERT_EQ(run("ffmpeg -v error -i theirs.y4m -vf v360=eac:e:interp=line:w=768:h=384 "
                "-f yuv4mpegpipe -y theirs-back.y4m"),
            0);
  EXPECT_GT(LumaPeakSignalToNoise("ours-back.y4m", "theirs-back.y4m"), 55);
}

// Cells that no face shows are black in the stream's range, with no colour; alpha transparent.
TEST(VideoStreamTest, UnusedCellsAreBlackAndNeutral) {
  TempFolder folder;
  struct BlankCase {
    const char* colour;
    std::uint16_t luma;
    std::uint16_t chroma;
  };
  const BlankCase cases[] = {{"C420jpeg", 16, 128},
                             {"C420jpeg XCOLORRANGE=FULL", 0, 128},
                             {"C422p10", 64, 512},
                             {"C444alpha", 16, 128}};
  for (const BlankCase& row : cases) {
    SCOPED_TRACE(row.colour);
    const std::string header = std::string("YUV4MPEG2 W64 H32 ") + row.colour;
    WriteFileBytes("pano.y4m", MakeStream(header, 1, PanoramaFrames()).Bytes());
    ASSERT_EQ(RunConverterProgram({"--to-cube", "--layout", "hcross", "--face-size", "8", "-o",
                                   "cube.y4m", "pano.y4m"})
                  .exitCode,
              kExitSuccess);
    const Stream made = ReadStream(ReadFileBytes("cube.y4m"));
    const TY4mHeader parsed = ParseY4mHeader(made.header);
    ASSERT_EQ(parsed.width, 32);
    // The first pixel of each plane lies in the top left cell, which no face uses.
    std::size_t start = 0;
    for (int plane = 0; plane < parsed.sampling.planes; ++plane) {
      SCOPED_TRACE(plane);
      const std::vector<std::uint8_t>& frame = made.frames[0];
      const std::uint16_t sample = parsed.sampling.bits > 8
                                       ? std::uint16_t(frame[start] | (frame[start + 1] << 8))
                                       : frame[start];
      EXPECT_EQ(sample, plane == 0 ? row.luma : plane == 3 ? 0 : row.chroma);
      const TY4mPlaneSize size = parsed.Plane(plane, 32, 24);
      start += std::size_t(size.width) * size.height * std::size_t(parsed.sampling.SampleBytes());
    }
  }
}

struct RefusedCase {
  const char* name;
  std::string stream;
  std::vector<std::string> options;
  const char* message;
};

// What a stream cannot be, refused with a message before any frame is written (exit code 1),
// and no output file made.
TEST(VideoStreamTest, RefusedBeforeAnyFrame) {
  TempFolder folder;
  const std::string good =
      "YUV4MPEG2 W64 H32 C420jpeg\nFRAME\n" + std::string(64 * 32 * 3 / 2, 'x');
  const RefusedCase cases[] = {
      {"frames too large",
       "YUV4MPEG2 W70000 H32\nFRAME\n",
       {"--to-cube"},
       "Out of system resources"},
      {"unknown colour planes",
       "YUV4MPEG2 W64 H32 C420p7\n",
       {"--to-cube"},
       "YUV4MPEG2 error: unknown colour planes C420p7"},
      {"a frame size the layout does not take",
       good,
       {"--layout", "hcross"},
       "does not fit the layout hcross"},
      {"a picture's format",
       good,
       {"--to-cube", "--format", "png"},
       "A YUV4MPEG2 stream is written as a YUV4MPEG2 stream"},
      {"a part of a panorama",
       good,
       {"--to-cube", "--pano-area", "0,0,128,64"},
       "--pano-area reads and makes pictures, not streams"},
      {"six face files",
       good,
       {"--to-cube", "--layout", "faces", "-o", "f_{face}.y4m"},
       "not six face files"},
  };
  for (const RefusedCase& row : cases) {
    SCOPED_TRACE(row.name);
    WriteFileBytes("in.y4m", std::vector<std::uint8_t>(row.stream.begin(), row.stream.end()));
    std::vector<std::string> arguments = row.options;
    if (std::find(arguments.begin(), arguments.end(), "-o") == arguments.end()) {
      arguments.insert(arguments.end(), {"-o", "out.y4m"});
    }
    arguments.push_back("in.y4m");
    const ProgramRun run = RunConverterProgram(arguments);
    EXPECT_EQ(run.exitCode, kExitConversionFailed);
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists("out.y4m"));
  }
  // A picture is not made into a stream.
  WriteFileBytes("cube.jpg", ReadFileBytes(CUBESPHERE_SAMPLE_CUBE));
  const ProgramRun picture = RunConverterProgram({"-o", "out.y4m", "cube.jpg"});
  EXPECT_EQ(picture.exitCode, kExitConversionFailed);
  EXPECT_NE(picture.err.find("made of a YUV4MPEG2 stream only"), std::string::npos) << picture.err;
}

}  // namespace
