// The table of the scenario file's keys: one line per key, read into the sandbox's scenario and
// described for the JSON Schema and the reference (hana-restore schema). A new key is one line in
// its object's table here; scripts/regenerate-docs.sh then rewrites the documents.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/ScenarioReader.h"
#include "host/Timing.h"
#include "sandbox/Call.h"
#include "sandbox/Names.h"

namespace host::reader {

namespace {

// Names become file and folder names in the sandbox, which the file system keeps to 255 bytes.
constexpr size_t kNameMax = 255;
// Builds the scenario file's reader and its schema description from small typed parts, once, on
// first use. Each Kind pairs a shape (words plus a JSON Schema fragment), a read function that
// fills a sandbox struct from a Value, and a show function that turns a value back into JSON.
// Object and Key tables nest these parts into the scenario's objects. Text values that become
// paths or folder names get two things: a schema pattern for editors, and a hand-written read
// check that gives a readable message. ScenarioKind assembles the top-level object, TheScenario
// keeps it in a function-local static, and ReadScenario and ScenarioShape both use that single
// instance.
constexpr char kNamesAtMost[] =
    "names of at most 255 bytes between the \"/\" (a longer one cannot be a file name)";

// A SID names one directory: not empty, no "/".
std::string ReadSid(const Value& v, bool) {
  // The bool parameter is unused. Any non-empty name without a slash passes, which is what the
  // "^[^/]+$" pattern given beside it in Hana() accepts too.
  const std::string sid = v.String();
  if (sid.empty() || sid.find('/') != std::string::npos)
    v.Expected("a SID (one directory name: not empty, no \"/\")");
  return sid;
}

// Client names become folder names in the sandbox (nodes/<client>): nothing that could leave it.
std::string ReadClientName(const Value& v, bool mayBeEmpty) {
  const std::string name = v.String();
  // The name starts as plain unless it is "." or "..", or is empty where mayBeEmpty is false. The
  // loop then clears it on a slash, on any byte below 0x20 (which covers NUL) and on DEL.
  bool plain = name != "." && name != ".." && (mayBeEmpty || !name.empty());
  // The cast to unsigned char matters: as a signed char, each byte of a multi-byte UTF-8 character
  // is negative and would fail the 0x20 test.
  for (char c : name)
    plain = plain && c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  // The limit counts bytes, not characters: 128 two-byte UTF-8 characters make 256 bytes and are
  // refused.
  if (name.size() > kNameMax) v.Expected(kNamesAtMost);
  if (!plain)
    v.Expected(std::string("a client name (") + (mayBeEmpty ? "" : "not empty, ") +
               "no \"/\", not \".\" or \"..\", no control characters)");
  return name;
}

// The two patterns differ only in the minimum count, 0 or 1, matching mayBeEmpty. The lookahead
// keeps out "." and "..", and the class keeps out slash, C0 control characters and DEL, as
// ReadClientName does.
Kind<std::string> ClientName(bool mayBeEmpty = false) {
  return CheckedText(mayBeEmpty ? "client name or \"\"" : "client name",
                     mayBeEmpty ? R"(^(?!\.\.?$)[^/\x00-\x1f\x7f]{0,255}$)"
                                : R"(^(?!\.\.?$)[^/\x00-\x1f\x7f]{1,255}$)",
                     ReadClientName, mayBeEmpty);
}

// Mount paths are written into the map file line by line and pair source with destination
// volumes: a relative path or one with ".." pairs with nothing on a node, and a job that restores
// nothing must not pass for one that succeeded.
std::string ReadMountPath(const Value& v, bool destination) {
  // The destination flag only chooses the wording of the absolute-path message.
  std::string path = v.String();
  if (path.find('\0') != std::string::npos) v.Expected("a mount path without NUL characters");
  if (path.empty() || path.front() != '/')
    v.Expected(destination ? "an absolute destination mount path"
                           : "an absolute source mount path");
  // Walks the components after the leading slash. start is one past a slash, and end is the next
  // slash or the end of the string. For "/hana/data" the components are [1,5) "hana" and then
  // [6,10) "data". Because the loop runs while start <= size, a trailing slash yields one final
  // empty component, which passes.
  for (size_t start = 1; start <= path.size();) {
    // find returns npos when no slash is left; min clamps it to the string's size, so end - start
    // is the last component's length.
    const size_t end = std::min(path.find('/', start), path.size());
    // This compare is 0 only when the component is exactly "..". Components such as "." or "..."
    // pass.
    if (path.compare(start, end - start, "..") == 0)
      v.Expected("a mount path without \"..\" components");
    if (end - start > kNameMax) v.Expected(kNamesAtMost);
    start = end + 1;
  }
  return path;
}

Kind<std::string> MountPath(bool destination) {
  // The first lookahead refuses a ".." component anywhere. The second refuses any run of 256 or
  // more non-slash characters. The class refuses NUL.
  return CheckedText("absolute mount path", R"(^/(?!(.*/)?\.\.(/|$))(?!.*[^/]{256})[^\x00]*$)",
                     ReadMountPath, destination);
}

// The job results area lies below the sandbox's jobresults/, which each run clears: a folder
// elsewhere would keep a stale marker that changes the next run's database stop.
std::string ReadResultsFolder(const Value& v, bool) {
  // Only relative paths pass: the path must be non-empty, must not start with a slash and must
  // hold no NUL. The bool parameter is unused, and no per-component length limit applies here.
  std::string path = v.String();
  bool plain = !path.empty() && path.front() != '/' && path.find('\0') == std::string::npos;
  // Components start at 0 because there is no leading slash. The loop stops at the first ".."
  // component: for "a/../b", "a" is [0,1) and ".." is [2,4), which clears plain.
  for (size_t start = 0; plain && start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    plain = path.compare(start, end - start, "..") != 0;
    start = end + 1;
  }
  if (!plain)
    v.Expected(
        "a folder below the sandbox's jobresults/ (a relative path without \"..\" "
        "components)");
  return path;
}

Kind<std::string> ResultsFolder() {
  return CheckedText("relative folder path", R"(^(?!/)(?!(.*/)?\.\.(/|$))[^\x00]+$)",
                     ReadResultsFolder, false);
}

// Restored files are written below the node's folder: only plain absolute paths.
std::string ReadFilePath(const Value& v, bool) {
  // NUL is reported with its own message before the shape checks run.
  std::string path = v.String();
  if (path.find('\0') != std::string::npos) v.Expected("a file path without NUL characters");
  // A trailing slash is refused up front. It would otherwise leave an empty last component that
  // the loop also refuses, but under the other message.
  bool plain = !path.empty() && path.front() == '/' && path.back() != '/';
  bool shortNames = true;
  // The loop stops once plain is false, so shortNames covers only the components checked up to
  // that point.
  for (size_t start = 1; plain && start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const size_t length = end - start;
    // length > 0 refuses "//". The second test compares the component with the first length
    // characters of "..", so it refuses "." (length 1) and ".." (length 2), while "..x" (length 3)
    // passes.
    plain = length > 0 && !(length <= 2 && path.compare(start, length, "..", length) == 0);
    shortNames = shortNames && length <= kNameMax;
    start = end + 1;
  }
  // The shape message takes precedence over the length message: a path with a "." component and an
  // overlong name reports the former.
  if (!plain) v.Expected("an absolute file path without empty, \".\" or \"..\" components");
  if (!shortNames) v.Expected(kNamesAtMost);
  return path;
}

Kind<std::string> FilePath() {
  // The pattern is one or more groups, each a slash plus 1 to 255 characters that are neither
  // slash nor NUL, and the lookahead keeps any group from being exactly "." or "..".
  return CheckedText("absolute file path", R"(^(/(?!\.\.?(/|$))[^/\x00]{1,255})+$)", ReadFilePath,
                     false);
}

// Map keys must be all digits in the schema. The third argument is ignored, and KeyNumber reads
// the key text as the number, with "an instance id" as the error words.
MapKey<uint64_t> InstanceKey() {
  return {"instance id", "^[0-9]+$", [](const Value& map, const std::string& key, const Value&) {
            return map.KeyNumber(key, "an instance id");
          }};
}

MapKey<int64_t> JobKey() {
  return {"job id", "^[0-9]+$", [](const Value& map, const std::string& key, const Value& entry) {
            // Job ids are kept as int64_t, so a key above INT64_MAX is refused.
            // 9223372036854775807 passes; one more fails with the entry's "out of range" message.
            const uint64_t id = map.KeyNumber(key, "a job id");
            if (id > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
              entry.Fail("job id out of range");
            return static_cast<int64_t>(id);
          }};
}

// ---------------------------------------------------------------------------------------------
// Values of more than one form.

// A failure: null, a message (code 1627), or {"code": N, "message": "text"}.
Kind<sandbox::Failure> FailureObject() {
  // The code starts at 1, so the object form can never carry code 0.
  return Object<sandbox::Failure>(
      {Key("code", &sandbox::Failure::code, Integer<uint32_t>(1, UINT32_MAX),
           "the error code, not 0"),
       Key("message", &sandbox::Failure::message, Text(), "the error text")});
}

Kind<sandbox::FailValue> Fail() {
  // The static object kind is built once. The read lambda below can use it without a capture
  // because it has static storage duration.
  static const Kind<sandbox::Failure> object = FailureObject();
  Kind<sandbox::FailValue> kind;
  auto shape = std::make_shared<Shape>();
  shape->words = "fail value";
  shape->anyOf = {MakeShape("null", {{"type", "null"}}),
                  MakeShape("message (code 1627)", {{"type", "string"}}), object.shape};
  shape->expand = false;  // the reference says once what a fail value is
  kind.shape = shape;
  // out is reset first, so a null value leaves no failure behind, whatever out held before.
  kind.read = [](const Value& v, sandbox::FailValue& out) {
    out.reset();
    if (v.IsNull()) return;
    sandbox::Failure failure;
    if (v.Raw().is_string()) {
      // A string gives a Failure whose message is that text and whose code is whatever a
      // default-constructed sandbox::Failure holds.
      failure.message = v.String();
    } else {
      // Anything that is neither null, string nor object is refused here: numbers, booleans and
      // arrays.
      if (!v.Raw().is_object())
        v.Expected("null, a message, or {\"code\": N, \"message\": \"text\"}");
      object.read(v, failure);
    }
    out = failure;
  };
  kind.show = [](const sandbox::FailValue& f) {
    // Whichever form it was read from, a set failure is shown in the object form; an empty one is
    // shown as JSON null.
    return f ? json{{"code", f->code}, {"message", f->message}} : json();
  };
  return kind;
}

// A time: seconds since 1970, or an ISO 8601 UTC time of whole seconds as the report writes
// them ("2026-12-01T10:00:00Z"), which an administrator reads off a catalog more easily.
constexpr char kTimeWords[] =
    "seconds since 1970 or an ISO 8601 UTC time such as \"2026-12-01T10:00:00Z\"";

template <typename V>
Kind<V> Time(V min = std::numeric_limits<V>::min()) {
  // The plain integer kind carries the lower bound and is reused below for both the integer read
  // and the shape.
  const Kind<V> seconds = Integer<V>(min);
  Kind<V> kind;
  kind.shape =
      AnyOf(seconds.shape->words + " (seconds since 1970) or ISO 8601 UTC time",
            {seconds.shape,
             MakeShape("ISO 8601 UTC time",
                       {{"type", "string"},
                        {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$"}})});
  kind.read = [read = seconds.read](const Value& v, V& out) {
    // An integer goes through the integer kind's own read, so its bounds apply to it.
    if (v.Raw().is_number_integer()) return read(v, out);
    if (!v.Raw().is_string()) v.Expected(kTimeWords);
    const std::string text = v.String();
    // A string must parse as an ISO UTC time and then print back to exactly the same text at zero
    // precision.
    const std::optional<WallClock::time_point> time = ParseIsoUtc(text);
    // Written back the same, or it was a fraction, a leap second or a day the month lacks.
    if (!time || IsoUtc(*time, 0) != text) v.Expected(kTimeWords);
    // The count comes from the parsed time point's seconds since the epoch, converted to V.
    out = static_cast<V>(
        std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count());
  };
  // Showing reuses the integer form, so a time read from ISO text comes back as its seconds count.
  kind.show = seconds.show;
  return kind;
}

// An item count a scenario may preset.
Kind<uint64_t> Count() { return Integer<uint64_t>(0, kMaxItemCount); }

Kind<sandbox::ItemCounts> Counts() {
  using C = sandbox::ItemCounts;
  // All three counts share one bound, from 0 to kMaxItemCount.
  return Object<C>({Key("failed", &C::failed, Count(), "items failed"),
                    Key("skipped", &C::skipped, Count(), "items skipped"),
                    Key("success", &C::success, Count(), "items restored")});
}

// "SNAP", "TAPE", "BLOCKLEVELVOL_SNAP" or a number.
Kind<int32_t> RecordType() {
  // The schema enum takes its names from sandbox::kRecordTypes; the words string beside it spells
  // out three names by hand.
  std::vector<std::string> names;
  for (const sandbox::RecordTypeName& known : sandbox::kRecordTypes) names.push_back(known.name);
  Kind<int32_t> kind;
  kind.shape =
      AnyOf("\"SNAP\", \"TAPE\", \"BLOCKLEVELVOL_SNAP\" or an integer",
            {MakeShape("name", {{"type", "string"}, {"enum", names}}), Integer<int32_t>().shape});
  // A string must match a row's name exactly. An unknown string falls through the loop to the
  // refusal at the end.
  kind.read = [](const Value& v, int32_t& out) {
    if (v.Raw().is_string()) {
      const std::string name = v.String();
      for (const sandbox::RecordTypeName& known : sandbox::kRecordTypes)
        if (name == known.name) {
          out = known.type;
          return;
        }
    } else if (v.Raw().is_number_integer()) {
      // Any integer Int32 accepts is taken, including one that no row in the table names.
      out = v.Int32();
      return;
    }
    v.Expected("\"SNAP\", \"TAPE\", \"BLOCKLEVELVOL_SNAP\" or an integer");
  };
  // A type found in the table shows as its name, so a number read as the table's value comes back
  // as its name. Any other number shows as itself.
  kind.show = [](const int32_t& type) {
    for (const sandbox::RecordTypeName& known : sandbox::kRecordTypes)
      if (type == known.type) return json(known.name);
    return json(type);
  };
  return kind;
}

// A lookup flag: "false", "true" or a boolean.
Kind<bool> Flag() {
  Kind<bool> kind;
  kind.shape = AnyOf("\"false\", \"true\" or a boolean",
                     {MakeShape("boolean", {{"type", "boolean"}}),
                      MakeShape("name", {{"type", "string"}, {"enum", {"false", "true"}}})});
  // A JSON boolean is taken directly. Otherwise the value must be exactly the string "false" or
  // "true".
  kind.read = [](const Value& v, bool& out) {
    if (v.Raw().is_boolean()) {
      out = v.Bool();
      return;
    }
    // Non-strings become empty text here, so a number or null fails the comparison below.
    const std::string text = v.Raw().is_string() ? v.String() : std::string();
    if (text != "false" && text != "true") v.Expected("\"false\" or \"true\"");
    out = text == "true";
  };
  // Always shows the string form, even for a value read as a JSON boolean.
  kind.show = [](const bool& b) { return json(b ? "true" : "false"); };
  return kind;
}

// The destination flag is passed through to MountPath, where it only chooses the wording of the
// absolute-path message. Each node is a host with a list of mount paths.
Kind<sandbox::TopologySpec> Topology(bool destination) {
  using N = sandbox::TopologySpec::Node;
  return Object<sandbox::TopologySpec>({Key(
      "nodes", &sandbox::TopologySpec::nodes,
      List(Object<N>({Key("host", &N::host, Text(),
                          "the HANA host name; a host with paths needs a client (hana.hosts)"),
                      Key("paths", &N::paths, List(MountPath(destination)),
                          "the mount paths of its volumes, data, data partitions and log alike "
                          "(/hana/data/<SID>/mnt00001, /hana/data2/..., /hana/log/<SID>/mnt00001); "
                          "absolute, no \"..\"; [] for a standby host, which holds no volume")})),
      "the nodes of the system, one per HANA host")});
}

// ---------------------------------------------------------------------------------------------
// The scenario file. A new key is one line in its object's table: Key(name, member, kind,
// meaning), with .Default(value) where a scenario file's default differs from the struct's.

Kind<sandbox::JobSpec> Job() {
  using J = sandbox::JobSpec;
  // Each Key binds a JSON name to a member, a kind that reads it and the meaning given in the
  // reference. The id starts at 1, and clientName accepts "".
  return Object<J>({
      Key("id", &J::id, Integer<int64_t>(1), "job id; also names the restore map file"),
      Key("vantorId", &J::vantorId, Integer<uint32_t>(), "the job's vantor id"),
      Key("clientName", &J::clientName, ClientName(true),
          "the configuration's client name; \"\" = platform.physicalMachine"),
      Key("setting", &J::setting, Integer<int64_t>(),
          "the configuration's numeric setting (restore-start Initialize)"),
      Key("streamsPerNodeMode", &J::streamsPerNodeMode, Bool(), "streams counted per node"),
      Key("items", &J::items, Counts(), "the configuration's item counts before the job"),
      Key("reports", &J::reports, Counts(), "the coordinator reports' totals"),
      Key("reportsFail", &J::reportsFail, Bool(),
          "reading the reports' totals fails (the coordinator ignores it)"),
      Key("copyId", &J::copyId, Integer<uint64_t>(), "the framework's copy id for the job"),
      Key("appTypeId", &J::appTypeId, Integer<uint64_t>(), "job task record: application type id"),
      Key("instanceId", &J::instanceId, Optional(Integer<uint64_t>()),
          "job task record: instance id; null = task.sourceInstanceId"),
      Key("requestedStreams", &J::requestedStreams, Integer<int64_t>(),
          "restore options: requested number of streams; 0 = none: a single-host restore takes "
          "1, a scale-out one fails at getNumberOfRestoreStreams, so a scale-out job sets it"),
  });
}

Kind<sandbox::FrameworkSpec> Framework() {
  using F = sandbox::FrameworkSpec;
  using T = sandbox::TaskSpec;
  // This static is shared with the completion lambda below, which reads fail values through it
  // without capturing it.
  static const Kind<sandbox::FailValue> fail = Fail();
  // This shape exists only for the schema: a one-key object described by its integer shape, with
  // no read function. The completion lambda below reads the jobStatus form itself.
  const ShapePtr jobStatus = Object<F>({Custom<F>("jobStatus", Integer<int32_t>().shape, kNone,
                                                  "the job status it leaves", nullptr)})
                                 .shape;
  return Object<F>({
      Key("initialize", &F::initialize, Fail(), "the framework's initialize fails"),
      Key("holdsClientConfig", &F::holdsClientConfig, Bool(),
          "a restore client configuration is already held before getClientConfigObject"),
      Key("startObject", &F::startObject, Bool(),
          "false: CreateStartClientRestoreObj returns an empty reference"),
      Key("startInitialize", &F::startInitialize, Fail(),
          "the restore-start object's Initialize fails"),
      Key("getRestoreParameters", &F::getRestoreParameters, Fail(), "getRestoreParameters fails"),
      Key("holdsSnapManager", &F::holdsSnapManager, Bool(),
          "a snapshot manager is already held before MountSnaps"),
      Custom<F>("completion",
                Opaque(AnyOf("fail value or {\"jobStatus\": N}", {fail.shape, jobStatus})), json(),
                "OnComplete fails with this, or leaves {\"jobStatus\": N}; null: 1 when every task "
                "completed and no item failed or was skipped, else 3",
                [](const Value& x, F& framework) {
                  // Both members are cleared, so after a read at most one of completion and
                  // completionJobStatus is set.
                  framework.completion.reset();
                  framework.completionJobStatus.reset();
                  // Any object holding a "jobStatus" key takes this form. x.Object is given the
                  // key list {"jobStatus"}, and its callback stores the value read with Int32.
                  if (x.Raw().is_object() && x.Raw().contains("jobStatus")) {
                    x.Object({"jobStatus"}, [&](size_t, const Value& s) {
                      framework.completionJobStatus = s.Int32();
                    });
                    return;
                  }
                  // Other objects, strings and null go to the fail value reader, which sets
                  // completion or leaves it empty for null.
                  if (x.Raw().is_object() || x.Raw().is_string() || x.IsNull()) {
                    fail.read(x, framework.completion);
                    return;
                  }
                  // Numbers, booleans and arrays end here.
                  x.Expected("null, a fail value or {\"jobStatus\": N}");
                }),
      Key("tasks", &F::tasks,
          Optional(List(Object<T>(
              {Key("ref", &T::ref, Integer<int32_t>(), "the task's ref"),
               Key("status", &T::status, Integer<int32_t>(), "its status (1 = waiting)"),
               Key("client", &T::client, ClientName(true), "the node it is for; \"\" = any")}))),
          "a fixed task list; null = one task per restore-record client, built after MountSnaps"),
      Key("requests", &F::requests, Optional(List(ClientName())),
          "scripted hand-out: node names whose getTask is called once each, in order, instead "
          "of simulated node controllers; null = node controllers"),
  });
}

// The options whose setter a scenario can make fail, by name.
std::vector<std::string> SettableOptions() {
  // Only rows marked setByCoordinator are listed. Task() uses this list as the enum for
  // failSetOption, so no other option name can be given there.
  std::vector<std::string> names;
  for (const sandbox::OptionName& option : sandbox::kOptionNames)
    if (option.setByCoordinator) names.push_back(option.name);
  return names;
}

Kind<sandbox::TaskOptionsSpec> Task() {
  using T = sandbox::TaskOptionsSpec;
  // A vector rather than an inline list, because keys are appended from the option table after
  // these fixed ones.
  std::vector<Field<T>> keys = {
      Key("sourceInstanceId", &T::sourceInstanceId, Integer<uint64_t>(),
          "the instance the backup is of"),
      Key("destinationInstanceId", &T::destinationInstanceId, Integer<uint64_t>(),
          "the instance restored to; the same as the source = in place"),
      Key("copyPrecedence", &T::copyPrecedence, Integer<uint64_t>(),
          "the copy to restore from; 0 = the coordinator looks the copy up in the archives "
          "(archives.byTime)")
          .Default(1),
      // A negative time would read as "none set" (0) in some places and as a time in others.
      Key("toTime", &T::toTime, Time<int64_t>(0),
          "restore to this time; 0 = none set. With backups: the latest backup at or before it, "
          "else the latest"),
      Key("fromTime", &T::fromTime, Time<int64_t>(0), "restore from this time; 0 = none"),
      Key("clientId", &T::clientId, Integer<uint64_t>(), "the task's client id"),
      Key("appTypeId", &T::appTypeId, Integer<uint64_t>(), "the task's application type id"),
      Key("backupsetId", &T::backupsetId, Integer<uint64_t>(), "the task's backup set id"),
      Key("subclientId", &T::subclientId, Integer<uint64_t>(), "the task's subclient id"),
  };
  // The options the task serves from the scenario, each as its row in the option table says.
  for (const sandbox::OptionName& option : sandbox::kOptionNames) {
    // Each member pointer the row holds adds one key under the row's name and meaning: text
    // options as Text, number options as integers.
    if (option.text) keys.push_back(Key(option.name, option.text, Text(), option.meaning));
    if (option.number)
      keys.push_back(Key(option.name, option.number,
                         option.type == sandbox::OptionType::kInt32
                             ? Integer<int64_t>(INT32_MIN, INT32_MAX)  // read as 32 bits
                             : Integer<int64_t>(),
                         option.meaning));
  }
  // A set of names, each restricted to SettableOptions.
  keys.push_back(Key("failSetOption", &T::failSetOption, Set(Enum(SettableOptions())),
                     "options whose setter returns non-zero"));
  return Object<T>(std::move(keys));
}

Kind<sandbox::PlatformSpec> Platform() {
  using P = sandbox::PlatformSpec;
  // settings is a map of sections to maps of names to integers. jobResultsDirectory, when set,
  // must be a relative folder without ".." components.
  return Object<P>({
      Key("physicalMachine", &P::physicalMachine, ClientName(),
          "the client name of the machine the coordinator runs on (the backup framework's "
          "client, not a HANA host): the only client while clients is null, and the node of "
          "a source topology built from the index (a single-host instance stored without one)"),
      Key("settings", &P::settings,
          Map(AnyKey("section"), Map(AnyKey("setting"), Integer<int64_t>())),
          "settings by section and name (FileSystemAgent.nDefaultStreamsPerNode); absent = not "
          "found"),
      Key("jobResultsDirectory", &P::jobResultsDirectory, Optional(ResultsFolder()),
          "the job results area, a folder below <sandbox>/jobresults; null = "
          "<sandbox>/jobresults"),
      Key("failCreateDirectory", &P::failCreateDirectory, Bool(),
          "creating the job results directory fails"),
      Key("failOpen", &P::failOpen, Bool(), "opening the marker file fails (both modes)"),
  });
}

Kind<sandbox::ClientSpec> Client() {
  using C = sandbox::ClientSpec;
  // resolvesWith is a set of lookup flags, each given as a boolean or as "false"/"true".
  return Object<C>({
      Key("name", &C::name, ClientName(), "the client name"),
      Key("id", &C::id, Integer<uint64_t>(), "the client id"),
      Key("hostname", &C::hostname, Text(), "its network host name"),
      Key("shortName", &C::shortName, Text(), "its short name"),
      Key("resolvesWith", &C::resolvesWith, Set(Flag()),
          "the lookup flags under which its host name and short name can be read"),
  });
}

// A stored topology of several nodes (standby hosts count) is a scale-out system: read as single
// host, the job would take one stream and be shown as single-host without a word.
void CheckScaleOut(const Value& v, const sandbox::InstanceSpec& instance) {
  // Runs on each instance once it has been read. Zero or one node passes. A stored topology of 3
  // nodes with scaleOut and scaleOutUnknown false and no topologyText fails with "a stored
  // topology of 3 nodes is a scale-out system...".
  const size_t nodes = instance.topology.nodes.size();
  // Any of these three settings skips the check: scale-out already stated, the question set to
  // fail, or raw topology text that takes the place of the nodes.
  if (nodes < 2 || instance.scaleOut || instance.scaleOutUnknown || instance.topologyText) return;
  v.Fail("a stored topology of " + std::to_string(nodes) +
         " nodes is a scale-out system: set \"scaleOut\": true (a single-host system has one "
         "node)");
}

Kind<sandbox::HanaSpec> Hana() {
  using H = sandbox::HanaSpec;
  using I = sandbox::InstanceSpec;
  // Every map here is keyed by digit-only instance ids. The stored topology reads source paths and
  // the live one reads destination paths, which only changes the error words.
  return Object<H>({
      Key("instances", &H::instances,
          Map(InstanceKey(), Object<I>(
                                 {
                                     Key("scaleOut", &I::scaleOut, Bool(),
                                         "the instance is scale-out (more than one host, standby "
                                         "hosts included); it then needs job.requestedStreams"),
                                     Key("scaleOutUnknown", &I::scaleOutUnknown, Bool(),
                                         "asking whether it is scale-out fails"),
                                     Key("topology", &I::topology, Topology(false),
                                         "the topology stored with the backup"),
                                     Key("topologyText", &I::topologyText, Optional(Text()),
                                         "raw stored topology text, used instead of topology"),
                                     Key("topologyStatus", &I::topologyStatus, Integer<int32_t>(),
                                         "what reading the stored topology returns"),
                                 },
                                 CheckScaleOut)),
          "instance records; an instance not listed is unknown"),
      Key("live", &H::live, Map(InstanceKey(), Topology(true)),
          "the live topology of an instance; absent = no nodes (then an in-place restore uses "
          "the stored one)"),
      Key("hosts", &H::hosts, Map(InstanceKey(), Map(AnyKey("HANA host"), ClientName())),
          "the client of a HANA host; unlisted: a listed client of that name, else the lookup "
          "fails. Every host with paths, source and destination, needs one"),
      Key("sids", &H::sids, Map(InstanceKey(), CheckedText("a SID", "^[^/]+$", ReadSid, false)),
          "the SID of an instance, the directory under each base path that holds its volumes "
          "(/hana/data/<SID>/mnt00001); unlisted = read from its mount paths. The restore check "
          "needs it only where the mount paths show more than one"),
      Key("snapBackupJobs", &H::snapBackupJobs,
          Map(AnyKey("internal backup id"), Integer<int32_t>(0, INT32_MAX)),
          "the snapshot backup job of an internal backup id; unlisted = 0"),
      Group<H>("fail",
               {Key("validate", &H::failValidate, Fail(), "pre-restore validation fails"),
                Key("topology", &H::failTopology, Fail(), "reading the live topology fails"),
                Key("stop", &H::failStop, Fail(), "stopping the database fails"),
                Key("recover", &H::failRecover, Fail(), "recovering the database fails")},
               "failures of the HANA agent"),
  });
}

Kind<sandbox::IndexSpec> Index() {
  using X = sandbox::IndexSpec;
  using F = sandbox::IndexFileSpec;
  using E = sandbox::IndexEntrySpec;
  // A file needs a path; its archive file id starts at 0, and its size runs from 0 to
  // kMaxFileSize. Default supplies two files when the scenario gives no list.
  return Object<X>({
      Key("files", &X::files,
          List(Object<F>(
              {Key("path", &F::path, FilePath(), "where the file was").Required(),
               Key("archiveFileId", &F::archiveFileId, Integer<int64_t>(0),
                   "the archive file that holds it"),
               Key("size", &F::size, Integer<uint64_t>(0, kMaxFileSize), "its size in bytes")},
              [](const Value& f, const F& file) {
                // FilePath refuses "", so the member is empty here only when no path was read at
                // all.
                if (file.path.empty()) f.Fail("a file needs a \"path\"");
              })),
          "the backed-up files; each folder above one named mnt and digits (mnt00001) becomes a "
          "folder entry too, once")
          .Default(json::parse(R"([
            {"path": "/hana/data/H00/mnt00001/hdb00001/datavolume_0000.dat",
             "archiveFileId": 1, "size": 65536},
            {"path": "/hana/data/H00/mnt00001/hdb00002.00003/datavolume_0000.dat",
             "archiveFileId": 1, "size": 32768}])")),
      Key("entries", &X::entries,
          List(Object<E>({Key("name", &E::name, Text(), "the entry's name"),
                          Key("path", &E::path, Text(), "its path"),
                          Key("dataPath", &E::dataPath, Text(), "its data path"),
                          Key("flag", &E::flag, Integer<int64_t>(), "1 = directory, 0 = file"),
                          Key("archiveFileId", &E::archiveFileId, Optional(Integer<int64_t>(0)),
                              "its archive file; null = no archive-file record")})),
          "raw index entries, added as written"),
      Key("pageSize", &X::pageSize, Integer<uint32_t>(), "entries per browse response"),
      Group<X>(
          "fail",
          {Key("initialize", &X::failInitialize, Set(Text()),
               "base paths for which Initialize returns non-zero"),
           Key("initFailed", &X::failInitFailed, Set(Text()),
               "base paths for which isInitFailed is true"),
           Key("notV2", &X::failNotV2, Set(Text()), "base paths whose request is not indexing v2"),
           Key("browse", &X::failBrowse, Set(Text()),
               "base paths for which Browse returns non-zero")},
          "failures of the browse client"),
  });
}

Kind<sandbox::ArchivesSpec> Archives() {
  using A = sandbox::ArchivesSpec;
  using J = sandbox::ArchiveJobSpec;
  using F = sandbox::ArchiveFileSpec;
  using C = sandbox::CopyPrecedenceSpec;
  // A helper for ArchiveFileSpec int32 members that are flags: any integer is accepted.
  const auto int32 = [](const char* name, int32_t F::*slot, const char* meaning) {
    return Key(name, slot, Integer<int32_t>(), meaning);
  };
  // A helper for ArchiveFileSpec id members: bounded to 0 through INT32_MAX, so a negative id is
  // refused.
  const auto id = [](const char* name, int32_t F::*slot, const char* meaning) {
    return Key(name, slot, Integer<int32_t>(0, INT32_MAX), meaning);
  };
  // jobs is keyed by JobKey, so its keys are limited to the int64_t range. Creation times accept
  // seconds or ISO text, with no lower bound beyond uint64_t's own 0.
  return Object<A>({
      Key("jobs", &A::jobs,
          Map(JobKey(),
              Object<J>({Key("result", &J::result, Integer<int32_t>(), "what the lookup returns"),
                         Key("creationTimes", &J::creationTimes, List(Time<uint64_t>()),
                             "creation times of the job's archive files")})),
          "archive files of a job; an unlisted job returns 1"),
      Group<A>(
          "byTime",
          {Key("result", &A::byTimeResult, Integer<int32_t>(), "what the lookup returns"),
           Key("files", &A::byTimeFiles,
               List(Object<F>(
                   {id("id", &F::id, "archive file id"), Key("name", &F::name, Text(), "its name"),
                    id("groupId", &F::groupId, "its archive group"),
                    id("copyId", &F::copyId, "its copy"), id("jobId", &F::jobId, "its job"),
                    int32("snapData", &F::snapData, "snapshot data flag"),
                    int32("snapCopy", &F::snapCopy, "snapshot copy flag"),
                    id("originalSnapJob", &F::originalSnapJob, "the original snapshot job")})),
               "the files, the first available of the cycle first")},
          "archive files by time"),
      Key("copyPrecedence", &A::copyPrecedence,
          List(Object<C>(
              {Key("groupId", &C::groupId, Integer<int64_t>(0), "archive group"),
               Key("copyId", &C::copyId, Integer<int64_t>(0), "copy"),
               Key("precedence", &C::precedence, Integer<uint64_t>(), "its copy precedence")})),
          "copy id to copy precedence; an unlisted pair does not convert"),
  });
}

Kind<sandbox::RecordSpec> Record() {
  using R = sandbox::RecordSpec;
  // The record type accepts a name from the record type table or any integer. clientName may be
  // "".
  return Object<R>({
      Key("afileId", &R::afileId, Integer<uint64_t>(), "the archive file to restore"),
      Key("vantorId", &R::vantorId, Integer<uint64_t>(), "its vantor id"),
      Key("type", &R::type, RecordType(), "the archive file type"),
      Key("clientName", &R::clientName, ClientName(true),
          "the source client: the node whose backup this is"),
  });
}

// "snapshot" or "streamed".
Kind<bool> BackupKind() {
  // Reads through the enum of the two words, then keeps only whether the word was "snapshot":
  // "streamed" gives false.
  const Kind<std::string> names = Enum({"snapshot", "streamed"});
  return {names.shape,
          [read = names.read](const Value& v, bool& out) {
            std::string text;
            read(v, text);
            out = text == "snapshot";
          },
          [](const bool& snapshot) { return json(snapshot ? "snapshot" : "streamed"); }};
}

Kind<sandbox::BackupSpec> Backup() {
  using B = sandbox::BackupSpec;
  using A = sandbox::BackupArchiveSpec;
  using F = sandbox::BackupFileSpec;
  // jobId is required and starts at 1. The time reads seconds or ISO text from 0. Each copy
  // precedence runs from 1 to UINT32_MAX, and Default supplies [1] when no copies are given.
  return Object<B>(
      {Key("jobId", &B::jobId, Integer<int64_t>(1), "the backup job id").Required(),
       Key("time", &B::time, Time<int64_t>(0), "when it was taken"),
       Key("kind", &B::snapshot, BackupKind(),
           "\"snapshot\" (records of type SNAP) or \"streamed\" (type TAPE)"),
       Key("archiveFiles", &B::archiveFiles,
           List(Object<A>(
               {Key("id", &A::id, Integer<uint64_t>(), "the archive file id"),
                Key("clientName", &A::clientName, ClientName(true),
                    "the source client it was backed up from"),
                Key("files", &A::files,
                    List(Object<F>(
                        {Key("path", &F::path, FilePath(), "where the file was").Required(),
                         Key("size", &F::size, Integer<uint64_t>(0, kMaxFileSize),
                             "its size in bytes")})),
                    "the files it holds; added to the backup index")})),
           "its archive files, one restore record each"),
       Key("copies", &B::copies, List(Integer<uint64_t>(1, UINT32_MAX)),
           "the copy precedences that hold it; the lowest is its primary copy")
           .Default(json::array({1}))},
      [](const Value& v, const B& backup) {
        // The integer kind already refuses values below 1, so this catches a backup whose jobId
        // member was left below 1 by not being read.
        if (backup.jobId <= 0) v.Fail("a backup needs \"jobId\", a job id from 1");
      });
}

// A call by its journal name; a name the sandbox's call table does not hold could never fire.
std::string ReadCallName(const Value& v, bool) {
  // The name is kept as written; only its presence in the call table is checked, through FindCall.
  std::string name = v.String();
  if (!sandbox::FindCall(name)) v.Fail(sandbox::UnknownCallMessage(name));
  return name;
}

Kind<std::string> CallName() {
  // The schema enum lists every entry in sandbox::kCalls, so an editor offers the same names the
  // read check accepts.
  json names = json::array();
  for (const sandbox::CallInfo& call : sandbox::kCalls) names.push_back(std::string(call.name));
  return {MakeShape("platform call name (the schema lists them)",
                    {{"type", "string"}, {"enum", names}}),
          [](const Value& v, std::string& out) { out = ReadCallName(v, false); },
          [](const std::string& s) { return json(s); }};
}

Kind<sandbox::FaultRule> Fault() {
  using F = sandbox::FaultRule;
  using E = sandbox::Failure;
  // code and message both write into the one Failure member, error, through a member of that
  // member. The message defaults to "injected failure" when none is given.
  return Object<F>(
      {
          Key("call", &F::call, CallName(), "the platform call, as the report's calls name it")
              .Required(),
          Key("nth", &F::nth, Integer<uint32_t>(),
              "the nth call fails, counted from 1; 0 = every call"),
          Key("times", &F::times, Integer<uint32_t>(), "at most this many times; 0 = no limit"),
          Key("code", &F::error, &E::code, Integer<uint32_t>(1, UINT32_MAX), "the error code"),
          Key("message", &F::error, &E::message, Text(), "the error text")
              .Default("injected failure"),
      },
      [](const Value& v, const F& fault) {
        // Catches a fault whose call member is still empty; CallName would refuse "" itself if it
        // were read, since the call table holds names.
        if (fault.call.empty()) v.Fail("a fault needs \"call\", a platform call name");
      });
}

Kind<sandbox::SnapshotsSpec> Snapshots() {
  using S = sandbox::SnapshotsSpec;
  // failMount is keyed by archive file id and failRevert by client name.
  return Object<S>({
      Key("mountSN", &S::mountSN, Text(), "what the restore-start object's getMountSN returns"),
      Key("load", &S::load, Fail(), "loading the snapshot manager fails"),
      Key("failMount", &S::failMount, Set(Integer<uint64_t>()),
          "archive file ids whose MountSnap fails"),
      Key("failRevert", &S::failRevert, Set(Text()), "client names whose RevertSnaps fails"),
      // A revert that takes minutes would only make the job look hung.
      Key("revertMillis", &S::revertMillis, Integer<int64_t>(0, 60000),
          "milliseconds one RevertSnaps call takes"),
  });
}

Kind<sandbox::Scenario> ScenarioKind() {
  using S = sandbox::Scenario;
  using C = sandbox::CopySpec;
  using N = sandbox::NodesSpec;
  // $schema is read as a string only to require that it is one; the value is dropped, and kNone
  // gives it no default. Default supplies one TAPE record for clientName "coordhost" when records
  // is absent.
  return Object<S>({
      Custom<S>("$schema", MakeShape("string", {{"type", "string"}}), kNone,
                "the JSON Schema this file follows, for editors; ignored",
                [](const Value& v, S&) { v.String(); }),
      Key("name", &S::name, Text(), "free text, shown on the console and in the report"),
      Key("job", &S::job, Job(), "the framework's restore client configuration and job state"),
      Key("framework", &S::framework, Framework(), "the framework's own steps"),
      Key("task", &S::task, Task(), "the restore task (option store)"),
      Key("platform", &S::platform, Platform(), "the coordinator's machine and its settings"),
      Key("clients", &S::clients, Optional(List(Client())),
          "client lookup; null = the physical machine alone; a name not listed does not look "
          "up. Every destination client is listed, with its host name: it gets a copy of the "
          "map file"),
      Key("hana", &S::hana, Hana(), "the HANA agent and instance records"),
      Key("index", &S::index, Index(), "the backup index behind the browse client"),
      Key("archives", &S::archives, Archives(), "the archive manager"),
      Key("records", &S::records, List(Record()),
          "the restore records getRestoreParameters returns")
          .Default(json::parse(R"([
            {"afileId": 1, "vantorId": 2, "type": "TAPE", "clientName": "coordhost"}])")),
      Key("backups", &S::backups, List(Backup()),
          "the backup history the framework restores from: the backup and copy that the task's "
          "snap job, to-time and copy precedence name give the restore records, and the archive "
          "manager answers from it; empty = one implicit backup of records, index and "
          "archives. Not together with records or archives"),
      Key("snapshots", &S::snapshots, Snapshots(), "the snapshot manager"),
      Key("faults", &S::faults, List(Fault()),
          "platform calls made to fail by name, beside the services' own failure keys"),
      Key("copy", &S::copy,
          Object<C>({Key("failConnect", &C::failConnect, Set(Text()),
                         "network host names the copy cannot connect to"),
                     Key("failCopy", &C::failCopy, Set(Text()),
                         "network host names a file copy to fails")}),
          "the file copy service"),
      Key("nodes", &S::nodes,
          Object<N>({Key("failTasks", &N::failTasks, Set(Text()),
                         "clients whose restore tasks end failed (status 6)")}),
          "the simulated node controllers"),
  });
}

const Kind<sandbox::Scenario>& TheScenario() {
  // Built on first call. The local static's initialisation runs once, even with concurrent
  // callers, and the reader and the schema both come from this one Kind, so they describe the same
  // keys.
  static const Kind<sandbox::Scenario> kind = ScenarioKind();
  return kind;
}

}  // namespace

void ReadScenario(const Value& root, sandbox::Scenario& scenario) {
  // Fills the caller's scenario in place through the shared Kind's read.
  TheScenario().read(root, scenario);
}

// Returns a reference into the static Kind, which stays valid until the program ends.
const Shape& ScenarioShape() { return *TheScenario().shape; }

}  // namespace host::reader
