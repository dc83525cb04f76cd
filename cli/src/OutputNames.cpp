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
       return extension.empty() ? extension : extension.substr(1);
     }},
};

// What makes two names one file: the same device and inode where both exist (links, other
// spellings), else the same resolved path.
struct TFileKey {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;

  auto operator<=>(const TFileKey&) const = default;
};

TFileKey KeyOf(const std::string& name) {
  TFileKey key;
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0) {
    key.exists = true;
    key.device = status.st_dev;
    key.inode = status.st_ino;
    return key;
  }
  std::error_code error;
  key.path = std::filesystem::weakly_canonical(name, error).string();
  if (error) key.path = name;
  return key;
}

}  // namespace

std::string FillOutputTemplate(const std::string& pattern, const std::string& input) {
  const std::filesystem::path inputPath(input);
  std::string filled;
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

bool NameTheSameFile(const std::string& first, const std::string& second) {
  return KeyOf(first) == KeyOf(second);
}

bool HoldsInputPlaceholder(const std::string& pattern) {
  for (const TPlaceholder& placeholder : kPlaceholders) {
    if (pattern.find(placeholder.text) != std::string::npos) return true;
  }
  return false;
}

void RefuseCollidingOutputs(const std::vector<TBatchItem>& items) {
  std::map<TFileKey, const TBatchItem*> inputs;
  for (const TBatchItem& item : items) inputs.emplace(KeyOf(item.input), &item);
  std::map<TFileKey, const TBatchItem*> outputs;
  for (const TBatchItem& item : items) {
    const TFileKey key = KeyOf(item.output);
    const auto input = inputs.find(key);
    if (input != inputs.end()) {
      if (input->second->input == item.input) {
        throw TUsageError{"output '" + item.output + "' is the input picture itself"};
      }
      throw TUsageError{"output '" + item.output + "' of '" + item.input +
                        "' is the input picture '" + input->second->input + "'"};
    }
    const auto [earlier, added] = outputs.emplace(key, &item);
    if (!added) {
      throw TUsageError{"'" + earlier->second->input + "' and '" + item.input +
                        "' would both write '" + item.output + "'"};
    }
  }
}
