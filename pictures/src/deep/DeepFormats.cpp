/*
 * Finds the entry of a deep picture format by the first bytes of a file, by name or by extension.
 * All lookups walk one table in order, return the first match, and give null where there is none.
 */
#include "pictures/DeepFormats.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "deep/DeepFormatEntries.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower;
}

// Built at the first call and never changed afterwards, so pointers to its entries stay valid.
const std::vector<TDeepFormat>& Table() {
  // Searched in this order for a signature.
  static const std::vector<TDeepFormat> table = {RadianceHdrFormat(), TargaFormat(),
                                                 PngDeepFormat(), ExrFormat(), TiffFormat()};
  return table;
}

}  // namespace

std::span<const TDeepFormat> DeepFormats() {
  return Table();
}

const TDeepFormat* DeepFormatOfContent(std::span<const std::uint8_t> head) {
  // An entry may have no `matches`; it is then passed over here.
  for (const auto& format : Table())
    if (format.matches && format.matches(head)) return &format;
  return nullptr;
}

const TDeepFormat* DeepFormatNamed(std::string_view name) {
  const std::string lower = Lower(name);
  for (const auto& format : Table())
    if (format.name == lower) return &format;
  return nullptr;
}

// Case does not count, but a dot does: "EXR" finds the entry listing "exr", ".exr" does not.
const TDeepFormat* DeepFormatOfExtension(std::string_view extension) {
  const std::string lower = Lower(extension);
  for (const auto& format : Table())
    if (std::find(format.extensions.begin(), format.extensions.end(), lower) !=
        format.extensions.end())
      return &format;
  return nullptr;
}
