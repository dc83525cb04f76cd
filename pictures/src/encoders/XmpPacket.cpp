#include "pictures/XmpPacket.h"

#include <string>

std::string PanoramaXmp(int width, int height) {
  return PanoramaXmp(TGPanoArea{width, height, 0, 0, width, height});
}

std::string PanoramaXmp(const TGPanoArea& area) {
  const std::string fullWidth = std::to_string(area.fullWidth);
  const std::string fullHeight = std::to_string(area.fullHeight);
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\">\n"
         "   <GPano:ProjectionType>equirectangular</GPano:ProjectionType>\n"
         "   <GPano:UsePanoramaViewer>True</GPano:UsePanoramaViewer>\n"
         "   <GPano:FullPanoWidthPixels>" +
         fullWidth +
         "</GPano:FullPanoWidthPixels>\n"
         "   <GPano:FullPanoHeightPixels>" +
         fullHeight +
         "</GPano:FullPanoHeightPixels>\n"
         "   <GPano:CroppedAreaImageWidthPixels>" +
         std::to_string(area.croppedWidth) +
         "</GPano:CroppedAreaImageWidthPixels>\n"
         "   <GPano:CroppedAreaImageHeightPixels>" +
         std::to_string(area.croppedHeight) +
         "</GPano:CroppedAreaImageHeightPixels>\n"
         "   <GPano:CroppedAreaLeftPixels>" +
         std::to_string(area.left) +
         "</GPano:CroppedAreaLeftPixels>\n"
         "   <GPano:CroppedAreaTopPixels>" +
         std::to_string(area.top) +
         "</GPano:CroppedAreaTopPixels>\n"
         "   <GPano:StitchingSoftware>cubesphere</GPano:StitchingSoftware>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"r\"?>";
}
