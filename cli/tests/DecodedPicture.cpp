/*
 * Turns the bytes of a PNG, JPEG or BMP file into one common form, top-down RGB rows, so that
 * tests can compare pixels whatever the format. The file is read whole, then handed to one decoder
 * chosen by the extension alone, not by the content. A decoder that cannot use its input returns a
 * picture without pixels instead of throwing, so callers test for emptiness before asking for a
 * colour.
 */
#include "DecodedPicture.h"

#include <png.h>

#include <algorithm>
#include <cctype>

#include "JpegFixtures.h"
#include "TempFolder.h"

namespace {

std::uint32_t LittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // The top byte is widened to unsigned first, since as an int a value of 128 or more would be
  // shifted into the sign bit.
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

DecodedPicture DecodePng(const std::vector<std::uint8_t>& file) {
  DecodedPicture decoded;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return decoded;
  // The format must be set before the buffer is sized, as PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGB;
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr) == 0) {
    // Width and height are still filled in below, so only the empty pixels tell of this failure.
    decoded.rgb.clear();
  }
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  png_image_free(&image);
  return decoded;
}

DecodedPicture DecodeJpeg(const std::vector<std::uint8_t>& file) {
  const LibraryDecode library = DecodeWithLibrary(file, false);
  DecodedPicture decoded;
  // A greyscale JPEG has one component and so comes back empty.
  if (!library.succeeded || library.components != 3) return decoded;
  decoded.width = library.width;
  decoded.height = library.height;
  decoded.rgb = library.samples;
  return decoded;
}

// The converter writes BMP files of 24 bits, rows bottom-up, each padded to four bytes.
DecodedPicture DecodeBmp(const std::vector<std::uint8_t>& file) {
  DecodedPicture decoded;
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || file[28] != 24) return decoded;
  const std::size_t offset = LittleEndian(file, 10);
  const int width = static_cast<int>(LittleEndian(file, 18));
  const int height = static_cast<int>(LittleEndian(file, 22));
  // Rounds up to a multiple of four: 5 pixels take 15 bytes, and 18 / 4 * 4 gives 16.
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  if (width <= 0 || height <= 0 || offset + stride * static_cast<std::size_t>(height) > file.size())
    return decoded;
  decoded.width = width;
  decoded.height = height;
  decoded.rgb.resize(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row =
        file.data() + offset + static_cast<std::size_t>(height - 1 - y) * stride;
    std::uint8_t* rgb = decoded.rgb.data() + 3 * static_cast<std::size_t>(width) * y;
    for (int x = 0; x < width; ++x) {
      // BMP stores blue first, so red and blue change places.
      rgb[3 * x] = row[3 * x + 2];
      rgb[3 * x + 1] = row[3 * x + 1];
      rgb[3 * x + 2] = row[3 * x];
    }
  }
  return decoded;
}

}  // namespace

std::uint32_t DecodedPicture::Colour(int x, int y) const {
  // In a picture 4 wide, pixel (1, 2) starts at byte 3 * (2 * 4 + 1) = 27.
  const std::size_t offset = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x));
  return rgb[offset] | (rgb[offset + 1] << 8) | (rgb[offset + 2] << 16);
}

DecodedPicture DecodePicture(const std::string& fileName) {
  // Without a dot, npos + 1 wraps to 0 and the whole name counts as the extension.
  std::string extension = fileName.substr(fileName.find_last_of('.') + 1);
  std::transform(
      extension.begin(), extension.end(), extension.begin(),
      [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  const std::vector<std::uint8_t> file = ReadFileBytes(fileName);
  if (extension == "png") return DecodePng(file);
  if (extension == "jpg" || extension == "jpeg") return DecodeJpeg(file);
  if (extension == "bmp") return DecodeBmp(file);
  return {};
}
