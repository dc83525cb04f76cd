/*
 * Makes JPEG files in memory with libjpeg, decodes JPEG bytes with the same library as a
 * reference, and edits or cuts files at their markers. CompressJpeg turns a recipe into bytes, and
 * the marker functions take such bytes and return a changed copy, finding frame and scan headers
 * through FindMarker. A reference decode runs from DecodeWithLibrary through TryDecode, which owns
 * the decompressor and the error exit, to DecodeInto, which makes the library calls in their
 * required order.
 */
#include "JpegFixtures.h"

#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <stdexcept>

namespace {

// Two ramps from 0 to 255 and a checkerboard of 8 by 8 squares. The max() keeps a picture one
// pixel wide or high from dividing by zero. At width 61, x = 30 gives across = 30 * 255 / 60 =
// 127.
void DefaultPaint(int components, int width, int height, int x, int y, std::uint8_t* samples) {
  const int across = x * 255 / std::max(width - 1, 1);
  const int down = y * 255 / std::max(height - 1, 1);
  const bool checker = (x / 8 + y / 8) % 2 != 0;
  switch (components) {
    case 1:
      samples[0] = static_cast<std::uint8_t>(checker ? across : 255 - down);
      break;
    case 3:
      samples[0] = static_cast<std::uint8_t>(across);
      samples[1] = static_cast<std::uint8_t>(down);
      samples[2] = static_cast<std::uint8_t>(checker ? 200 : 40);
      break;
    // Writes four samples, so a count other than 1 or 3 needs room for four per pixel.
    default:
      samples[0] = static_cast<std::uint8_t>(across);
      samples[1] = static_cast<std::uint8_t>(down);
      samples[2] = static_cast<std::uint8_t>(checker ? 200 : 40);
      samples[3] = 30;
  }
}

// The library's part must stay the first member: Jump gets a pointer to it and casts that back to
// the whole struct.
struct JumpingErrors {
  jpeg_error_mgr library;
  std::jmp_buf recovery;
};

// The library requires that error_exit does not return, and its standard one ends the process. The
// jump goes to the setjmp in TryDecode instead.
[[noreturn]] void Jump(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JumpingErrors*>(info->err)->recovery, 1);
}
// Stands in for the library's message output: warnings about damaged data neither print nor stop
// the decode, so a cut file can still count as decoded.
void Quiet(j_common_ptr /*info*/, int /*level*/) {}

// All of the decode, with nothing that has a destructor, so that the error exit may jump out.
bool DecodeInto(jpeg_decompress_struct& info, const std::vector<std::uint8_t>& bytes, bool quantize,
                int scaleDenominator, bool grayQuantized, LibraryDecode& result) {
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Scale and decode settings come after jpeg_read_header, which resets them to the library's
  // defaults, and before jpeg_start_decompress, which acts on them.
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(scaleDenominator);
  UseProgramDecodeSettings(info);
  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  info.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // With quantize false, a gray file is still quantized unless grayQuantized is false too; with
  // quantize true, grayQuantized has no effect.
  if (quantize || (gray && grayQuantized)) {
    info.quantize_colors = TRUE;
    info.desired_number_of_colors = 236;
    info.two_pass_quantize = TRUE;
    info.dither_mode = JDITHER_FS;
  }
  jpeg_start_decompress(&info);
  // The output sizes are final once decompression has started, and already scaled: width 61 at a
  // denominator of 8 gives 8, rounded up. A quantized picture has one component, the palette
  // index.
  result.width = static_cast<int>(info.output_width);
  result.height = static_cast<int>(info.output_height);
  result.components = info.output_components;
  const std::size_t rowBytes = info.output_width * static_cast<std::size_t>(info.output_components);
  result.samples.resize(rowBytes * info.output_height);
  while (info.output_scanline < info.output_height) {
    // The library advances output_scanline as it delivers rows, so the target row is worked out
    // afresh on each turn.
    JSAMPROW row = result.samples.data() + rowBytes * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // The palette is copied before jpeg_finish_decompress, which releases the memory that holds the
  // colour map.
  if (info.quantize_colors) {
    for (int index = 0; index < info.actual_number_of_colors; ++index) {
      const std::uint32_t red = info.colormap[0][index];
      // A gray colour map has a single row, so its value serves for all three channels; rows 1 and
      // 2 do not exist there.
      const std::uint32_t green = gray ? red : info.colormap[1][index];
      const std::uint32_t blue = gray ? red : info.colormap[2][index];
      result.palette.push_back(red | (green << 8) | (blue << 16));
    }
  }
  jpeg_finish_decompress(&info);
  return true;
}

bool TryDecode(const std::vector<std::uint8_t>& bytes, bool quantize, int scaleDenominator,
               bool grayQuantized, LibraryDecode& result) {
  JumpingErrors errors{};
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&errors.library);
  // The handlers are replaced after jpeg_std_error, which fills in the whole struct with the
  // standard ones.
  errors.library.error_exit = Jump;
  errors.library.emit_message = Quiet;
  jpeg_create_decompress(&info);
  // An error inside DecodeInto comes back here as a second, non-zero return. Whatever was stored
  // in result before the error stays there, so its sizes and samples mean nothing by themselves
  // when the decode fails.
  if (setjmp(errors.recovery) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  DecodeInto(info, bytes, quantize, scaleDenominator, grayQuantized, result);
  jpeg_destroy_decompress(&info);
  return true;
}

// Lowest byte first, for sizes up to 4: the value 70 in 4 bytes becomes 46 00 00 00 in
// hexadecimal.
void PutLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
  for (int index = 0; index < size; ++index) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
  }
}

}  // namespace

void UseProgramDecodeSettings(jpeg_decompress_struct& info) {
  info.dct_method = JDCT_FLOAT;
  info.do_block_smoothing = TRUE;
  info.do_fancy_upsampling = TRUE;
}

// Uses the library's standard error handler, so a recipe that the library refuses ends the whole
// process rather than throwing.
std::vector<std::uint8_t> CompressJpeg(const JpegRecipe& recipe) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // A null buffer makes jpeg_mem_dest allocate one and grow it as needed; it belongs to this
  // function, which frees it below.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);

  info.image_width = static_cast<JDIMENSION>(recipe.width);
  info.image_height = static_cast<JDIMENSION>(recipe.height);
  info.input_components = recipe.components;
  info.in_color_space = recipe.components == 1   ? JCS_GRAYSCALE
                        : recipe.components == 3 ? JCS_RGB
                                                 : JCS_CMYK;
  // Picks the file's colour space from in_color_space, so that is set first; the settings below
  // override these defaults and must follow.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, recipe.quality, TRUE);
  if (recipe.components == 3) {
    // Factors of the brightness component against 1 for the two colour ones: 2 by 2 is 4:2:0, 2 by
    // 1 is 4:2:2, 1 by 1 is 4:4:4.
    info.comp_info[0].h_samp_factor = recipe.subsampled ? 2 : 1;
    info.comp_info[0].v_samp_factor = recipe.subsampled && !recipe.subsampledAcrossOnly ? 2 : 1;
  }
  if (recipe.components == 4) {
    if (recipe.ycck) jpeg_set_colorspace(&info, JCS_YCCK);
    // Set after jpeg_set_colorspace, which turns the Adobe marker on for YCCK and would undo a
    // false here.
    info.write_Adobe_marker = recipe.adobeMarker ? TRUE : FALSE;
  }
  info.optimize_coding = recipe.optimizedTables ? TRUE : FALSE;
  info.restart_interval = static_cast<unsigned>(recipe.restartInterval);
  info.arith_code = recipe.arithmetic ? TRUE : FALSE;
  // Builds its scan script from the component count and colour space, so both must be settled by
  // now.
  if (recipe.progressive) jpeg_simple_progression(&info);

  if (recipe.tablesOnly) {
    jpeg_write_tables(&info);
  } else {
    jpeg_start_compress(&info, TRUE);
    // The library takes extra markers only between jpeg_start_compress and the first row.
    if (!recipe.app1.empty()) {
      jpeg_write_marker(&info, JPEG_APP0 + 1, recipe.app1.data(),
                        static_cast<unsigned>(recipe.app1.size()));
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(recipe.width * recipe.components));
    while (info.next_scanline < info.image_height) {
      const int y = static_cast<int>(info.next_scanline);
      for (int x = 0; x < recipe.width; ++x) {
        std::uint8_t* samples = row.data() + static_cast<std::size_t>(x * recipe.components);
        if (recipe.paint) {
          recipe.paint(x, y, samples);
        } else {
          DefaultPaint(recipe.components, recipe.width, recipe.height, x, y, samples);
        }
      }
      JSAMPROW rowPointer = row.data();
      jpeg_write_scanlines(&info, &rowPointer, 1);
    }
    jpeg_finish_compress(&info);
  }
  // Buffer and size are final only after the finish, or after jpeg_write_tables; the bytes are
  // copied out before the buffer is freed.
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&info);
  return bytes;
}

std::vector<std::uint8_t> LibraryJpegOfBitmap(const TBitmap& picture, int quality,
                                              std::string_view xmp) {
  JpegRecipe recipe;
  recipe.width = picture.Width();
  recipe.height = picture.Height();
  recipe.quality = quality;
  recipe.optimizedTables = true;
  if (!xmp.empty()) {
    // The explicit length of 29 keeps the terminating zero, which is part of the signature; built
    // from the bare literal, the view would stop before it.
    constexpr std::string_view kSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
    recipe.app1.assign(kSignature.begin(), kSignature.end());
    recipe.app1.insert(recipe.app1.end(), xmp.begin(), xmp.end());
  }
  recipe.paint = [&picture](int x, int y, std::uint8_t* samples) {
    // Red sits in the low byte: 0x00FF8000 gives the samples 0, 128, 255.
    const TColor colour = picture.Pixels(x, y);
    samples[0] = static_cast<std::uint8_t>(colour & 0xFF);
    samples[1] = static_cast<std::uint8_t>((colour >> 8) & 0xFF);
    samples[2] = static_cast<std::uint8_t>((colour >> 16) & 0xFF);
  };
  return CompressJpeg(recipe);
}

LibraryDecode DecodeWithLibrary(const std::vector<std::uint8_t>& bytes, bool quantize,
                                int scaleDenominator, bool grayQuantized) {
  LibraryDecode result;
  result.succeeded = TryDecode(bytes, quantize, scaleDenominator, grayQuantized, result);
  return result;
}

std::size_t FindMarker(const std::vector<std::uint8_t>& bytes, std::uint8_t type) {
  // Walks the marker segments from just after the start-of-image marker up to the first scan.
  std::size_t position = 2;
  while (position + 4 <= bytes.size() && bytes[position] == 0xFF) {
    // Tested before the stop at 0xDA, so that a search for the start of scan itself succeeds.
    if (bytes[position + 1] == type) return position;
    if (bytes[position + 1] == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker's: a length of 16 moves on
    // by 18.
    position += 2 + (std::size_t{bytes[position + 2]} << 8 | bytes[position + 3]);
  }
  return std::vector<std::uint8_t>::size_type(-1);
}

// Copies the scan header without coded data, and takes the last two bytes of the input to be the
// end marker. A header for three components has length 12, so 14 bytes are copied.
std::vector<std::uint8_t> WithExtraScanHeader(const std::vector<std::uint8_t>& bytes) {
  const std::size_t scan = FindMarker(bytes, 0xDA);
  if (scan == std::size_t(-1)) throw std::logic_error("no scan");
  const std::size_t length = 2 + (std::size_t{bytes[scan + 2]} << 8 | bytes[scan + 3]);
  std::vector<std::uint8_t> result(bytes.begin(), bytes.end() - 2);  // without the end marker
  result.insert(result.end(), bytes.begin() + static_cast<std::ptrdiff_t>(scan),
                bytes.begin() + static_cast<std::ptrdiff_t>(scan + length));
  result.push_back(0xFF);
  result.push_back(0xD9);
  return result;
}

// Other frame types, such as progressive arithmetic (0xCA), throw. Sizes are cut to 16 bits.
std::vector<std::uint8_t> WithFrameSize(std::vector<std::uint8_t> bytes, int width, int height) {
  std::size_t frame = FindMarker(bytes, 0xC0);
  if (frame == std::size_t(-1)) frame = FindMarker(bytes, 0xC2);
  if (frame == std::size_t(-1)) frame = FindMarker(bytes, 0xC9);
  if (frame == std::size_t(-1)) {
    throw std::logic_error("no baseline, progressive or arithmetic frame header");
  }
  // Past the marker, the length and the precision byte come height, then width, high byte first: a
  // width of 300 is stored as 01 2C.
  bytes[frame + 5] = static_cast<std::uint8_t>(height >> 8);
  bytes[frame + 6] = static_cast<std::uint8_t>(height);
  bytes[frame + 7] = static_cast<std::uint8_t>(width >> 8);
  bytes[frame + 8] = static_cast<std::uint8_t>(width);
  return bytes;
}

// Repeatable noise: a hash of the position adds 0 to 85 to a slope that differs by component, and
// the sum wraps at 256. At x = 10, y = 20 the slope parts are 25, 35 and 45.
void NoisyPaint(int components, int x, int y, std::uint8_t* samples) {
  std::uint32_t hash =
      static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  for (int index = 0; index < components; ++index) {
    hash = hash * 1103515245u + 12345u;
    samples[index] = static_cast<std::uint8_t>((x * 3 + y * (index + 1)) / 2 + (hash >> 24) / 3);
  }
}

std::vector<std::uint8_t> CutInsideTheScans(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 2 / 3)};
}

std::vector<std::uint8_t> CutInsideTheFirstScan(const std::vector<std::uint8_t>& bytes) {
  const std::size_t scan = FindMarker(bytes, 0xDA);
  if (scan == std::size_t(-1)) throw std::logic_error("no scan");
  const std::size_t data = scan + 2 + (std::size_t{bytes[scan + 2]} << 8 | bytes[scan + 3]);
  std::size_t end = data;
  // The next marker: 0xFF followed by neither a stuffed 0 nor a restart marker.
  while (end + 1 < bytes.size() &&
         !(bytes[end] == 0xFF && bytes[end + 1] != 0 && (bytes[end + 1] & 0xF8) != 0xD0)) {
    ++end;
  }
  // Keeps the headers and half of the coded data: data running from 600 to 1000 is cut at 800.
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(data + (end - data) / 2)};
}

JpegScans SplitScans(const std::vector<std::uint8_t>& bytes) {
  JpegScans parts;
  const std::size_t firstScan = FindMarker(bytes, 0xDA);
  if (firstScan == std::size_t(-1)) throw std::logic_error("no scan");
  const auto at = [&](std::size_t offset) {
    return bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  parts.head.assign(bytes.begin(), at(firstScan));
  std::size_t start = firstScan;
  std::size_t position = firstScan;
  while (position + 4 <= bytes.size() && bytes[position] == 0xFF && bytes[position + 1] != 0xD9) {
    const bool scan = bytes[position + 1] == 0xDA;
    position += 2 + (std::size_t{bytes[position + 2]} << 8 | bytes[position + 3]);
    // Tables between scans leave start where it is, so they end up at the front of the next scan's
    // part.
    if (!scan) continue;
    // The coded data runs to the next marker: 0xFF followed by neither a stuffed 0 nor a
    // restart marker.
    while (position + 1 < bytes.size() && !(bytes[position] == 0xFF && bytes[position + 1] != 0 &&
                                            (bytes[position + 1] & 0xF8) != 0xD0)) {
      ++position;
    }
    parts.scans.emplace_back(at(start), at(position));
    start = position;
  }
  // Each part begins where the one before it ended, so head, scans and tail joined give back the
  // input.
  parts.tail.assign(at(start), bytes.end());
  return parts;
}

std::vector<std::uint8_t> JoinScans(const JpegScans& parts, std::size_t scanCount) {
  std::vector<std::uint8_t> bytes = parts.head;
  // Clamps the SIZE_MAX default, and any count that is too large, to the scans there are.
  const std::size_t count = std::min(scanCount, parts.scans.size());
  for (std::size_t index = 0; index < count; ++index) {
    bytes.insert(bytes.end(), parts.scans[index].begin(), parts.scans[index].end());
  }
  if (count == parts.scans.size()) bytes.insert(bytes.end(), parts.tail.begin(), parts.tail.end());
  return bytes;
}

std::vector<std::uint8_t> SmallBmpFile() {
  std::vector<std::uint8_t> bytes = {'B', 'M'};
  // The 16 is the pixel data: two pixels of 3 bytes make 6, padded to 8 per row, for two rows.
  PutLittleEndian(bytes, 14 + 40 + 16, 4);  // file size
  PutLittleEndian(bytes, 0, 4);
  PutLittleEndian(bytes, 14 + 40, 4);  // pixel data offset
  PutLittleEndian(bytes, 40, 4);
  PutLittleEndian(bytes, 2, 4);  // width
  PutLittleEndian(bytes, 2, 4);  // height
  PutLittleEndian(bytes, 1, 2);
  PutLittleEndian(bytes, 24, 2);
  PutLittleEndian(bytes, 0, 4);
  PutLittleEndian(bytes, 16, 4);
  PutLittleEndian(bytes, 2835, 4);
  PutLittleEndian(bytes, 2835, 4);
  PutLittleEndian(bytes, 0, 4);
  PutLittleEndian(bytes, 0, 4);
  // Values 0 to 225 in steps of 15. The last two bytes of each 8-byte row are padding, and here
  // they are not zero.
  for (int index = 0; index < 16; ++index) bytes.push_back(static_cast<std::uint8_t>(index * 15));
  return bytes;
}
