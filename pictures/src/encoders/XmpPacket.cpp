#include "pictures/XmpPacket.h"

#include <string>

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
