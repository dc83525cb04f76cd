#pragma once

#include "pictures/Bitmap.h"

// Projects the cube picture in bmCube onto the longitude/latitude picture in bmSphere.
void ProjectCubeToSphere(const TBitmap& bmCube, TBitmap& bmSphere, int faceSize, int sphereWidth,
                         int sphereHeight);
