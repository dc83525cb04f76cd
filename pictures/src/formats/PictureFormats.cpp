/*
 * Keeps one table of picture formats and uses it to make an empty picture for a file, chosen by
 * the file's first bytes or else by its name's extension. Registration and lookup share the table,
 * which is searched from the back, so a newly pushed entry hides an older one of the same
 * extension without removing it.
 */
#include "pictures/PictureFormats.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Icon.h"
#include "pictures/Stream.h"

namespace {

std::string LowerCase(std::string text) {
  // std::tolower takes no negative values except EOF, so bytes above 0x7F must arrive unsigned.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char character) {
    return static_cast<char>(std::tolower(character));
  });
  return text;
}

template <class Kind>
TGraphicFactory FactoryOf() {
  return [] { return std::make_unique<Kind>(); };
}

// Oldest entry first; searched from the back.
std::vector<TFileFormat>& Table() {
  static std::vector<TFileFormat> table = {
      {"ico", "Icons", FactoryOf<TIcon>()},
      {"bmp", "Bitmaps", FactoryOf<TBitmap>()},
  };
  return table;
}

// The first bytes of every file of a format, and the extension the format is entered under.
struct TSignature {
  std::string_view firstBytes;
  const char* extension;
};
constexpr TSignature kSignatures[] = {
    {"\x89PNG\r\n\x1A\n", "png"},
    {"\xFF\xD8\xFF", "jpg"},  // the start-of-image marker, then the next marker's
    {"BM", "bmp"},
};
// Must cover the longest signature above (PNG's 8 bytes); a longer one could never match.
constexpr std::size_t kLongestSignature = 8;

// The newest entry of the extension, lower case; null where none is.
const TFileFormat* EntryOf(const std::string& lowered) {
  const auto& table = Table();
  for (auto entry = table.rbegin(); entry != table.rend(); ++entry) {
    // The pointer leads into the vector, so it holds only until the next registration.
    if (entry->extension == lowered) return &*entry;
  }
  return nullptr;
}

}  // namespace

void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicFactory create) {
  Table().push_back({LowerCase(extension), description, std::move(create)});
}

void RegisterOldestFileFormat(const std::string& extension, const std::string& description,
                              TGraphicFactory create) {
  // Goes in front, so it is found last: adding emf, then wmf to the built-in entries gives the
  // search order bmp, ico, emf, wmf.
  Table().insert(Table().begin(), {LowerCase(extension), description, std::move(create)});
}

std::vector<TFileFormat> FileFormatsInSearchOrder() {
  const auto& table = Table();
  return {table.rbegin(), table.rend()};
}

std::string FileExtension(const std::string& fileName) {
  // Separators are searched for too, so "old.dir/name" stops at the slash and has no extension.
  const std::size_t dot = fileName.find_last_of(".\\/:");
  if (dot == std::string::npos || fileName[dot] != '.') return {};
  return fileName.substr(dot + 1);
}

std::unique_ptr<TGraphic> NewGraphicForFile(const std::string& fileName) {
  const std::string extension = FileExtension(fileName);
  if (const TFileFormat* entry = EntryOf(LowerCase(extension))) return entry->create();
  throw EInvalidGraphic("Unknown picture file extension (." + extension + ")");
}

std::unique_ptr<TGraphic> NewGraphicForContent(const std::string& fileName, const TStream& file) {
  char first[kLongestSignature] = {};
  // Limited to the count read, so a short file is not matched against the zero padding.
  const std::string_view firstBytes(first, file.ReadAt(0, first, sizeof first));
  for (const TSignature& signature : kSignatures) {
    if (!firstBytes.starts_with(signature.firstBytes)) continue;
    // A recognised signature without a registered format leaves the choice to the name.
    if (const TFileFormat* entry = EntryOf(signature.extension)) return entry->create();
  }
  return NewGraphicForFile(fileName);
}

std::string GraphicFilter() {
  std::string descriptions;
  std::string patterns;
  for (const TFileFormat& format : FileFormatsInSearchOrder()) {
    if (!descriptions.empty()) {
      descriptions += '|';
      patterns += ';';
    }
    descriptions += format.description + " (*." + format.extension + ")|*." + format.extension;
    patterns += "*." + format.extension;
  }
  // With only the built-in formats: "All (*.bmp;*.ico)|*.bmp;*.ico|Bitmaps (*.bmp)|*.bmp|Icons
  // (*.ico)|*.ico".
  return "All (" + patterns + ")|" + patterns + "|" + descriptions;
}
