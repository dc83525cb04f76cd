#pragma once

// The common base of every picture kind, and the drawing surface that pictures draw on.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

class TBitmap;
class TStream;

// Where a picture draws itself: the window layer implements it on its own painter.
class TCanvas {
 public:
  virtual ~TCanvas() = default;
  // Draws the bitmap at its own size, opaque, with its top-left pixel at (left, top).
  virtual void DrawBitmap(int left, int top, const TBitmap& bitmap) = 0;
  // Draws a picture file that the display decodes itself (an icon file), fitted into the
  // rectangle; data that cannot be decoded draws nothing.
  virtual void DrawEncodedImage(int left, int top, int width, int height,
                                std::span<const std::uint8_t> fileBytes) = 0;
  // Draws an SVG document scaled into the rectangle; a document that cannot be drawn draws
  // nothing.
  virtual void DrawSvg(int left, int top, int width, int height, std::string_view svgDocument) = 0;
};

class TGraphic {
 public:
  TGraphic() = default;
  virtual ~TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;

  // The class name that messages show, such as "TIcon".
  virtual const char* ClassName() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }

  // Reads the picture from the stream's current position; on failure raises the kind's error.
  virtual void LoadFromStream(TStream& stream) = 0;
  // Draws the picture at its natural size with its top-left corner at (left, top).
  virtual void Draw(TCanvas& canvas, int left, int top) = 0;
  // Gives the destination this picture's pixels. Kinds that have no pixels of their own fail
  // with EConvertError "Cannot assign a <kind> to a TBitmap".
  virtual void AssignTo(TBitmap& destination);

  // Called after the picture was changed through this object (by an assignment); the picture
  // holder that owns it listens, so that the control showing it repaints.
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 protected:
  void Changed() {
    if (onChange_) onChange_();
  }

 private:
  std::function<void()> onChange_;
};
