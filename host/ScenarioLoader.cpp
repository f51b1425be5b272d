#include "host/ScenarioLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "host/CheckedJson.h"
#include "host/ScenarioReader.h"

namespace host {

using nlohmann::json;

const Shape& ScenarioFormat() { return reader::ScenarioShape(); }

sandbox::Scenario ParseScenario(const std::string& text, const std::string& source) {
  const json document = BuildCheckedJson(text, source);

  sandbox::Scenario scenario;
  reader::Value root(document, "$", source);
  if (!document.is_object()) root.Expected("a JSON object");
  reader::ReadScenario(root, scenario);
  if (!scenario.backups.empty()) {
    // A history replaces the records and the archive manager's answers; its archive files'
    // files are the index (beside any the index lists itself).
    for (const char* key : {"records", "archives"})
      if (document.contains(key))
        throw ScenarioError(source + ": $." + key + ": not together with \"backups\", which " +
                            "gives the restore records and the archive manager's answers");
    const json* index = document.contains("index") ? &document.at("index") : nullptr;
    if (!index || !index->is_object() || !index->contains("files")) scenario.index.files.clear();
    scenario.records.clear();
    sandbox::AddBackupFilesToIndex(scenario);
  }
  return scenario;
}

sandbox::Scenario LoadScenarioFile(const std::string& path) {
  // Not blocking, so that a fifo or device given by mistake is refused rather than waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw ScenarioError(path + ": cannot open the scenario file: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw ScenarioError(path + ": cannot read the scenario file: " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw ScenarioError(path + ": is a directory, not a scenario file");
  if (!S_ISREG(info.st_mode))
    throw ScenarioError(path + ": is not a regular file (a device, fifo or socket), not a " +
                        "scenario file");
  const auto tooLarge = [&](uint64_t size) {
    return ScenarioError(path + ": the scenario file has " + std::to_string(size) +
                         " bytes, more than the " + std::to_string(kMaxScenarioBytes) +
                         " a scenario may have");
  };
  if (static_cast<uint64_t>(info.st_size) > kMaxScenarioBytes) throw tooLarge(info.st_size);
  // One byte more than the file has, so that the read finding its end needs no larger buffer.
  std::string content(static_cast<size_t>(info.st_size) + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {  // the file grew while read: read on up to the cap
      if (content.size() > kMaxScenarioBytes) throw tooLarge(content.size());
      content.resize(content.size() + 65536);
    }
    const ssize_t got = ::read(fd, &content[filled], content.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw ScenarioError(path + ": cannot read the scenario file: " + std::strerror(errno));
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  content.resize(filled);
  if (content.size() > kMaxScenarioBytes) throw tooLarge(content.size());
  return ParseScenario(content, path);
}

}  // namespace host
