// The import command's arguments, for the program's parser (main.cpp).
#pragma once

#include <CLI/CLI.hpp>

#include "host/Import.h"

namespace host {

// Registers the import subcommand and binds each option to a field of `options`, which CLI11 fills
// while parsing, so `options` must outlive the parse. An option left out keeps the field's initial
// value, so --scale stays "auto".
inline CLI::App* AddImportCommand(CLI::App& app, ImportOptions& options) {
  CLI::App* command = app.add_subcommand(
      "import",
      "write a scenario of your own SAP HANA system from the exports of its views "
      "M_BACKUP_CATALOG, M_BACKUP_CATALOG_FILES, M_VOLUME_FILES and "
      "M_LANDSCAPE_HOST_CONFIGURATION (CSV with a header row), to rehearse its restore with "
      "plan and run");
  // EXPORTS is positional and optional: the source can be named file by file with --view instead,
  // and ImportScenario refuses when neither is given.
  command
      ->add_option("EXPORTS", options.source,
                   "folder of the source system's exports, each named after its view "
                   "(M_VOLUME_FILES.csv or SYS_DATABASES.M_VOLUME_FILES.csv, any case)")
      ->type_name("DIR");
  command
      ->add_option("--output,-o", options.output,
                   "the scenario file to write ('-' = standard output; the summary then "
                   "goes to standard error)")
      ->required()
      ->type_name("FILE");
  // --view, --destination-view and --host-map are bound to vectors, so each may be repeated, one
  // VIEW=FILE or OLD=NEW per use.
  command
      ->add_option("--view", options.sourceViews,
                   "a source export by its file, VIEW=FILE (instead of or beside EXPORTS)")
      ->type_name("VIEW=FILE");
  command
      ->add_option("--destination", options.destination,
                   "folder of the destination system's exports (M_VOLUME_FILES and "
                   "M_LANDSCAPE_HOST_CONFIGURATION): a system copy; without it, in place")
      ->type_name("DIR");
  command
      ->add_option("--destination-view", options.destinationViews,
                   "a destination export by its file, VIEW=FILE")
      ->type_name("VIEW=FILE");
  // The parser accepts --to-time and --backup together; ImportScenario's option check refuses the
  // pair.
  command
      ->add_option("--to-time", options.toTime,
                   "restore to this point in time, UTC (\"2026-11-30 22:00:00\") or seconds "
                   "since 1970: the latest backup at or before it, then the log; default: "
                   "the latest backup and the end of the log")
      ->type_name("TIME");
  command
      ->add_option("--backup", options.backup,
                   "restore this backup alone (its BACKUP_ID), data only, replaying no log")
      ->type_name("BACKUP_ID");
  command
      ->add_option("--host-map", options.hostMap,
                   "OLD=NEW: the host the backups name OLD is the landscape's NEW now (a "
                   "host renamed since); repeatable")
      ->type_name("OLD=NEW");
  command
      ->add_option("--scale", options.scale,
                   "divide the real sizes by N, so that a rehearsal of terabytes runs in "
                   "seconds; default auto: a power of ten that brings the largest backup to "
                   "16 MiB or less")
      ->type_name("N|auto");
  return command;
}

}  // namespace host
