#include "Arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <memory>
#include <sstream>
#include <string_view>

namespace {

bool ParsePositive(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && value >= 1;
}

void ParseSize(const std::string& text, TConvertOptions& options) {
  const std::size_t cross = text.find('x');
  if (cross == std::string::npos ||
      !ParsePositive(std::string_view(text).substr(0, cross), options.width) ||
      !ParsePositive(std::string_view(text).substr(cross + 1), options.height)) {
    throw TUsageError{"invalid size '" + text + "' (expected WxH, each at least 1)"};
  }
}

// Values that need checking are taken as text and checked after parsing, so that `--help`
// anywhere among the options wins over a wrong value and every message is our own.
struct TRawValues {
  std::string size;
  bool help = false;
  bool version = false;
};

// The options in the order the help lists them. An option is one line here: its names, the
// place its value goes, the name of its value and its help line.
std::unique_ptr<CLI::App> MakeParser(TConvertOptions& options, TRawValues& raw) {
  auto app = std::make_unique<CLI::App>();
  app->set_help_flag();
  // A repeated option takes its last value, as with getopt.
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  app->add_option("--size", raw.size, "size of the panorama in pixels (default 512x128)")
      ->type_name("WxH");
  app->add_option("-o", options.output,
                  "file to write, ending in .bmp or .png (default: sphere.bmp in CUBE's folder)")
      ->type_name("OUTPUT");
  app->add_flag("--help", raw.help, "print this help and exit");
  app->add_flag("--version", raw.version, "print the version and exit");

  app->add_option("CUBE", options.cubes, "the cube picture")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  return app;
}

// "  -o OUTPUT     description", the description wrapped to 79 columns.
std::string HelpLine(const CLI::Option& option) {
  std::string names = option.get_name(false, true);
  if (!option.get_type_name().empty() && option.get_type_size_max() > 0) {
    names += " " + option.get_type_name();
  }
  constexpr std::size_t kColumn = 16;
  constexpr std::size_t kWidth = 79;
  std::string text = "  " + names;
  std::size_t lineStart = 0;
  std::istringstream words(option.get_description());
  bool firstWord = true;
  for (std::string word; words >> word; firstWord = false) {
    const std::size_t column = text.size() - lineStart;
    if (firstWord) {
      text += column < kColumn ? std::string(kColumn - column, ' ') : " ";
    } else if (column + 1 + word.size() > kWidth) {
      text += "\n";
      lineStart = text.size();
      text += std::string(kColumn, ' ');
    } else {
      text += " ";
    }
    text += word;
  }
  return text + "\n";
}

}  // namespace

TRequest ParseArguments(const std::vector<std::string>& arguments, TConvertOptions& options) {
  TRawValues raw;
  const std::unique_ptr<CLI::App> app = MakeParser(options, raw);
  // The parser takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::ExtrasError&) {
    throw TUsageError{"unknown option " + app->remaining().front()};
  } catch (const CLI::ArgumentMismatch&) {
    // The only mismatch left is an option at the end without its value.
    throw TUsageError{"option " + arguments.back() + " needs a value"};
  } catch (const CLI::ParseError& failure) {
    throw TUsageError{failure.what()};
  }
  if (raw.help) return TRequest::Help;
  if (raw.version) return TRequest::Version;

  if (!raw.size.empty()) ParseSize(raw.size, options);
  if (options.cubes.empty()) throw TUsageError{"no cube picture given"};
  if (options.cubes.size() > 1) throw TUsageError{"more than one cube picture given"};
  return TRequest::Convert;
}

std::string UsageText() {
  TConvertOptions options;
  TRawValues raw;
  const std::unique_ptr<CLI::App> app = MakeParser(options, raw);
  std::string text =
      "usage: cubesphere-convert [OPTIONS] CUBE\n"
      "       cubesphere-convert --help\n"
      "       cubesphere-convert --version\n"
      "\n"
      "Projects the cube picture CUBE (a JPEG or BMP file) onto a longitude/latitude panorama.\n"
      "Arguments after -- are cube pictures, also when they begin with -.\n"
      "\n"
      "Options:\n";
  for (const CLI::Option* option : app->get_options()) {
    if (option->get_positional()) continue;
    text += HelpLine(*option);
  }
  return text;
}
