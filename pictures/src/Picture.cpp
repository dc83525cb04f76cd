/*
 * Holds a graphic of whichever kind was loaded last and passes its change notices on to one
 * listener.
 */
#include "pictures/Picture.h"

#include "pictures/Bitmap.h"
#include "pictures/PictureFormats.h"
#include "pictures/Stream.h"

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TGraphic> graphic = NewGraphicForFile(fileName);
  {
    TFileStream stream(fileName);
    // Loading comes before SetGraphic, so an exception here leaves the old graphic in place.
    graphic->LoadFromStream(stream);
  }
  SetGraphic(std::move(graphic));
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  if (graphic_) graphic_->SetOnChange([this] { Changed(); });
  Changed();
}

TBitmap& TPicture::Bitmap() {
  if (auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) return *bitmap;
  // A graphic of another kind is discarded for a new bitmap, not converted.
  SetGraphic(std::make_unique<TBitmap>());
  return static_cast<TBitmap&>(*graphic_);
}

int TPicture::Width() const {
  return graphic_ ? graphic_->Width() : 0;
}
int TPicture::Height() const {
  return graphic_ ? graphic_->Height() : 0;
}

void TPicture::Changed() {
  if (onChange_) onChange_();
}
