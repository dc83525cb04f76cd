/*
 * Builds the text of a bash completion script from the converter's own tables. BashCompletion
 * walks the listed options and asks ValueCompletion about each name, which sorts the names into
 * three kinds of case branch: a fixed word list, a file pattern, or no proposals. InputExtensions
 * supplies the file pattern for arguments that are not options. Only the finished string is
 * returned, and a word that would break the script's quoting throws instead.
 */
#include "Completion.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "Arguments.h"
#include "FaceFiles.h"
#include "Save.h"
#include "pictures/DeepFormats.h"
#include "pictures/JpegReader.h"
#include "pictures/PictureFormats.h"
#include "pictures/PngReader.h"
#include "projection/CubeLayout.h"
#include "projection/CubeMap.h"

namespace {

// Words go into the script between single quotes, separated by blanks.
std::string Words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    // A quote would end the single-quoted list early, a blank would make compgen see two words,
    // and an empty word would vanish.
    if (word.empty() || word.find_first_of("' \t\n") != std::string::npos) {
      throw std::logic_error("no completion word may be empty or hold quotes or blanks: " + word);
    }
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// A glob of bash's extended patterns for the extensions: "@(bmp|png)".
std::string ExtensionPattern(const std::vector<std::string>& extensions) {
  std::string pattern;
  for (const std::string& extension : extensions) {
    pattern += (pattern.empty() ? "" : "|") + extension;
  }
  return "@(" + pattern + ")";
}

// "-o" or "-j,--jobs": the names of one option.
std::vector<std::string> NamesOf(const std::string& names) {
  std::vector<std::string> split;
  std::istringstream parts(names);
  // "-j,--jobs" gives "-j" and "--jobs". A blank after the comma would stay in the second name and
  // make Words throw later.
  for (std::string name; std::getline(parts, name, ',');) split.push_back(name);
  return split;
}

}  // namespace

// Takes one spelling of an option, not a joined "-j,--jobs". A name that matches no branch returns
// both lists empty, which BashCompletion reads as a freely typed value.
TValueCompletion ValueCompletion(const std::string& option) {
  TValueCompletion completion;
  if (option == "--layout") {
    for (const TCubeLayout& layout : CubeLayouts()) completion.words.emplace_back(layout.name);
    completion.words.emplace_back("auto");
  } else if (option == "--filter") {
    for (const TSampleFilter filter : SampleFilters()) {
      completion.words.emplace_back(FilterName(filter));
    }
  } else if (option == "--depth") {
    // Listed by hand, unlike the sets taken from tables: a new depth has to be added here too.
    for (const TSampleDepth depth :
         {TSampleDepth::Bits8, TSampleDepth::Bits16, TSampleDepth::Half, TSampleDepth::Float}) {
      completion.words.emplace_back(DepthName(depth));
    }
  } else if (option == "--convention") {
    for (const TNamedConvention& known : FaceConventions()) {
      completion.words.emplace_back(known.name);
    }
  } else if (option == "--compression") {
    for (const TDeepFormat& format : DeepFormats()) {
      // The option concerns output only, so a format without a writer adds no words.
      if (format.write == nullptr) continue;
      for (const std::string_view name : format.compressions) {
        // Two formats may share a compression name; it is kept once, where first met.
        if (std::find(completion.words.begin(), completion.words.end(), name) ==
            completion.words.end()) {
          completion.words.emplace_back(name);
        }
      }
    }
  } else if (option == "--format") {
    for (const std::string& name : OutputFormatNames()) completion.words.push_back(name);
  } else if (option == "-o") {
    for (const std::string& extension : OutputExtensionNames()) {
      completion.fileExtensions.push_back(extension);
    }
  }
  return completion;
}

std::vector<std::string> InputExtensions() {
  // Both formats are registered before the table is walked, as RunConvertBy does before
  // converting.
  RegisterJpegFormat();
  RegisterPngFormat();
  std::vector<std::string> extensions;
  for (const TFileFormat& format : FileFormatsInSearchOrder()) {
    extensions.push_back(format.extension);
  }
  AddDeepExtensions(extensions, false);
  return extensions;
}

std::string BashCompletion() {
  std::vector<std::string> options;
  std::string valueCases;
  std::string freeValues;
  for (const TListedOption& option : ListedOptions()) {
    const std::vector<std::string> names = NamesOf(option.name);
    // Done before the check for a value, so that options taking none are proposed too.
    options.insert(options.end(), names.begin(), names.end());
    if (option.valueName.empty()) continue;
    for (const std::string& name : names) {
      const TValueCompletion completion = ValueCompletion(name);
      if (!completion.words.empty()) {
        valueCases += "    " + name + ")\n      COMPREPLY=($(compgen -W '" +
                      Words(completion.words) + "' -- \"$cur\"))\n      return\n      ;;\n";
      } else if (!completion.fileExtensions.empty()) {
        valueCases += "    " + name + ")\n      _filedir '" +
                      ExtensionPattern(completion.fileExtensions) + "'\n      return\n      ;;\n";
      } else {
        // Names with free values share one pattern, such as "-j|--jobs", whose branch returns at
        // once; otherwise the script would go on to propose input files as the value.
        freeValues += (freeValues.empty() ? "" : "|") + name;
      }
    }
  }
  // With no such name the branch would have an empty pattern, a bash syntax error.
  if (!freeValues.empty()) valueCases += "    " + freeValues + ")\n      return\n      ;;\n";
  const std::string inputs = ExtensionPattern(InputExtensions());
  // The order in the script matters. The search for -- comes before the case on $prev, so an
  // option name after -- is not taken for an option. It stops before the current word, so a --
  // still being typed completes as an option. With -s, _init_completion splits --name=value into
  // $prev and $cur, so both spellings reach the same branch; $split then ends the split form when
  // no branch matched.
  return "# bash completion for cubesphere-convert, made from the converter's own options when it\n"
         "# was built: its options, the values of those that take one of a fixed set, and files\n"
         "# of the kinds it reads and writes.\n"
         "_cubesphere_convert() {\n"
         "  local cur prev words cword split\n"
         "  _init_completion -s || return\n"
         "  local i\n"
         "  for ((i = 1; i < cword; i++)); do\n"
         "    # After --, every argument is an input.\n"
         "    if [[ ${words[i]} == -- ]]; then\n"
         "      _filedir '" +
         inputs +
         "'\n"
         "      return\n"
         "    fi\n"
         "  done\n"
         "  case $prev in\n" +
         valueCases +
         "  esac\n"
         "  $split && return\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W '" +
         Words(options) +
         "' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  _filedir '" +
         inputs +
         "'\n"
         "} &&\n"
         "  complete -F _cubesphere_convert cubesphere-convert\n";
}
