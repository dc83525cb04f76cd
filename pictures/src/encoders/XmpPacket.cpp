/*
 * Builds the XMP text that marks a picture as an equirectangular panorama. The form taking width
 * and height describes an uncropped one: it passes equal full and cropped sizes with zero offsets
 * to the other, which sets the number fields between fixed text.
 */
#include "pictures/XmpPacket.h"

#include <string>

std::string PanoramaXmp(int width, int height) {
  return PanoramaXmp(TGPanoArea{width, height, 0, 0, width, height});
}

namespace {

// One GPano field, on a line of its own inside the description.
std::string GPanoField(const char* name, int value) {
  // The name is written unescaped into both tags, so it must be a valid XML name.
  return std::string("   <GPano:") + name + ">" + std::to_string(value) + "</GPano:" + name + ">\n";
}

}  // namespace

std::string PanoramaXmp(const TGPanoArea& area) {
  // The begin attribute holds U+FEFF as UTF-8 bytes; the closing "r" marks the packet read-only.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\">\n"
         "   <GPano:ProjectionType>equirectangular</GPano:ProjectionType>\n"
         "   <GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>\n" +
         GPanoField("FullPanoWidthPixels", area.fullWidth) +
         GPanoField("FullPanoHeightPixels", area.fullHeight) +
         GPanoField("CroppedAreaImageWidthPixels", area.croppedWidth) +
         GPanoField("CroppedAreaImageHeightPixels", area.croppedHeight) +
         GPanoField("CroppedAreaLeftPixels", area.left) +
         GPanoField("CroppedAreaTopPixels", area.top) +
         "   <GPano:StitchingSoftware>cubesphere</GPano:StitchingSoftware>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"r\"?>";
}
