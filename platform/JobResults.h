// The job results area and the platform's path, directory and file objects.
#pragma once

#include <string>

#include "platform/CZuError.h"

#pragma GCC visibility push(default)

class TARNPI_CommClient {
 public:
  static std::string getJobResultsDirectory(const std::string& clientName);
};

class TARNPI_Focus {
 public:
  static std::string getFocusClientName(bool local);
};

class CZuPath {
 public:
  static bool IsDirectory(const std::string& path);
};

class CZuDirectory {
 public:
  static CZuError Create(const std::string& path, bool withParents);
};

class TARNFile {
 public:
  // open takes its mode as a plain int, so these enumerators convert to it implicitly.
  enum OpenMode { kOpenExisting = 0, kCreate = 4 };
  TARNFile();
  virtual ~TARNFile();
  // Copies are deleted because the object holds a single descriptor, m_fd, that a copy would
  // share.
  TARNFile(const TARNFile&) = delete;
  TARNFile& operator=(const TARNFile&) = delete;
  // 0 on success.
  int open(const std::string& path, int mode, int reserved1, int reserved2);
  void close();

 private:
  // The descriptor starts at -1, before any open.
  int m_fd = -1;
};

#pragma GCC visibility pop
