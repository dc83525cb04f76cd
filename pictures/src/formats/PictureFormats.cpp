#include "pictures/PictureFormats.h"

#include <algorithm>
#include <cctype>

#include "pictures/Bitmap.h"
#include "pictures/Errors.h"
#include "pictures/Icon.h"

namespace {

std::string LowerCase(std::string text) {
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

}  // namespace

void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicFactory create) {
  Table().push_back({LowerCase(extension), description, std::move(create)});
}

void RegisterOldestFileFormat(const std::string& extension, const std::string& description,
                              TGraphicFactory create) {
  Table().insert(Table().begin(), {LowerCase(extension), description, std::move(create)});
}

std::vector<TFileFormat> FileFormatsInSearchOrder() {
  const auto& table = Table();
  return {table.rbegin(), table.rend()};
}

std::string FileExtension(const std::string& fileName) {
  const std::size_t dot = fileName.find_last_of(".\\/:");
  if (dot == std::string::npos || fileName[dot] != '.') return {};
  return fileName.substr(dot + 1);
}

std::unique_ptr<TGraphic> NewGraphicForFile(const std::string& fileName) {
  const std::string extension = FileExtension(fileName);
  const std::string lowered = LowerCase(extension);
  const auto& table = Table();
  for (auto entry = table.rbegin(); entry != table.rend(); ++entry) {
    if (entry->extension == lowered) return entry->create();
  }
  throw EInvalidGraphic("Unknown picture file extension (." + extension + ")");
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
  return "All (" + patterns + ")|" + patterns + "|" + descriptions;
}
