/*
 * Prepares what picture encoders need: pixels in 24-bit form, and an XMP packet that marks a
 * picture as a full panorama. The two functions share no state.
 */
#include "EncoderSupport.h"

#include <string>

#include "pictures/Bitmap.h"
#include "pictures/PictureEncoders.h"

// The result refers to either argument, so both must outlive its use. A picture that is already
// 24-bit is returned as it is, and the copy stays untouched.
const TBitmap& In24Bits(const TBitmap& picture, TBitmap& copy) {
  if (picture.PixelFormat() == TPixelFormat::pf24bit) return picture;
  copy.NewStore(picture.Width(), picture.Height(), 24, {}, {});
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) copy.SetPixels(x, y, picture.Pixels(x, y));
  }
  return copy;
}

// The cropped area equals the full panorama at offset 0, so the picture covers the whole sphere:
// 4096 by 2048 puts 4096 in both width fields and 2048 in both height fields.
std::string PanoramaXmp(int width, int height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\">\n"
         "   <GPano:ProjectionType>equirectangular</GPano:ProjectionType>\n"
         "   <GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>\n"
         "   <GPano:FullPanoWidthPixels>" +
         w +
         "</GPano:FullPanoWidthPixels>\n"
         "   <GPano:FullPanoHeightPixels>" +
         h +
         "</GPano:FullPanoHeightPixels>\n"
         "   <GPano:CroppedAreaImageWidthPixels>" +
         w +
         "</GPano:CroppedAreaImageWidthPixels>\n"
         "   <GPano:CroppedAreaImageHeightPixels>" +
         h +
         "</GPano:CroppedAreaImageHeightPixels>\n"
         "   <GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>\n"
         "   <GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>\n"
         "   <GPano:StitchingSoftware>cubesphere</GPano:StitchingSoftware>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"r\"?>";
}
