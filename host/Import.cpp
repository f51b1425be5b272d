/*
 * Turns the CSV exports of a source system's monitoring views, and optionally a destination's,
 * into a scenario text and writes it. ImportScenario checks the options first (ReadRequest) and
 * finds each view's file (FindExports). It then reads the source layout and backup catalog,
 * applying the host map, and reads a destination layout only when a destination was given.
 * RunImport writes the result to a file through a temporary and a rename, or to standard output,
 * then prints the summary. It turns any ImportError into one error line and the usage exit status.
 */
#include "host/Import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "host/Console.h"
#include "host/ImportModel.h"
#include "host/ImportScenario.h"
#include "host/Run.h"

namespace host {

namespace {

namespace fs = std::filesystem;

// Only ASCII letters are raised, so file names and view names compare alike in any case, whatever
// the locale.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The view names in kViews order, comma-separated, for error messages.
std::string ViewList() {
  std::string names;
  for (View view : kViews) names += (names.empty() ? "" : ", ") + std::string(ViewName(view));
  return names;
}

// How an administrator exports the view: the system database sees every tenant's volumes and
// backups through SYS_DATABASES; the landscape is the system's alone.
std::string Query(View view) {
  return view == View::kLandscape ? std::string("SELECT * FROM ") + ViewName(view)
                                  : std::string("SELECT * FROM SYS_DATABASES.") + ViewName(view);
}

// Each view's export: named with `option` VIEW=FILE, else found in the folder as VIEW.csv or
// SYS_DATABASES.VIEW.csv, in any case.
std::map<View, std::string> FindExports(const std::string& folder,
                                        const std::vector<std::string>& named,
                                        const std::string& option,
                                        const std::vector<View>& needed) {
  // Names given as VIEW=FILE come first and win. The folder is then searched only for needed views
  // still missing, and any needed view left without a file refuses the import.
  std::map<View, std::string> found;
  for (const std::string& given : named) {
    const size_t equals = given.find('=');
    std::optional<View> view;
    // The view part matches in any case, so m_volume_files=a.csv names M_VOLUME_FILES. An argument
    // without = matches no view and is refused.
    for (View candidate : kViews)
      if (equals != std::string::npos && Upper(given.substr(0, equals)) == ViewName(candidate))
        view = candidate;
    if (!view)
      throw ImportError(option + " " + given + ": expected VIEW=FILE with a VIEW of " + ViewList());
    // A view outside `needed` is refused rather than ignored. For a destination only
    // M_VOLUME_FILES and M_LANDSCAPE_HOST_CONFIGURATION are needed, so naming its M_BACKUP_CATALOG
    // fails here.
    if (std::find(needed.begin(), needed.end(), *view) == needed.end())
      throw ImportError(option + " " + given + ": the import does not read " + ViewName(*view) +
                        " there");
    // emplace keeps the first entry and reports false for a view already present, which is how a
    // repeated view is caught.
    if (!found.emplace(*view, given.substr(equals + 1)).second)
      throw ImportError(option + " " + given + ": " + ViewName(*view) + " is named twice");
  }
  if (!folder.empty()) {
    // Files are grouped by upper-cased name, so M_VOLUME_FILES.csv and m_volume_files.CSV in one
    // folder fall under one key and count as two exports.
    std::map<std::string, std::vector<std::string>> inFolder;  // upper-case name -> files
    std::error_code error;
    // The error_code forms turn a folder that cannot be opened, or an iteration that fails midway,
    // into an ImportError instead of a filesystem_error.
    fs::directory_iterator it(folder, error);
    if (error) throw ImportError(folder + ": cannot read the folder: " + error.message());
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) throw ImportError(folder + ": cannot read the folder: " + error.message());
      inFolder[Upper(it->path().filename().string())].push_back(it->path().string());
    }
    for (View view : needed) {
      if (found.count(view)) continue;
      std::vector<std::string> candidates;
      // Both the plain name and the SYS_DATABASES. prefixed name are tried. One file of each is as
      // ambiguous as two spellings of one name.
      for (const std::string& name : {std::string(ViewName(view)) + ".CSV",
                                      "SYS_DATABASES." + std::string(ViewName(view)) + ".CSV"}) {
        const auto files = inFolder.find(name);
        if (files != inFolder.end())
          candidates.insert(candidates.end(), files->second.begin(), files->second.end());
      }
      // With two or more candidates the import does not pick one: it names the first two and asks
      // for VIEW=FILE, which the check at the top of this loop then honours.
      if (candidates.size() > 1)
        throw ImportError(folder + ": " + std::to_string(candidates.size()) + " exports of " +
                          ViewName(view) + " (" + candidates[0] + ", " + candidates[1] +
                          "): name the one to read with " + option + " " + ViewName(view) +
                          "=FILE");
      if (candidates.size() == 1) found.emplace(view, candidates[0]);
    }
  }
  // A view is reported missing only after both named files and the folder have been tried, and the
  // message gives the query that exports it.
  for (View view : needed)
    if (!found.count(view))
      throw ImportError((folder.empty() ? std::string("no export") : folder + ": no export") +
                        " of " + ViewName(view) + " (" + ViewName(view) +
                        ".csv): export it with \"" + Query(view) + "\", or name its file with " +
                        option + " " + ViewName(view) + "=FILE");
  return found;
}

// Takes 1 to 19 digits only, so the value always fits in uint64_t, since every 19-digit number is
// below 2^64. Signs, spaces and empty text give nullopt.
std::optional<uint64_t> Digits(const std::string& text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

ImportRequest ReadRequest(const ImportOptions& options) {
  ImportRequest request;
  if (!options.toTime.empty() && !options.backup.empty())
    throw ImportError(
        "--to-time and --backup: a restore goes to a point in time or to one "
        "backup, not both");
  if (!options.toTime.empty()) {
    const std::optional<uint64_t> seconds = Digits(options.toTime);
    // Digits from 1 to INT64_MAX are seconds since 1970. Anything else, including 0 or a 19-digit
    // number above INT64_MAX, goes to ParseHanaTime, and text neither accepts is refused.
    request.toTime = seconds && *seconds > 0 && *seconds <= INT64_MAX
                         ? std::optional<int64_t>(static_cast<int64_t>(*seconds))
                         : ParseHanaTime(options.toTime);
    if (!request.toTime)
      throw ImportError("--to-time " + options.toTime +
                        ": expected a UTC time such as \"2026-11-30 22:00:00\" or seconds since "
                        "1970");
  }
  if (!options.backup.empty()) {
    if (!Digits(options.backup))
      throw ImportError("--backup " + options.backup +
                        ": expected a BACKUP_ID of the backup catalog, a number");
    // Rebuilt from the number, so leading zeros drop: --backup 007 gives the BACKUP_ID "7".
    request.backupId = std::to_string(*Digits(options.backup));
  }
  // With auto, request.scale stays unset. Any other text must be a whole number of at least 1, so
  // 0 and 1.5 are refused.
  if (options.scale != "auto") {
    const std::optional<uint64_t> scale = Digits(options.scale);
    if (!scale || *scale == 0)
      throw ImportError("--scale " + options.scale +
                        ": expected auto or a whole number from 1, what the real sizes are "
                        "divided by");
    request.scale = scale;
  }
  return request;
}

std::map<std::string, std::string> ReadHostMap(const std::vector<std::string>& given,
                                               const SystemLayout& layout) {
  std::map<std::string, std::string> map;
  for (const std::string& pair : given) {
    const size_t equals = pair.find('=');
    // Both sides must be non-empty: "=b", "a=" and "a" are all refused.
    if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size())
      throw ImportError("--host-map " + pair +
                        ": expected OLD=NEW, a host as the backups name "
                        "it and the landscape's host that stands for it now");
    const std::string to = pair.substr(equals + 1);
    // Only the new name is checked against the landscape; the old name is taken as given.
    if (!layout.FindHost(to))
      throw ImportError("--host-map " + pair + ": " + to + " is not a host of the landscape");
    // Each old host maps once. Two old hosts may still map to the same new one.
    if (!map.emplace(pair.substr(0, equals), to).second)
      throw ImportError("--host-map " + pair + ": " + pair.substr(0, equals) + " is mapped twice");
  }
  return map;
}

// The folder names the source when one was given. Otherwise the named files are joined with
// commas, in the map's view order.
std::string Origin(const std::string& folder, const std::map<View, std::string>& files) {
  if (!folder.empty()) return folder;
  std::string text;
  for (const auto& [view, file] : files) text += (text.empty() ? "" : ", ") + file;
  return text;
}

// Written beside its final name and then renamed, so that a refused or broken write leaves no
// half scenario (nor an earlier one cut short).
void WriteFile(const std::string& path, const std::string& text) {
  const fs::path target(path);
  // The temporary is a hidden file in the target's own directory, or in . when the path has none,
  // so the rename stays within one filesystem. For example, out/s.json gives out/.s.json.XXXXXX,
  // whose X's mkstemp replaces.
  std::string temporary =
      (target.parent_path().empty() ? fs::path(".") : target.parent_path()).string() + "/." +
      target.filename().string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw ImportError(path + ": cannot write the scenario: " + std::strerror(errno));
  // The umask can be read only by setting it, so it is set to 0 and restored at once. mkstemp
  // creates the file 0600, and fchmod gives it the mode a plain create would, e.g. 0644 under
  // umask 022.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool written = ::fchmod(fd, 0666 & ~mask) == 0;
  // write may take fewer bytes than asked, so the loop resumes from `at`. An interrupted call is
  // retried, and an error or a zero-byte write ends the loop as failed.
  for (size_t at = 0; written && at < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    written = wrote > 0;
    if (written) at += static_cast<size_t>(wrote);
  }
  // The errno of the write is saved before close can overwrite it.
  const int error = errno;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // A failed rename reports its own errno, otherwise the one saved after writing. In either case
    // the temporary is removed before throwing.
    const int cause = written ? errno : error;
    ::unlink(temporary.c_str());
    throw ImportError(path + ": cannot write the scenario: " + std::strerror(cause));
  }
}

}  // namespace

Imported ImportScenario(const ImportOptions& options) {
  const ImportRequest request = ReadRequest(options);
  // The source needs every view, while a destination needs only its two layout views.
  const std::vector<View> all(std::begin(kViews), std::end(kViews));
  if (options.source.empty() && options.sourceViews.empty())
    throw ImportError(
        "no exports of the source system: name their folder, or each file with "
        "--view VIEW=FILE");
  const std::map<View, std::string> sourceFiles =
      FindExports(options.source, options.sourceViews, "--view", all);
  // These at() calls find their views, because FindExports returns only when every needed view has
  // a file.
  const SystemLayout source = ReadLayout(CsvTable::Read(sourceFiles.at(View::kLandscape)),
                                         CsvTable::Read(sourceFiles.at(View::kVolumeFiles)));
  // The host map is checked against the source layout, so each NEW must be a host of the source
  // landscape.
  const Catalog catalog = ReadCatalog(CsvTable::Read(sourceFiles.at(View::kBackupCatalog)),
                                      CsvTable::Read(sourceFiles.at(View::kBackupCatalogFiles)),
                                      source, ReadHostMap(options.hostMap, source));

  ImportOrigin origin;
  origin.source = Origin(options.source, sourceFiles);
  std::optional<SystemLayout> destination;
  // Without a destination folder or named views, `destination` stays empty and is passed as null,
  // the in-place case.
  if (!options.destination.empty() || !options.destinationViews.empty()) {
    const std::map<View, std::string> files =
        FindExports(options.destination, options.destinationViews, "--destination-view",
                    {View::kVolumeFiles, View::kLandscape});
    destination = ReadLayout(CsvTable::Read(files.at(View::kLandscape)),
                             CsvTable::Read(files.at(View::kVolumeFiles)));
    origin.destination = Origin(options.destination, files);
  }
  return WriteImportedScenario(source, catalog, destination ? &*destination : nullptr, request,
                               origin);
}

int RunImport(const ImportOptions& options) {
  try {
    const Imported imported = ImportScenario(options);
    const bool toStandardOutput = options.output == "-";
    // Every byte must reach fwrite and the flush must succeed; otherwise the write is refused with
    // errno's message.
    if (toStandardOutput) {
      if (std::fwrite(imported.scenario.data(), 1, imported.scenario.size(), stdout) !=
              imported.scenario.size() ||
          std::fflush(stdout) != 0)
        throw ImportError(std::string("cannot write the scenario: ") + std::strerror(errno));
    } else {
      WriteFile(options.output, imported.scenario);
    }
    // The summary stays off a scenario written to standard output.
    FILE* out = toStandardOutput ? stderr : stdout;
    for (const std::string& line : imported.summary)
      std::fprintf(out, "%s\n", Printable(line).c_str());
    if (!toStandardOutput) {
      const std::string file = Printable(options.output, 500);
      std::fprintf(out, "wrote %s: hana-restore plan %s shows the restore, run rehearses it\n",
                   file.c_str(), file.c_str());
    }
    std::fflush(out);
    return kExitSuccess;
  } catch (const ImportError& error) {
    std::fprintf(stderr, "hana-restore: error: %s\n", Printable(error.what()).c_str());
    return kExitUsage;
  }
}

}  // namespace host
