/*
 * AssignTo always fails here, naming the class in its EConvertError.
 */
#include "pictures/Graphic.h"

#include <string>

#include "pictures/Errors.h"

void TGraphic::AssignTo(TBitmap& /*destination*/) {
  throw EConvertError(std::string("Cannot assign a ") + ClassName() + " to a TBitmap");
}
