#include "projection/Projection.h"

void ProjectCubeToSphere(const TBitmap& /*bmCube*/, TBitmap& /*bmSphere*/, int /*faceSize*/,
                         int /*sphereWidth*/, int /*sphereHeight*/) {}
