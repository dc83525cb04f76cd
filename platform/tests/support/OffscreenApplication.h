#pragma once

// The application of the tests and benchmarks that need Qt, on the offscreen platform unless
// another is asked for (QT_QPA_PLATFORM).

#include <QtGlobal>

#include "platform/Application.h"

class OffscreenApplication {
 public:
  OffscreenApplication(int& argc, char** argv) : qtApplication_(OffscreenUnlessAsked(argc), argv) {
    Application.Initialize();
  }

 private:
  // The platform is chosen before the Qt application is made.
  static int& OffscreenUnlessAsked(int& argc) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
  }

  TFailureCatchingApplication qtApplication_;
};
