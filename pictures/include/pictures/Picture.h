#pragma once

// The picture holder of an image control: at most one picture, replaced whole by a successful
// load and kept as it was by a failed one.

#include <functional>
#include <memory>
#include <string>

#include "pictures/Graphic.h"

class TBitmap;

class TPicture {
 public:
  TPicture();
  ~TPicture();
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // Chooses the kind by the name's extension, reads the file, and only when all of that
  // succeeded replaces the held picture.
  void LoadFromFile(const std::string& fileName);

  TGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  // The held bitmap; an empty one becomes the picture first when none or another kind is held.
  TBitmap& Bitmap();

  int Width() const;
  int Height() const;

  // Called after every change of the held picture or of its pixels through this holder.
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  void Changed();

 private:
  std::unique_ptr<TGraphic> graphic_;
  std::function<void()> onChange_;
};
