#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "cli/Convert.h"

namespace {

// FNV-1a of 64 bits: any changed byte of the panorama, such as one level of one pixel, changes it.
std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3;
  }
  return hash;
}

// The panorama of samples/cube.jpg at the default size, pinned per filter, on both roads. A
// change that moves any pixel by one level fails here. Where a change of the output is meant,
// re-pin with the printed digest: build/cli/cubesphere-convert --filter NAME -o sphere.bmp
// samples/cube.jpg makes the file whose digest this is.
TEST(SampleDigestTest, EachFilterWritesItsPinnedPanorama) {
  struct Row {
    const char* filter;
    std::uint64_t digest;
  };
  const Row rows[] = {
      {"nearest", 0xce8e3189af3e640f},
      {"bilinear", 0xf058cb84e22f0055},
      {"area", 0xeec2854fbb6775a5},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    for (const TConvertRoad road : {TConvertRoad::Streaming, TConvertRoad::Ordinary}) {
      SCOPED_TRACE(std::string(row.filter) +
                   (road == TConvertRoad::Streaming ? ", streaming" : ", ordinary"));
      std::ostringstream out;
      std::ostringstream err;
      ASSERT_EQ(RunConvertBy({"--filter", row.filter, "-o", "sphere.bmp", CUBESPHERE_SAMPLE_CUBE},
                             out, err, road),
                kExitSuccess)
          << err.str();
      const std::vector<std::uint8_t> bytes = ReadFileBytes("sphere.bmp");
      EXPECT_EQ(bytes.size(), 54u + 512u * 3 * 128);
      EXPECT_EQ(Fnv1a(bytes), row.digest) << std::hex << "0x" << Fnv1a(bytes);
    }
  }
}

}  // namespace
