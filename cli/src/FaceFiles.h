#pragma once

// How the cube pictures of other programs hold their faces: a convention's file names and
// turns, and the turns, mirrors and cell order that a user gives, made into the layout that the
// pictures are read in (and, with --to-cube, written in).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "projection/CubeLayout.h"

enum class TFaceConvention {
  // Our own names (right left top bottom front back), each face as our net draws it.
  Cubesphere,
  // NAME_ft _bk _lf _rt _up _dn, the sky boxes of id-Tech-style games.
  Quake,
  // px nx py ny pz nz: the OpenGL cube-map table that KTX and DDS files follow.
  OpenGL,
};

struct TNamedConvention {
  std::string_view name;  // on the command line, lower case
  TFaceConvention convention;
};
// Every convention with its name, in the order the help names them.
std::span<const TNamedConvention> FaceConventions();
// The conventions by their names on the command line, matched without regard to case.
std::optional<TFaceConvention> ConventionNamed(std::string_view name);

// The words that name a face's file in a convention, the one written first.
std::span<const std::string_view> FaceWords(TFaceConvention convention, TCubeFace face);

// Quarter turns clockwise of the face as the convention's file holds it.
int ConventionTurns(TFaceConvention convention, TCubeFace face);

// How the files or cells hold the faces.
struct TFaceFiles {
  TFaceConvention convention = TFaceConvention::Cubesphere;
  // Indexed by TCubeFace: the file holds the face mirrored ('h' left to right, 'v' top to
  // bottom, 0 not), then turned by the convention's turns and these quarter turns clockwise.
  std::array<char, kCubeFaceCount> flips{};
  std::array<int, kCubeFaceCount> turns{};
  // The faces in the cells' reading order, as ffmpeg's letters (r l u d f b); empty: the
  // layout's own order.
  std::string order;

  // No convention, turn, mirror or order: the layouts as they are.
  bool AsTheLayoutsAre() const;
};

// The layouts whose cells --face-order may order: 6x1, 1x6 and 3x2.
bool TakesFaceOrder(const TCubeLayout& layout);

// The face of one of ffmpeg's face letters (r l u d f b).
std::optional<TCubeFace> FaceOfLetter(char letter);

// `layout` with its cells ordered, mirrored and turned as `files` says. The order applies only
// to layouts that take one.
TCubeLayout FileLayout(const TCubeLayout& layout, const TFaceFiles& files);

// The file of a face to read, for a pattern holding {face}: the first of the convention's words
// whose file exists, else one whose name differs from an existing file's only in case (files
// named Front.jpg or Up.jpg), else the pattern with the first word.
std::string FaceFileToRead(const std::string& pattern, TFaceConvention convention, TCubeFace face);

// The file of a face to write: the pattern with the convention's first word.
std::string FaceFileToWrite(const std::string& pattern, TFaceConvention convention, TCubeFace face);
