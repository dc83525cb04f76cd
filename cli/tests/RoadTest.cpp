/*
 * Checks which way of converting is chosen for a command line and a cube picture's header, without
 * converting anything. Each table row holds the arguments, a header filled in by hand and the plan
 * expected. The loop parses the arguments into options, hands them with the header to ChooseRoad,
 * and compares the plan field by field. No picture file is written here, so the file names matter
 * only as arguments.
 */
#include "Road.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Arguments.h"

namespace {

// Rows are filled by position, so the order of the fields matters. The fields with defaults come
// last, so a row may stop early, but what it leaves out is still checked against the default.
struct Row {
  const char* name;
  std::vector<std::string> arguments;
  // Rows give {} where the road is expected without any facts about a picture, as for --to-cube.
  TCubeHeader header;
  TRoad road;
  // The plan's layout by name; empty for none.
  std::string layout = {};
  // The side of one face in pixels: a 5x2 picture of 640 x 256 gives 640 / 5 = 256 / 2 = 128. It
  // stays 0 where the plan settles no face size.
  int faceSize = 0;
  int reduction = 1;
  // The part of the reduction left to the decoder: with a reduction of 16 and a denominator of 8,
  // a factor of 2 remains.
  int denominator = 1;
};

// The road and its parameters for the options and the header, one row a road and the edges
// between them. Faces of 2048 (a 5x2 picture of 10240 x 4096) into the default 512 x 128:
// bilinear picks pay, every area pixel reads the faces made 16 times smaller, which the
// library's decode makes 8 of. A panorama of 4096 x 2048 is made in bands from the faces read
// whole.
TEST(RoadTest, ChooseRoadGivesTheRoadAndItsParameters) {
  // The two headers differ only in the second flag, which is set in the rows that read a .jpg.
  const TCubeHeader jpeg2048{true, true, 10240, 4096};
  const TCubeHeader bmp2048{true, false, 10240, 4096};
  // Some rows differ in one input to pin what decides. With the same 8x4 area options, clearing
  // the header's first flag turns ReducedCells into SmallerDecode. A named hcross of 500 x 384
  // fails, as 500 / 4 is 125 but 384 / 3 is 128, while 700 x 300 with no layout named is still
  // taken as 5x2, with faces of 300 / 2 = 150.
  const std::vector<Row> rows = {
      {"streamed picks", {"cube.bmp"}, {true, false, 640, 256}, TRoad::StreamedPicks, "5x2", 128},
      {"streamed picks of six face files",
       {"--layout", "faces", "sky_{face}.jpg"},
       {true, true, 256, 256},
       TRoad::StreamedPicks,
       "faces",
       256},
      {"streamed picks, the layout by the shape",
       {"--layout", "auto", "strip.jpg"},
       {true, true, 1536, 256},
       TRoad::StreamedPicks,
       "6x1",
       256},
      {"bilinear picks",
       {"--filter", "bilinear", "cube.jpg"},
       jpeg2048,
       TRoad::BilinearPicks,
       "5x2",
       2048},
      {"reduced cells, footprints of some 800 face pixels",
       {"--filter", "area", "--size", "8x4", "cube.jpg"},
       jpeg2048,
       TRoad::ReducedCells,
       "5x2",
       2048,
       16},
      {"streamed cells, area at the default size reading the faces themselves",
       {"--filter", "area", "cube.jpg"},
       jpeg2048,
       TRoad::StreamedCells,
       "5x2",
       2048},
      {"streamed cells, bilinear into many pixels",
       {"--filter", "bilinear", "--size", "4096x2048", "cube.bmp"},
       bmp2048,
       TRoad::StreamedCells,
       "5x2",
       2048},
      {"streamed cells, area reading the faces themselves",
       {"--filter", "area", "--size", "4096x2048", "cube.jpg"},
       jpeg2048,
       TRoad::StreamedCells,
       "5x2",
       2048},
      {"streamed cells, nearest above the picks' pixels",
       {"--size", "4096x2048", "cube.bmp"},
       bmp2048,
       TRoad::StreamedCells,
       "5x2",
       2048},
      {"face files, made in bands",
       {"--layout", "faces", "--filter", "bilinear", "sky_{face}.bmp"},
       {},
       TRoad::FaceFiles},
      {"face files, not square",
       {"--layout", "faces", "sky_{face}.bmp"},
       {true, false, 256, 200},
       TRoad::FaceFiles},
      {"face files, not served", {"--layout", "faces", "sky_{face}.png"}, {}, TRoad::FaceFiles},
      {"smaller decode",
       {"--filter", "area", "--size", "8x4", "cube.jpg"},
       {false, true, 10240, 4096},
       TRoad::SmallerDecode,
       "5x2",
       2048,
       16,
       8},
      {"whole picture, area from a picture the library cannot decode smaller",
       {"--filter", "area", "cube.png"},
       {false, false, 10240, 4096},
       TRoad::WholePicture,
       "5x2",
       2048},
      {"window projection",
       {"cube.png"},
       {false, false, 640, 256},
       TRoad::WindowProjection,
       "5x2",
       128},
      {"window projection, served but asked for the ordinary road",
       {"cube.bmp"},
       {false, false, 10240, 4096},
       TRoad::WindowProjection,
       "5x2",
       2048},
      {"whole picture",
       {"--layout", "hcross", "--filter", "bilinear", "cube.png"},
       {false, false, 512, 384},
       TRoad::WholePicture,
       "hcross",
       128},
      {"whole picture, served but not fitting its layout",
       {"--layout", "hcross", "cube.bmp"},
       {true, false, 500, 384},
       TRoad::WholePicture},
      {"streamed picks, of no layout's shape, read as 5x2",
       {"cube.jpg"},
       {true, true, 700, 300},
       TRoad::StreamedPicks,
       "5x2",
       150},
      {"to cube", {"--to-cube", "pano.png"}, {}, TRoad::ToCube, "5x2"},
      {"to cube, six face files",
       {"--to-cube", "--layout", "faces", "-o", "sky_{face}.png", "pano.png"},
       {},
       TRoad::ToCube,
       "faces"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Made afresh for each row, so that no option set by one row reaches the next.
    TConvertOptions options;
    // A failed parse ends the whole test, since the options would mean nothing to ChooseRoad; the
    // checks below let the remaining rows run.
    ASSERT_EQ(ParseArguments(row.arguments, options), TRequest::Convert);
    const TRoadPlan plan = ChooseRoad(options, row.header);
    EXPECT_EQ(RoadName(plan.road), RoadName(row.road));
    // A plan may have no layout, which must be tested before its name is read; it then compares
    // equal to a row's empty default.
    EXPECT_EQ(plan.layout ? std::string(plan.layout->name) : std::string(), row.layout);
    EXPECT_EQ(plan.faceSize, row.faceSize);
    EXPECT_EQ(plan.reduction, row.reduction);
    EXPECT_EQ(plan.denominator, row.denominator);
  }
}

}  // namespace
