#pragma once

// The failure kinds of the program. Every failure carries the message that the user reads;
// the kind tells what failed.

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, std::string detail = {})
      : message_(std::move(message)), detail_(std::move(detail)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // What the converter says after the message where the message alone does not tell what is
  // wrong: the library's own words behind a JPEG error number, why a file did not open. The
  // window program shows the message alone.
  const std::string& Detail() const noexcept { return detail_; }
  // The file the failure is about where the message does not name it and its reader could not
  // tell (one of six face files); empty otherwise.
  const std::string& FileName() const noexcept { return fileName_; }
  // Names the file, unless one is named already: for a handler that rethrows the failure.
  void NameFile(const std::string& fileName) {
    if (fileName_.empty()) fileName_ = fileName;
  }

 private:
  std::string message_;
  std::string detail_;
  std::string fileName_;
};

// A picture file whose content cannot be read as its kind.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// A failure reported by the JPEG library: "JPEG error #<code>", the library's own message as
// its detail.
class EJPEG : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

class EReadError : public Exception {
 public:
  using Exception::Exception;
};

class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A failure of the operating system, with its error number.
class EOSError : public Exception {
 public:
  EOSError(std::string message, int errorCode)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// Memory or a bitmap store that cannot be had.
class EOutOfResources : public Exception {
 public:
  EOutOfResources() : Exception("Out of system resources") {}
  using Exception::Exception;
};

// The message texts shared by several readers.
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";
