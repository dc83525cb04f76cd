#pragma once

// What the converter says of a failure, on one line.

#include <string>

#include "pictures/Errors.h"

// "<file>: <message>: <detail>", the file and the detail where the failure has them.
std::string FailureText(const Exception& failure);
