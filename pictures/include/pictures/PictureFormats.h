#pragma once

// The table of readable picture formats: which file extensions load, as which picture kind,
// and the file-type list of the open-picture dialog that follows from it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pictures/Graphic.h"

class TStream;

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

struct TFileFormat {
  std::string extension;  // lower case, without the dot
  std::string description;
  TGraphicFactory create;
};

// The built-in formats (ico, bmp) are entered when the table is first used; other formats
// register themselves at start-up. Lookups go from the newest entry to the oldest.
void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicFactory create);
// Enters a format as the oldest entry, behind the built-in ones: the metafiles, which only the
// window program reads, take the places they would have held as built-in formats.
void RegisterOldestFileFormat(const std::string& extension, const std::string& description,
                              TGraphicFactory create);
// Every entry, newest first.
std::vector<TFileFormat> FileFormatsInSearchOrder();

// The part of the name after the last "." that follows the last "\", "/" and ":"; empty when
// there is none. It keeps its case.
std::string FileExtension(const std::string& fileName);
// An empty picture of the kind that reads this file name; fails with EInvalidGraphic
// "Unknown picture file extension (.<ext>)" when no entry claims its extension.
std::unique_ptr<TGraphic> NewGraphicForFile(const std::string& fileName);
// The converter's choice, by what the file holds: the kind of the format whose signature its
// first bytes are (PNG, JPEG and BMP, each where the table holds it), whatever the name says;
// the kind that the name's extension chooses, as NewGraphicForFile, where no signature matches.
// Reads the first bytes at the file's start, leaving its position alone.
std::unique_ptr<TGraphic> NewGraphicForContent(const std::string& fileName, const TStream& file);

// The open-picture dialog's Filter text: "All (<patterns>)|<patterns>" and then one
// "<description> (*.<ext>)|*.<ext>" entry per format, "|" between entries.
std::string GraphicFilter();
