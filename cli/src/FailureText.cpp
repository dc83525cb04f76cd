/*
 * Puts a failure's file name before its message and its detail after, skipping empty ones.
 */
#include "FailureText.h"

std::string FailureText(const Exception& failure) {
  std::string text = failure.Message();
  if (!failure.FileName().empty()) text = failure.FileName() + ": " + text;
  if (!failure.Detail().empty()) text += ": " + failure.Detail();
  return text;
}
