/*
 * Fills in output name templates, and refuses a set of conversions whose outputs would land on an
 * input or on each other. KeyOf turns each name into a key, and equal keys in an ordered map mean
 * one file. The inputs of all conversions are keyed before the first output is looked up, so an
 * output that hits a later conversion's input is found too. The keys describe the disk as it is at
 * the call, and nothing is written here.
 */
#include "OutputNames.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "Arguments.h"

namespace {

struct TPlaceholder {
  std::string_view text;
  std::string (*value)(const std::filesystem::path& input);
};

const TPlaceholder kPlaceholders[] = {
    {"{dir}",
     [](const std::filesystem::path& input) {
       return input.has_parent_path() ? input.parent_path().string() : std::string(".");
     }},
    {"{name}", [](const std::filesystem::path& input) { return input.stem().string(); }},
    {"{ext}",
     [](const std::filesystem::path& input) {
       const std::string extension = input.extension().string();
       // extension() keeps the dot, so "a.png" gives ".png" and then "png". The empty case is kept
       // apart because substr(1) throws on an empty string.
       return extension.empty() ? extension : extension.substr(1);
     }},
};

// What makes two names one file: the same device and inode where both exist (links, other
// spellings), else the same absolute path.
struct TFileKey {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;

  // Orders the keys for the maps below. An existing file leaves path empty and a missing one
  // leaves device and inode at 0, so `exists` keeps the two kinds apart.
  auto operator<=>(const TFileKey&) const = default;
};

// The name that a chain of symbolic links ends in, which need not exist (the file a write
// through the first link makes).
std::filesystem::path EndOfLinks(std::filesystem::path path) {
  // The bound ends the walk when links point at each other in a circle.
  for (int link = 0; link < 40; ++link) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) break;
    const std::filesystem::path named = std::filesystem::read_symlink(path, error);
    if (error) break;
    // A relative target counts from the folder that holds the link: "out/a" pointing to "b.png"
    // becomes "out/b.png".
    path = named.is_absolute() ? named : path.parent_path() / named;
  }
  return path;
}

TFileKey KeyOf(const std::string& name) {
  TFileKey key;
  struct stat status {};
  // stat follows links, so a link and its existing target get one key.
  if (::stat(name.c_str(), &status) == 0) {
    key.exists = true;
    key.device = status.st_dev;
    key.inode = status.st_ino;
    return key;
  }
  // A file that does not exist yet: the same absolute path whether it was named relative to
  // the working folder or from the root, through links to folders or not.
  std::error_code error;
  // The last links are followed by hand because weakly_canonical resolves only the part of a path
  // that exists: a link to a missing file would keep its own name.
  const std::filesystem::path absolute = std::filesystem::absolute(EndOfLinks(name), error);
  key.path = error ? name : std::filesystem::weakly_canonical(absolute, error).string();
  if (error) key.path = absolute.lexically_normal().string();
  return key;
}

}  // namespace

std::string FillOutputTemplate(const std::string& pattern, const std::string& input) {
  const std::filesystem::path inputPath(input);
  std::string filled;
  // Only the pattern is scanned, never the text put in: "{name}.bmp" for the input "{ext}.png"
  // gives "{ext}.bmp". Braces that match no placeholder are copied as they stand.
  for (std::size_t at = 0; at < pattern.size();) {
    bool replaced = false;
    for (const TPlaceholder& placeholder : kPlaceholders) {
      if (std::string_view(pattern).substr(at).starts_with(placeholder.text)) {
        filled += placeholder.value(inputPath);
        at += placeholder.text.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) filled += pattern[at++];
  }
  return filled;
}

bool HoldsInputPlaceholder(const std::string& pattern) {
  for (const TPlaceholder& placeholder : kPlaceholders) {
    if (pattern.find(placeholder.text) != std::string::npos) return true;
  }
  return false;
}

void RefuseCollidingOutputs(const std::vector<TConversionFiles>& conversions) {
  struct TRead {
    const TConversionFiles* conversion;
    const std::string* name;
  };
  // Both maps hold pointers into `conversions`, which live as long as this call.
  std::map<TFileKey, TRead> reads;
  for (const TConversionFiles& conversion : conversions) {
    for (const std::string& name : conversion.reads)
      reads.emplace(KeyOf(name), TRead{&conversion, &name});
  }
  std::map<TFileKey, const TConversionFiles*> writes;
  for (const TConversionFiles& conversion : conversions) {
    for (const std::string& output : conversion.writes) {
      const TFileKey key = KeyOf(output);
      const auto read = reads.find(key);
      if (read != reads.end()) {
        if (read->second.conversion == &conversion) {
          throw TUsageError{"output '" + output + "' is the input picture itself"};
        }
        throw TUsageError{"output '" + output + "' of '" + conversion.input +
                          "' is the input picture '" + *read->second.name + "'"};
      }
      // emplace leaves an earlier entry in place, so `earlier` is the first writer of the file,
      // which the message names. Two equal outputs of one conversion are refused as well.
      const auto [earlier, added] = writes.emplace(key, &conversion);
      if (!added) {
        throw TUsageError{"'" + earlier->second->input + "' and '" + conversion.input +
                          "' would both write '" + output + "'"};
      }
    }
  }
}
