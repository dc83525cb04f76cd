/*
 * Finds the XMP text in a PNG or JPEG file and takes a panorama's full size and cropped area from
 * it. ReadXmpPacket tells the format by the first bytes, then walks the PNG chunks or JPEG
 * segments by their lengths and loads a payload just where it may hold XMP. GPanoAreaOf searches
 * such a text for the numbers without parsing the XML. Input that is cut short or does not fit
 * ends in an empty string or nullopt.
 */
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/Stream.h"
#include "pictures/XmpPacket.h"

namespace {

// No XMP packet is larger: a JPEG segment holds at most 65,502 bytes of it, and a PNG chunk
// larger than this is no metadata a panorama carries.
constexpr std::uint32_t kLargestPacket = 16u << 20;

// The bytes at `position`, all of them or none.
bool ReadExactlyAt(const TStream& file, std::uint64_t position, void* buffer, std::size_t count) {
  // A count of zero succeeds without touching the file.
  return count == 0 || file.ReadAt(position, buffer, count) == count;
}

// Takes up to four bytes; with more, the first ones would be shifted out. 0x01, 0x02 give 258.
std::uint32_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t index = 0; index < count; ++index) value = (value << 8) | bytes[index];
  return value;
}

// iTXt: keyword, 0, compression flag, compression method, language tag, 0, translated keyword,
// 0, text.
std::string TextOfXmpChunk(const std::vector<std::uint8_t>& data) {
  constexpr std::string_view kKeyword("XML:com.adobe.xmp\0", 18);
  const std::string_view chunk(reinterpret_cast<const char*>(data.data()), data.size());
  // The two bytes after the keyword are the compression flag and method, so the size is checked
  // before the flag is read.
  if (!chunk.starts_with(kKeyword) || chunk.size() < kKeyword.size() + 2) return {};
  // A compressed packet is left unread.
  if (chunk[kKeyword.size()] != 0) return {};
  std::size_t at = kKeyword.size() + 2;
  // Passes the closing zeros of the language tag and the translated keyword, either of which may
  // be empty.
  for (int field = 0; field < 2; ++field) {
    at = chunk.find('\0', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return std::string(chunk.substr(at));
}

std::string PngXmp(const TStream& file) {
  // The chunks begin right after the 8-byte signature.
  std::uint64_t position = 8;
  for (;;) {
    std::array<std::uint8_t, 8> header{};
    if (!ReadExactlyAt(file, position, header.data(), header.size())) return {};
    const std::uint32_t length = BigEndian(header.data(), 4);
    const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
    // The walk ends at the image data, so a packet stored behind it is not found.
    if (type == "IDAT" || type == "IEND") return {};
    // The limit keeps a false length from making a huge buffer; a larger chunk is stepped over.
    if (type == "iTXt" && length <= kLargestPacket) {
      std::vector<std::uint8_t> data(length);
      if (!ReadExactlyAt(file, position + 8, data.data(), data.size())) return {};
      std::string text = TextOfXmpChunk(data);
      if (!text.empty()) return text;
    }
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum: length 100 moves on by
    // 112. The sum is made in 64 bits so that a large length does not wrap.
    position += std::uint64_t{12} + length;
  }
}

std::string JpegXmp(const TStream& file) {
  constexpr std::string_view kNamespace("http://ns.adobe.com/xap/1.0/\0", 29);
  std::uint64_t position = 2;
  for (;;) {
    std::array<std::uint8_t, 4> header{};
    if (!ReadExactlyAt(file, position, header.data(), header.size()) || header[0] != 0xFF) {
      return {};
    }
    const std::uint8_t marker = header[1];
    // Fill bytes before a marker.
    if (marker == 0xFF) {
      ++position;
      continue;
    }
    // The first scan or the image's end: no metadata comes after these for us.
    if (marker == 0xDA || marker == 0xD9) return {};
    const std::uint32_t length = BigEndian(header.data() + 2, 2);
    // The length counts its own two bytes; a smaller one would wrap `length - 2` below.
    if (length < 2) return {};
    if (marker == 0xE1 && length - 2 > kNamespace.size()) {
      std::vector<std::uint8_t> data(length - 2);
      if (!ReadExactlyAt(file, position + 4, data.data(), data.size())) return {};
      const std::string_view segment(reinterpret_cast<const char*>(data.data()), data.size());
      if (segment.starts_with(kNamespace)) return std::string(segment.substr(kNamespace.size()));
    }
    // The marker's two bytes are not in the length: 16 moves on by 18.
    position += std::uint64_t{2} + length;
  }
}

// The value of property `name` of the GPano namespace, as an element or an attribute.
std::optional<int> GPanoValue(std::string_view xmp, std::string_view name) {
  const std::string element = "<GPano:" + std::string(name) + ">";
  const std::string attribute = "GPano:" + std::string(name) + "=";
  std::string_view text;
  // The element form wins when the text holds both.
  if (const std::size_t at = xmp.find(element); at != std::string_view::npos) {
    text = xmp.substr(at + element.size());
    text = text.substr(0, text.find('<'));
  } else if (const std::size_t start = xmp.find(attribute); start != std::string_view::npos) {
    text = xmp.substr(start + attribute.size());
    if (text.empty() || (text.front() != '"' && text.front() != '\'')) return std::nullopt;
    const char quote = text.front();
    text = text.substr(1);
    text = text.substr(0, text.find(quote));
  } else {
    return std::nullopt;
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  int value = 0;
  const char* end = text.data() + text.size();
  // The whole trimmed text must be a number that fits an int and is not negative: "12.5" and "+3"
  // give nullopt.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TGPanoArea> GPanoAreaOf(std::string_view xmp) {
  const std::optional<int> fullWidth = GPanoValue(xmp, "FullPanoWidthPixels");
  const std::optional<int> fullHeight = GPanoValue(xmp, "FullPanoHeightPixels");
  if (!fullWidth || !fullHeight || *fullWidth < 1 || *fullHeight < 1) return std::nullopt;
  TGPanoArea area;
  area.fullWidth = *fullWidth;
  area.fullHeight = *fullHeight;
  // A missing or unreadable offset counts as 0.
  area.left = GPanoValue(xmp, "CroppedAreaLeftPixels").value_or(0);
  area.top = GPanoValue(xmp, "CroppedAreaTopPixels").value_or(0);
  // With the offsets inside the full size, the default cropped sizes below are at least 1: full
  // width 4000 and left 1000 give 3000.
  if (area.left >= area.fullWidth || area.top >= area.fullHeight) return std::nullopt;
  area.croppedWidth =
      GPanoValue(xmp, "CroppedAreaImageWidthPixels").value_or(area.fullWidth - area.left);
  area.croppedHeight =
      GPanoValue(xmp, "CroppedAreaImageHeightPixels").value_or(area.fullHeight - area.top);
  if (area.croppedWidth < 1 || area.croppedHeight < 1 || area.croppedWidth > area.fullWidth ||
      area.croppedHeight > area.fullHeight - area.top) {
    return std::nullopt;
  }
  return area;
}

std::string ReadXmpPacket(const TStream& file) {
  // A file under eight bytes gives an empty string, whatever its format.
  std::array<std::uint8_t, 8> start{};
  if (!ReadExactlyAt(file, 0, start.data(), start.size())) return {};
  constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                         '\r', '\n', 0x1A, '\n'};
  if (start == kPngSignature) return PngXmp(file);
  if (start[0] == 0xFF && start[1] == 0xD8) return JpegXmp(file);
  return {};
}
