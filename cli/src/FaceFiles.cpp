#include "FaceFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "projection/LayoutPictures.h"

namespace {

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  return lowered;
}

using TWords = std::array<std::array<std::string_view, 3>, kCubeFaceCount>;

// Indexed by TCubeFace: top, bottom, front, right, back, left; empty words unused.
constexpr TWords kCubesphereWords = {
    {{"top", "up"}, {"bottom", "down"}, {"front"}, {"right"}, {"back"}, {"left"}}};
// Seen from inside, a Quake sky's lf file is our right face and its rt file our left one.
constexpr TWords kQuakeWords = {{{"up"}, {"dn"}, {"ft"}, {"lf"}, {"bk"}, {"rt"}}};
constexpr TWords kOpenGLWords = {{{"py", "posy", "+y"},
                                  {"ny", "negy", "-y"},
                                  {"pz", "posz", "+z"},
                                  {"px", "posx", "+x"},
                                  {"nz", "negz", "-z"},
                                  {"nx", "negx", "-x"}}};

const TWords& WordsOf(TFaceConvention convention) {
  switch (convention) {
    case TFaceConvention::Quake:
      return kQuakeWords;
    case TFaceConvention::OpenGL:
      return kOpenGLWords;
    case TFaceConvention::Cubesphere:
      break;
  }
  return kCubesphereWords;
}

// ffmpeg's letters, indexed by TCubeFace.
constexpr std::string_view kFaceLetters = "udfrbl";

// An existing file in the folder of `path` whose name is `path`'s but for case; empty for none.
std::string FileNamedSoButForCase(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string wanted = Lowered(path.filename().string());
  std::error_code error;
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // The first such name in byte order, whatever order the folder lists them in.
    if (Lowered(name) == wanted && (found.empty() || name < found)) found = name;
  }
  if (found.empty()) return {};
  return path.has_parent_path() ? (path.parent_path() / found).string() : found;
}

}  // namespace

std::span<const TNamedConvention> FaceConventions() {
  static constexpr TNamedConvention kConventions[] = {
      {"cubesphere", TFaceConvention::Cubesphere},
      {"quake", TFaceConvention::Quake},
      {"opengl", TFaceConvention::OpenGL},
  };
  return kConventions;
}

std::optional<TFaceConvention> ConventionNamed(std::string_view name) {
  const std::string lowered = Lowered(name);
  for (const TNamedConvention& known : FaceConventions()) {
    if (known.name == lowered) return known.convention;
  }
  return std::nullopt;
}

std::span<const std::string_view> FaceWords(TFaceConvention convention, TCubeFace face) {
  const auto& words = WordsOf(convention)[static_cast<std::size_t>(face)];
  const auto used = std::find(words.begin(), words.end(), std::string_view());
  return {words.begin(), used};
}

int ConventionTurns(TFaceConvention convention, TCubeFace face) {
  if (convention != TFaceConvention::Quake) return 0;
  // A Quake sky's up file is our top face turned a quarter turn anticlockwise, its dn file our
  // bottom face turned a quarter turn clockwise (measured on OpenArena's skies: only so do
  // their edges meet the side faces').
  if (face == TCubeFace::Top) return 3;
  if (face == TCubeFace::Bottom) return 1;
  return 0;
}

bool TFaceFiles::AsTheLayoutsAre() const {
  return convention == TFaceConvention::Cubesphere && order.empty() &&
         std::all_of(flips.begin(), flips.end(), [](char flip) { return flip == 0; }) &&
         std::all_of(turns.begin(), turns.end(), [](int turn) { return turn % 4 == 0; });
}

bool TakesFaceOrder(const TCubeLayout& layout) {
  return layout.name == "6x1" || layout.name == "1x6" || layout.name == "3x2";
}

std::optional<TCubeFace> FaceOfLetter(char letter) {
  const std::size_t index = kFaceLetters.find(letter);
  if (index == std::string_view::npos) return std::nullopt;
  return static_cast<TCubeFace>(index);
}

TCubeLayout FileLayout(const TCubeLayout& layout, const TFaceFiles& files) {
  TCubeLayout result = layout;
  if (!files.order.empty() && TakesFaceOrder(layout)) {
    for (int cell = 0; cell < kCubeFaceCount; ++cell) {
      const std::optional<TCubeFace> face =
          FaceOfLetter(files.order[static_cast<std::size_t>(cell)]);
      if (!face) continue;
      result.Cell(*face).column = cell % layout.columns;
      result.Cell(*face).row = cell / layout.columns;
    }
  }
  for (int index = 0; index < kCubeFaceCount; ++index) {
    const auto face = static_cast<TCubeFace>(index);
    TLayoutCell& cell = result.Cell(face);
    const char flip = files.flips[static_cast<std::size_t>(index)];
    // Top to bottom is left to right and half a turn.
    if (flip != 0) cell = MirroredAndTurned(cell, true, flip == 'v' ? 2 : 0);
    cell = MirroredAndTurned(
        cell, false,
        ConventionTurns(files.convention, face) + files.turns[static_cast<std::size_t>(index)]);
  }
  return result;
}

std::string FaceFileToRead(const std::string& pattern, TFaceConvention convention, TCubeFace face) {
  const std::span<const std::string_view> words = FaceWords(convention, face);
  std::error_code error;
  for (const std::string_view word : words) {
    std::string name = FaceFileName(pattern, word);
    if (std::filesystem::exists(name, error)) return name;
  }
  for (const std::string_view word : words) {
    std::string name = FileNamedSoButForCase(FaceFileName(pattern, word));
    if (!name.empty()) return name;
  }
  return FaceFileName(pattern, words.front());
}

std::string FaceFileToWrite(const std::string& pattern, TFaceConvention convention,
                            TCubeFace face) {
  return FaceFileName(pattern, FaceWords(convention, face).front());
}
