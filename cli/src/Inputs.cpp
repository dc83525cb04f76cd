/*
 * Opens the input files, decides by their first bytes or names what reads each, and gets the
 * picture's size by the cheapest way the chosen road allows. OpenInputs fills a TOpenedInputs that
 * the later functions share: it owns the streams and pictures, while its `files` entries only
 * point into them. ReadHeader then either opens a row reader on the first file or decodes that
 * picture whole. CheckInputsWhole reports data that ran out, so it tells something only once
 * reading has met the end.
 */
#include "Inputs.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "Save.h"
#include "pictures/JpegReader.h"
#include "pictures/PictureFormats.h"
#include "pictures/Y4m.h"
#include "projection/LayoutPictures.h"

// The result holds one name, or one per face in kFacesInNameOrder; OpenInputs tells the two cases
// apart by the count alone.
std::vector<std::string> InputFileNames(const TConvertOptions& options, const std::string& input) {
  if (!ReadsFaceFiles(options)) return {input};
  std::vector<std::string> names;
  for (const TCubeFace face : kFacesInNameOrder) {
    names.push_back(FaceFileToRead(input, options.faceFiles.convention, face));
  }
  return names;
}

namespace {

// Only the bytes really read are passed on, so a file shorter than the signature is judged by its
// true length.
bool StartsAsY4m(const TStream& file) {
  std::uint8_t first[kY4mSignature.size() + 1];
  return IsY4mStart({first, file.ReadAt(0, first, sizeof first)});
}

// The table raises for a name it does not know, which here is simply a no.
bool InPictureTable(const std::string& name) {
  try {
    return NewGraphicForFile(name) != nullptr;
  } catch (const EInvalidGraphic&) {
    return false;
  }
}

// The deep format of a file by its first bytes, or else by the name's extension where that
// names a deep format that the table of pictures does not read (a file named .exr, .tif or .hdr
// that holds no such picture then fails with its format's own message); null for the others.
const TDeepFormat* DeepFormatOfFile(const std::string& name, const TStream& file) {
  std::array<std::uint8_t, kDeepSignatureBytes> head{};
  const std::size_t read = file.ReadAt(0, head.data(), head.size());
  if (const TDeepFormat* format = DeepFormatOfContent(std::span(head).first(read))) {
    // Content outranks the name: a recognised signature whose format has no reader ends the search
    // with null, and the extension is not asked.
    return format->read != nullptr ? format : nullptr;
  }
  const TDeepFormat* named = DeepFormatOfExtension(FileExtension(name));
  return named != nullptr && named->read != nullptr && !InPictureTable(name) ? named : nullptr;
}

}  // namespace

// A file that cannot be opened or read also gives false instead of raising.
bool HoldsY4mStream(const std::string& name) {
  try {
    return StartsAsY4m(TFileStream(name));
  } catch (const Exception&) {
    return false;
  }
}

bool HasDeepInput(const TOpenedInputs& inputs) {
  return std::ranges::any_of(inputs.deepFormats,
                             [](const TDeepFormat* format) { return format != nullptr; });
}

TOpenedInputs OpenInputs(const std::vector<std::string>& names,
                         std::unique_ptr<TStream> standardInput) {
  TOpenedInputs inputs;
  for (const std::string& name : names) {
    // Moving the stream out leaves the pointer null, so standard input serves the first name and
    // any further name is opened as a file.
    if (standardInput) {
      inputs.streams.push_back(std::move(standardInput));
    } else {
      inputs.streams.push_back(std::make_unique<TFileStream>(name));
    }
    const bool fromStandardInput = IsStandardStream(name) && names.size() == 1;
    // A Y4M stream is looked for only in a lone input. The early return leaves `pictures`,
    // `deepFormats` and `files` empty, so `y4m` must be tested before files[0] is used.
    if (names.size() == 1 && StartsAsY4m(*inputs.streams.back())) {
      inputs.y4m = true;
      return inputs;
    }
    inputs.deepFormats.push_back(DeepFormatOfFile(name, *inputs.streams.back()));
    const auto chooseKind = [&] {
      // The null picture holds the place, keeping streams, pictures and deepFormats in step by
      // index; the matching `files` entry then has a null picture.
      if (inputs.deepFormats.back() != nullptr) {
        inputs.pictures.push_back(nullptr);
        return;
      }
      try {
        inputs.pictures.push_back(NewGraphicForContent(name, *inputs.streams.back()));
      } catch (const EInvalidGraphic&) {
        // No name's extension tells the kind of standard input's bytes.
        if (!fromStandardInput) throw;
        throw EInvalidGraphic(inputs.streams.back()->Size() == 0
                                  ? "Standard input is empty"
                                  : "Standard input holds no picture of a kind known by its "
                                    "first bytes");
      }
    };
    if (names.size() > 1) {
      ReadingFaceFile(name, chooseKind);
    } else {
      chooseKind();
    }
    // The cast of a deep input's null picture is null too, so such inputs pass by here.
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(inputs.pictures.back().get())) {
      TJPEGSettings settings = jpeg->Settings();
      settings.arithmeticCoding = true;
      jpeg->SetSettings(settings);
    }
    // These raw pointers stay good while the vectors grow, since growth moves the owning pointers
    // and not the objects they own.
    inputs.files.push_back({name, inputs.pictures.back().get(), inputs.streams.back().get()});
  }
  return inputs;
}

// Needs at least one entry in `files` with a picture that is not null, so neither a Y4M nor a deep
// input. `taken` is written only when the picture is loaded whole, so the caller sets it
// beforehand.
TCubeHeader ReadHeader(const TConvertOptions& options, TConvertRoad road, TOpenedInputs& inputs,
                       TConvertRoad& taken) {
  TGraphic& picture = *inputs.files[0].picture;
  TCubeHeader header;
  const auto* jpeg = dynamic_cast<const TJPEGImage*>(&picture);
  // A picture already set to decode at a reduced scale does not count as able to decode smaller.
  header.jpegDecodesSmaller = jpeg != nullptr && jpeg->Settings().scaleDenominator == 1;
  if (road == TConvertRoad::Streaming && MayStream(options)) {
    const auto open = [&] { inputs.reader = OpenRowReader(picture, *inputs.files[0].file); };
    if (ReadsFaceFiles(options)) {
      ReadingFaceFile(inputs.files[0].name, open);
    } else {
      open();
    }
    if (inputs.reader) {
      header.rowReader = true;
      header.width = inputs.reader->Width();
      header.height = inputs.reader->Height();
      return header;
    }
  }
  // With face files and no row reader the header goes back without a size, and nothing is decoded
  // here.
  if (ReadsFaceFiles(options)) return header;
  taken = TConvertRoad::Ordinary;
  LoadFirstPicture(inputs);
  header.width = picture.Width();
  header.height = picture.Height();
  return header;
}

// A row reader that is already open is told separately, besides the settings of the pictures.
void DecodeGrayExactly(TOpenedInputs& inputs) {
  for (const std::unique_ptr<TGraphic>& picture : inputs.pictures) {
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(picture.get())) {
      TJPEGSettings settings = jpeg->Settings();
      settings.exactGray = true;
      jpeg->SetSettings(settings);
    }
  }
  if (auto* jpeg = dynamic_cast<TJPEGRowReader*>(inputs.reader.get())) jpeg->DecodeGrayExactly();
}

namespace {

// A known byte need is reported first, then scan 0 as run-length data, then a JPEG scan. With 4 of
// 10 block rows read, the text names row 5 of 10.
std::string EarlyEndText(const std::string& name, const TEarlyEnd& end) {
  const std::string there = std::to_string(end.bytesThere);
  if (end.bytesNeeded != 0) {
    return name + " ends early: its picture takes " + std::to_string(end.bytesNeeded) +
           " bytes, the file holds " + there;
  }
  if (end.scan == 0) {
    return name + " ends early, after " + there + " bytes, inside its run-length-encoded rows";
  }
  // The library reads ahead for its bits: the row is the one being read when the data ran out,
  // also where the data ends right after a scan's last row.
  return name + " ends early, after " + there + " bytes: inside scan " + std::to_string(end.scan) +
         ", in row " + std::to_string(end.mcuRowsRead + 1) + " of its " +
         std::to_string(end.mcuRows) + " rows of blocks";
}

}  // namespace

void CheckInputsWhole(const TConvertOptions& options, const TOpenedInputs& inputs,
                      const TWarn& warn) {
  for (const TCubeFile& file : inputs.files) {
    // The stream's own finding goes first, and the JPEG decoder is asked only when the stream has
    // none. With `strict` the first short file raises; otherwise each one is warned of and the
    // loop goes on.
    std::optional<TEarlyEnd> end = file.file->EarlyEnd();
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(file.picture); jpeg && !end) {
      end = jpeg->EarlyEnd();
    }
    if (!end) continue;
    const std::string text = EarlyEndText(file.name, *end);
    if (options.strict) throw EReadError(text);
    warn(text);
  }
}

// Repeated calls do nothing once a load has succeeded. The row reader is dropped first because it
// was opened on the same stream that is now read again from its start; if loading raises, `loaded`
// stays false.
void LoadFirstPicture(TOpenedInputs& inputs) {
  if (inputs.loaded) return;
  inputs.reader.reset();
  LoadPicture(*inputs.files[0].picture, *inputs.files[0].file);
  inputs.loaded = true;
}

// Earlier reading may have left the stream anywhere, so it is rewound before decoding.
void LoadPicture(TGraphic& picture, TStream& file) {
  file.Seek(0);
  picture.LoadFromStream(file);
}

// The byte count returned is that of the bitmap after the assignment, not of the source picture.
std::size_t DrawInto(TGraphic& picture, TBitmap& bitmap) {
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.Assign(&picture);
  return BitmapBytes(bitmap);
}
