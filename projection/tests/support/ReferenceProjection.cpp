/*
 * Writes the sphere bitmap from inside the reference loop's visitor, so where several faces take
 * one pixel, the last face's colour stays.
 */
#include "ReferenceProjection.h"

#include "pictures/Bitmap.h"

void ProjectCubeToSpherePlain(const TBitmap& bmCube, TBitmap& bmSphere, int faceSize,
                              int sphereWidth, int sphereHeight) {
  ForEachTakeReference<long double>(
      faceSize, sphereWidth, sphereHeight,
      [&bmCube, &bmSphere](int column, int row, const TFaceTake& take) {
        bmSphere.SetPixels(column, row, bmCube.Pixels(take.source.x, take.source.y));
      });
}
