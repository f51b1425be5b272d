// The files a run writes its results to (--report, --html). A run as root must not let another
// user turn them into a write somewhere else, and must never turn a device, a fifo or a link
// into a regular file: every output is opened before anything runs, and written either
// directly (standard output, a device, a fifo) or whole into a private file of its folder that
// is then renamed onto its name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sandbox/Tree.h"

namespace host {

// An output refused before anything runs; the message says which and why.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One output, from its opening to its last byte. Move-only; an output not finished leaves
// nothing behind (its private file is removed).
class Output {
 public:
  Output() = default;
  Output(Output&& other) noexcept = default;
  Output& operator=(Output&& other) noexcept;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  bool IsOpen() const { return m_fd || m_standardOutput; }
  const std::string& Path() const { return m_path; }
  // Written in place rather than through a private file: standard output, a device, a fifo.
  bool Direct() const { return m_standardOutput || m_temporary.empty(); }

  // Adds bytes; false once a write has failed (Finish then says why).
  bool Write(std::string_view bytes);
  // Writes what is left and, for a private file, renames it onto the name. "" when done, else
  // why not (the system's text).
  std::string Finish();

  // Whether two outputs write one file: the same device and inode, or the same free name in
  // the same folder.
  bool SameFileAs(const Output& other) const;
  // Whether the output replaces this file (a regular file its name names now).
  bool Replaces(dev_t device, ino_t inode) const;

 private:
  friend struct OutputOpener;
  bool Flush();
  void Abandon();

  std::string m_path;  // as given, for messages
  bool m_standardOutput = false;
  sandbox::UniqueFd m_fd;      // what is written (none for standard output)
  sandbox::UniqueFd m_folder;  // a private file's folder, held open
  std::string m_name;          // the name in that folder the private file replaces
  std::string m_temporary;     // the private file's name; "" when written directly
  // What the output writes onto (the file its name names now, the device, the fifo), when
  // there is one, and for a private file the folder and name it goes to.
  bool m_exists = false;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  dev_t m_folderDevice = 0;
  ino_t m_folderInode = 0;
  std::string m_buffer;
  int m_error = 0;
};

// Both outputs of a run; either may be closed (not asked for).
struct Outputs {
  Output report;
  Output html;
};

// Opens the outputs named by --report and --html ("" = none; "-" = standard output). Each is
// a regular file or a free name (written to a private file created O_EXCL|O_NOFOLLOW in its
// folder, which is reached as sandbox::OpenSafeFolder allows, and renamed onto the name once
// whole); a device, a fifo or standard output (written directly, never replaced; a fifo no
// program reads yet is refused, not waited on); or a link to one of those, owned by root or
// this user (a link is never replaced: the file it leads to is). Refused, with OutputError: an
// output that cannot be written, both naming one file, or one that is an input of the run:
// the scenario file `scenario` ("" for none) or any file the process has mapped (the plug-in
// and the libraries it loaded). Standard output is never named by both.
Outputs OpenOutputs(const std::string& report, const std::string& html,
                    const std::string& scenario);

}  // namespace host
