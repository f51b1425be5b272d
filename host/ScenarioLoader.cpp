#include "host/ScenarioLoader.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "host/RecordTypes.h"
#include "sandbox/Call.h"
#include "sandbox/EditDistance.h"

namespace host {

namespace {

using nlohmann::json;

std::string PathSegment(const std::string& key) {
  bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0]));
  for (char c : key) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  return plain ? "." + key : "[" + json(key).dump() + "]";
}

std::string Describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return value.dump();
    case json::value_t::number_float:
      return "the number " + value.dump();
    case json::value_t::string: {
      std::string text = value.get<std::string>();
      if (text.size() > 40) text = text.substr(0, 37) + "...";
      return "the string " + json(text).dump();
    }
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    default:
      return "a value of another kind";
  }
}

using sandbox::EditDistance;

// One value of the scenario with its place, for precise messages.
class Value {
 public:
  using Fields = std::vector<std::pair<const char*, std::function<void(const Value&)>>>;

  // The document itself, named `root` in messages.
  Value(const json& value, std::string root, const std::string& source)
      : m_value(value), m_root(std::move(root)), m_source(source) {}
  // A member or an element of `parent`, which outlives it. The path is made only for a message:
  // most values never need one.
  Value(const json& value, const Value& parent, const std::string& key)
      : m_value(value), m_parent(&parent), m_key(&key), m_source(parent.m_source) {}
  Value(const json& value, const Value& parent, size_t index)
      : m_value(value), m_parent(&parent), m_index(index), m_source(parent.m_source) {}

  std::string Path() const {
    if (m_parent == nullptr) return m_root;
    return m_parent->Path() + (m_key ? PathSegment(*m_key) : "[" + std::to_string(m_index) + "]");
  }

  bool IsNull() const { return m_value.is_null(); }
  const json& Raw() const { return m_value; }

  [[noreturn]] void Fail(const std::string& message) const {
    throw ScenarioError(m_source + ": " + Path() + ": " + message);
  }
  [[noreturn]] void Expected(const std::string& what) const {
    Fail("expected " + what + ", found " + Describe(m_value));
  }

  std::string String() const {
    if (!m_value.is_string()) Expected("a string");
    return m_value.get<std::string>();
  }

  bool Bool() const {
    if (!m_value.is_boolean()) Expected("true or false");
    return m_value.get<bool>();
  }

  int64_t Int(int64_t min = std::numeric_limits<int64_t>::min(),
              int64_t max = std::numeric_limits<int64_t>::max()) const {
    const std::string range =
        min == std::numeric_limits<int64_t>::min() && max == std::numeric_limits<int64_t>::max()
            ? std::string("a 64-bit integer")
            : "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (m_value.is_number_unsigned()) {
      const uint64_t number = m_value.get<uint64_t>();
      if (number > static_cast<uint64_t>(max) || (min > 0 && number < static_cast<uint64_t>(min)))
        Expected(range);
      return static_cast<int64_t>(number);
    }
    if (!m_value.is_number_integer()) Expected(range);
    int64_t number = m_value.get<int64_t>();
    if (number < min || number > max) Expected(range);
    return number;
  }

  uint64_t UInt(uint64_t max = std::numeric_limits<uint64_t>::max()) const {
    const std::string range = max == std::numeric_limits<uint64_t>::max()
                                  ? std::string("a 64-bit integer from 0")
                                  : "an integer from 0 to " + std::to_string(max);
    if (m_value.is_number_unsigned()) {
      if (m_value.get<uint64_t>() > max) Expected(range);
      return m_value.get<uint64_t>();
    }
    if (!m_value.is_number_integer() || m_value.get<int64_t>() < 0) Expected(range);
    uint64_t number = static_cast<uint64_t>(m_value.get<int64_t>());
    if (number > max) Expected(range);
    return number;
  }

  int32_t Int32() const { return static_cast<int32_t>(Int(INT32_MIN, INT32_MAX)); }
  uint32_t UInt32() const { return static_cast<uint32_t>(UInt(UINT32_MAX)); }

  // An object whose keys are the given fields; any other key is an error.
  void Object(const Fields& fields) const {
    if (!m_value.is_object()) Expected("an object");
    for (const auto& item : m_value.items()) {
      // Named copies: lambdas cannot capture structured bindings before C++20 (clang).
      const std::string& key = item.key();
      const json& member = item.value();
      auto field =
          std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return key == f.first; });
      if (field == fields.end()) UnknownKey(key, fields);
      field->second(Value(member, *this, key));
    }
  }

  // An object used as a map: each key and value.
  void Entries(const std::function<void(const std::string&, const Value&)>& each) const {
    if (!m_value.is_object()) Expected("an object");
    for (const auto& [key, member] : m_value.items())
      each(key, Value(member, *this, key));
  }

  void Each(const std::function<void(const Value&)>& each) const {
    if (!m_value.is_array()) Expected("an array");
    for (size_t i = 0; i < m_value.size(); ++i)
      each(Value(m_value[i], *this, i));
  }

  std::vector<std::string> Strings() const {
    std::vector<std::string> list;
    Each([&](const Value& v) { list.push_back(v.String()); });
    return list;
  }
  std::set<std::string> StringSet() const {
    auto list = Strings();
    return std::set<std::string>(list.begin(), list.end());
  }

  // A map key that must be a decimal number.
  uint64_t KeyNumber(const std::string& key, const std::string& what) const {
    bool digits = !key.empty() && key.size() <= 20 &&
                  std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    errno = 0;
    unsigned long long number = digits ? std::strtoull(key.c_str(), nullptr, 10) : 0;
    if (!digits || errno == ERANGE)
      throw ScenarioError(m_source + ": " + Path() + ": key " + json(key).dump() + " is not " +
                          what + " (expected a decimal integer from 0 to " +
                          std::to_string(std::numeric_limits<uint64_t>::max()) + ")");
    return static_cast<uint64_t>(number);
  }

 private:
  [[noreturn]] void UnknownKey(const std::string& key, const Fields& fields) const {
    std::string known, closest;
    size_t best = 3;  // suggest only near misses
    for (const auto& field : fields) {
      known += std::string(known.empty() ? "" : ", ") + field.first;
      size_t distance = EditDistance(key, field.first);
      if (distance < best) {
        best = distance;
        closest = field.first;
      }
    }
    std::string message = "unknown key " + json(key).dump();
    if (!closest.empty()) message += " (did you mean \"" + closest + "\"?)";
    Fail(message + "; expected one of: " + known);
  }

  const json& m_value;
  const Value* m_parent = nullptr;
  const std::string* m_key = nullptr;  // a member's key; an element has its index
  size_t m_index = 0;
  std::string m_root;
  const std::string& m_source;
};

// A fail value: null, a message (code 1627), or {"code": N, "message": "text"}.
sandbox::FailValue ReadFail(const Value& v) {
  if (v.IsNull()) return std::nullopt;
  sandbox::Failure failure;
  if (v.Raw().is_string()) {
    failure.message = v.String();
    return failure;
  }
  if (!v.Raw().is_object()) v.Expected("null, a message, or {\"code\": N, \"message\": \"text\"}");
  v.Object(
      {{"code", [&](const Value& c) { failure.code = static_cast<uint32_t>(c.UInt(UINT32_MAX)); }},
       {"message", [&](const Value& m) { failure.message = m.String(); }}});
  if (failure.code == 0) v.Fail("a failure needs a code other than 0");
  return failure;
}

// Client names become folder names in the sandbox (nodes/<client>): nothing that could leave it.
std::string ClientName(const Value& v, bool mayBeEmpty = false) {
  const std::string name = v.String();
  bool plain = name != "." && name != ".." && (mayBeEmpty || !name.empty());
  for (char c : name)
    plain = plain && c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  if (!plain)
    v.Expected(std::string("a client name (") + (mayBeEmpty ? "" : "not empty, ") +
               "no \"/\", not \".\" or \"..\", no control characters)");
  return name;
}

// A list of objects; `fields` gives the fields of one element, `check` looks at it when read.
template <typename T, typename Fields>
std::vector<T> ObjectList(
    const Value& v, Fields fields,
    const std::function<void(const Value&, const T&)>& check = [](const Value&, const T&) {}) {
  std::vector<T> list;
  v.Each([&](const Value& item) {
    T element;
    item.Object(fields(element));
    check(item, element);
    list.push_back(std::move(element));
  });
  return list;
}

void ReadCounts(const Value& v, sandbox::ItemCounts& counts) {
  v.Object({{"failed", [&](const Value& x) { counts.failed = x.UInt(kMaxItemCount); }},
            {"skipped", [&](const Value& x) { counts.skipped = x.UInt(kMaxItemCount); }},
            {"success", [&](const Value& x) { counts.success = x.UInt(kMaxItemCount); }}});
}

void ReadJob(const Value& v, sandbox::JobSpec& job) {
  v.Object({
      {"id", [&](const Value& x) { job.id = x.Int(1); }},
      {"vantorId", [&](const Value& x) { job.vantorId = x.UInt32(); }},
      {"clientName", [&](const Value& x) { job.clientName = ClientName(x, true); }},
      {"setting", [&](const Value& x) { job.setting = x.Int(); }},
      {"streamsPerNodeMode", [&](const Value& x) { job.streamsPerNodeMode = x.Bool(); }},
      {"items", [&](const Value& x) { ReadCounts(x, job.items); }},
      {"reports", [&](const Value& x) { ReadCounts(x, job.reports); }},
      {"reportsFail", [&](const Value& x) { job.reportsFail = x.Bool(); }},
      {"copyId", [&](const Value& x) { job.copyId = x.UInt(); }},
      {"appTypeId", [&](const Value& x) { job.appTypeId = x.UInt(); }},
      {"instanceId",
       [&](const Value& x) {
         if (x.IsNull())
           job.instanceId.reset();
         else
           job.instanceId = x.UInt();
       }},
      {"requestedStreams", [&](const Value& x) { job.requestedStreams = x.Int(); }},
  });
}

void ReadFramework(const Value& v, sandbox::FrameworkSpec& framework) {
  v.Object({
      {"initialize", [&](const Value& x) { framework.initialize = ReadFail(x); }},
      {"holdsClientConfig", [&](const Value& x) { framework.holdsClientConfig = x.Bool(); }},
      {"startObject", [&](const Value& x) { framework.startObject = x.Bool(); }},
      {"startInitialize", [&](const Value& x) { framework.startInitialize = ReadFail(x); }},
      {"getRestoreParameters",
       [&](const Value& x) { framework.getRestoreParameters = ReadFail(x); }},
      {"holdsSnapManager", [&](const Value& x) { framework.holdsSnapManager = x.Bool(); }},
      {"completion",
       [&](const Value& x) {
         framework.completion.reset();
         framework.completionJobStatus.reset();
         if (x.Raw().is_object() && x.Raw().contains("jobStatus")) {
           x.Object(
               {{"jobStatus", [&](const Value& s) { framework.completionJobStatus = s.Int32(); }}});
           return;
         }
         if (x.Raw().is_object() || x.Raw().is_string() || x.IsNull()) {
           framework.completion = ReadFail(x);
           return;
         }
         x.Expected("null, a fail value or {\"jobStatus\": N}");
       }},
      {"tasks",
       [&](const Value& x) {
         framework.tasks.reset();
         if (x.IsNull()) return;
         framework.tasks = ObjectList<sandbox::TaskSpec>(x, [](sandbox::TaskSpec& task) {
           return Value::Fields{{"ref", [&task](const Value& y) { task.ref = y.Int32(); }},
                                {"status", [&task](const Value& y) { task.status = y.Int32(); }},
                                {"client",
                                 [&task](const Value& y) { task.client = ClientName(y, true); }}};
         });
       }},
      {"requests",
       [&](const Value& x) {
         framework.requests.reset();
         if (x.IsNull()) return;
         framework.requests.emplace();
         x.Each([&](const Value& node) { framework.requests->push_back(ClientName(node)); });
       }},
  });
}

void ReadTask(const Value& v, sandbox::TaskOptionsSpec& task) {
  static const std::set<std::string> kOptions = {"RESTOREMAPFILES_MAP_FILE_PATH",
                                                 "RESTOREMAPFILES_USE_MAP_FILE",
                                                 "RESTOREMAPFILES_RESTORE_UNMAPPED_FILES"};
  v.Object({
      {"sourceInstanceId", [&](const Value& x) { task.sourceInstanceId = x.UInt(); }},
      {"destinationInstanceId", [&](const Value& x) { task.destinationInstanceId = x.UInt(); }},
      {"copyPrecedence", [&](const Value& x) { task.copyPrecedence = x.UInt(); }},
      {"toTime", [&](const Value& x) { task.toTime = x.Int(); }},
      {"fromTime", [&](const Value& x) { task.fromTime = x.Int(); }},
      {"clientId", [&](const Value& x) { task.clientId = x.UInt(); }},
      {"appTypeId", [&](const Value& x) { task.appTypeId = x.UInt(); }},
      {"backupsetId", [&](const Value& x) { task.backupsetId = x.UInt(); }},
      {"subclientId", [&](const Value& x) { task.subclientId = x.UInt(); }},
      {"backupPrefix", [&](const Value& x) { task.backupPrefix = x.String(); }},
      {"internalBackupId", [&](const Value& x) { task.internalBackupId = x.String(); }},
      // The option the coordinator reads is 32-bit.
      {"snapRevert", [&](const Value& x) { task.snapRevert = x.Int32(); }},
      {"snapJob", [&](const Value& x) { task.snapJob = x.Int(); }},
      {"failSetOption",
       [&](const Value& x) {
         task.failSetOption.clear();
         x.Each([&](const Value& name) {
           if (!kOptions.count(name.Raw().is_string() ? name.String() : std::string()))
             name.Expected(
                 "one of \"RESTOREMAPFILES_MAP_FILE_PATH\", \"RESTOREMAPFILES_USE_MAP_FILE\", "
                 "\"RESTOREMAPFILES_RESTORE_UNMAPPED_FILES\"");
           task.failSetOption.insert(name.String());
         });
       }},
  });
}

void ReadPlatform(const Value& v, sandbox::PlatformSpec& platform) {
  v.Object({
      {"physicalMachine", [&](const Value& x) { platform.physicalMachine = ClientName(x); }},
      {"settings",
       [&](const Value& x) {
         platform.settings.clear();
         x.Entries([&](const std::string& section, const Value& keys) {
           auto& values = platform.settings[section];
           keys.Entries([&](const std::string& key, const Value& n) { values[key] = n.Int(); });
         });
       }},
      {"jobResultsDirectory",
       [&](const Value& x) {
         platform.jobResultsDirectory.reset();
         if (!x.IsNull()) platform.jobResultsDirectory = x.String();
       }},
      {"failCreateDirectory", [&](const Value& x) { platform.failCreateDirectory = x.Bool(); }},
      {"failOpen", [&](const Value& x) { platform.failOpen = x.Bool(); }},
  });
}

std::set<bool> ReadFlags(const Value& v) {
  std::set<bool> flags;
  v.Each([&](const Value& flag) {
    if (flag.Raw().is_boolean()) {
      flags.insert(flag.Bool());
      return;
    }
    std::string text = flag.Raw().is_string() ? flag.String() : std::string();
    if (text != "false" && text != "true") flag.Expected("\"false\" or \"true\"");
    flags.insert(text == "true");
  });
  return flags;
}

std::vector<sandbox::ClientSpec> ReadClients(const Value& v) {
  return ObjectList<sandbox::ClientSpec>(v, [](sandbox::ClientSpec& client) {
    return Value::Fields{
        {"name", [&client](const Value& x) { client.name = ClientName(x); }},
        {"id", [&client](const Value& x) { client.id = x.UInt(); }},
        {"hostname", [&client](const Value& x) { client.hostname = x.String(); }},
        {"shortName", [&client](const Value& x) { client.shortName = x.String(); }},
        {"resolvesWith", [&client](const Value& x) { client.resolvesWith = ReadFlags(x); }}};
  });
}

// Mount paths are written into the map file line by line; a destination's is where files go.
std::string MountPath(const Value& v, bool destination) {
  std::string path = v.String();
  if (path.find('\0') != std::string::npos) v.Expected("a mount path without NUL characters");
  if (destination && (path.empty() || path.front() != '/'))
    v.Expected("an absolute destination mount path");
  return path;
}

sandbox::TopologySpec ReadTopology(const Value& v, bool destination) {
  sandbox::TopologySpec topology;
  v.Object({{"nodes", [&](const Value& nodes) {
               topology.nodes = ObjectList<sandbox::TopologySpec::Node>(
                   nodes, [destination](sandbox::TopologySpec::Node& node) {
                     return Value::Fields{
                         {"host", [&node](const Value& x) { node.host = x.String(); }},
                         {"paths", [&node, destination](const Value& x) {
                            node.paths.clear();
                            x.Each([&](const Value& path) {
                              node.paths.push_back(MountPath(path, destination));
                            });
                          }}};
                   });
             }}});
  return topology;
}

void ReadHana(const Value& v, sandbox::HanaSpec& hana) {
  const char* kInstanceId = "an instance id";
  v.Object({
      {"instances",
       [&](const Value& x) {
         x.Entries([&](const std::string& key, const Value& i) {
           sandbox::InstanceSpec& instance = hana.instances[x.KeyNumber(key, kInstanceId)];
           i.Object({
               {"scaleOut", [&](const Value& y) { instance.scaleOut = y.Bool(); }},
               {"scaleOutUnknown", [&](const Value& y) { instance.scaleOutUnknown = y.Bool(); }},
               {"topology", [&](const Value& y) { instance.topology = ReadTopology(y, false); }},
               {"topologyText",
                [&](const Value& y) {
                  instance.topologyText.reset();
                  if (!y.IsNull()) instance.topologyText = y.String();
                }},
               {"topologyStatus", [&](const Value& y) { instance.topologyStatus = y.Int32(); }},
           });
         });
       }},
      {"live",
       [&](const Value& x) {
         x.Entries([&](const std::string& key, const Value& t) {
           hana.live[x.KeyNumber(key, kInstanceId)] = ReadTopology(t, true);
         });
       }},
      {"hosts",
       [&](const Value& x) {
         x.Entries([&](const std::string& key, const Value& hosts) {
           auto& names = hana.hosts[x.KeyNumber(key, kInstanceId)];
           hosts.Entries([&](const std::string& host, const Value& client) {
             names[host] = ClientName(client);
           });
         });
       }},
      {"snapBackupJobs",
       [&](const Value& x) {
         x.Entries([&](const std::string& id, const Value& job) {
           hana.snapBackupJobs[id] = job.Int32();
         });
       }},
      {"fail",
       [&](const Value& x) {
         x.Object({{"validate", [&](const Value& y) { hana.failValidate = ReadFail(y); }},
                   {"topology", [&](const Value& y) { hana.failTopology = ReadFail(y); }},
                   {"stop", [&](const Value& y) { hana.failStop = ReadFail(y); }},
                   {"recover", [&](const Value& y) { hana.failRecover = ReadFail(y); }}});
       }},
  });
}

// Restored files are written below the node's folder: only plain absolute paths.
std::string FilePath(const Value& v) {
  std::string path = v.String();
  bool plain = !path.empty() && path.front() == '/' && path.back() != '/';
  for (size_t start = 1; plain && start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const size_t length = end - start;
    plain = length > 0 && !(length <= 2 && path.compare(start, length, "..", length) == 0);
    start = end + 1;
  }
  if (!plain) v.Expected("an absolute file path without empty, \".\" or \"..\" components");
  return path;
}

void ReadIndex(const Value& v, sandbox::IndexSpec& index) {
  v.Object({
      {"files",
       [&](const Value& x) {
         index.files = ObjectList<sandbox::IndexFileSpec>(
             x,
             [](sandbox::IndexFileSpec& file) {
               return Value::Fields{
                   {"path", [&file](const Value& y) { file.path = FilePath(y); }},
                   {"archiveFileId", [&file](const Value& y) { file.archiveFileId = y.Int(); }},
                   {"size", [&file](const Value& y) { file.size = y.UInt(kMaxFileSize); }}};
             },
             [](const Value& f, const sandbox::IndexFileSpec& file) {
               if (file.path.empty()) f.Fail("a file needs a \"path\"");
             });
       }},
      {"entries",
       [&](const Value& x) {
         index.entries = ObjectList<sandbox::IndexEntrySpec>(x, [](sandbox::IndexEntrySpec& entry) {
           return Value::Fields{
               {"name", [&entry](const Value& y) { entry.name = y.String(); }},
               {"path", [&entry](const Value& y) { entry.path = y.String(); }},
               {"dataPath", [&entry](const Value& y) { entry.dataPath = y.String(); }},
               {"flag", [&entry](const Value& y) { entry.flag = y.Int(); }},
               {"archiveFileId", [&entry](const Value& y) {
                  entry.archiveFileId.reset();
                  if (!y.IsNull()) entry.archiveFileId = y.Int();
                }}};
         });
       }},
      {"pageSize",
       [&](const Value& x) { index.pageSize = static_cast<uint32_t>(x.UInt(UINT32_MAX)); }},
      {"fail",
       [&](const Value& x) {
         x.Object({{"initialize", [&](const Value& y) { index.failInitialize = y.StringSet(); }},
                   {"initFailed", [&](const Value& y) { index.failInitFailed = y.StringSet(); }},
                   {"notV2", [&](const Value& y) { index.failNotV2 = y.StringSet(); }},
                   {"browse", [&](const Value& y) { index.failBrowse = y.StringSet(); }}});
       }},
  });
}

void ReadArchives(const Value& v, sandbox::ArchivesSpec& archives) {
  v.Object({
      {"jobs",
       [&](const Value& x) {
         x.Entries([&](const std::string& key, const Value& j) {
           uint64_t id = x.KeyNumber(key, "a job id");
           if (id > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
             j.Fail("job id out of range");
           sandbox::ArchiveJobSpec& job = archives.jobs[static_cast<int64_t>(id)];
           j.Object({{"result", [&](const Value& y) { job.result = y.Int32(); }},
                     {"creationTimes", [&](const Value& y) {
                        job.creationTimes.clear();
                        y.Each([&](const Value& t) { job.creationTimes.push_back(t.UInt()); });
                      }}});
         });
       }},
      {"byTime",
       [&](const Value& x) {
         x.Object({{"result", [&](const Value& y) { archives.byTimeResult = y.Int32(); }},
                   {"files", [&](const Value& y) {
                      archives.byTimeFiles = ObjectList<sandbox::ArchiveFileSpec>(
                          y, [](sandbox::ArchiveFileSpec& file) {
                            auto int32 = [](int32_t& field) {
                              return [&field](const Value& z) { field = z.Int32(); };
                            };
                            return Value::Fields{
                                {"id", int32(file.id)},
                                {"name", [&file](const Value& z) { file.name = z.String(); }},
                                {"groupId", int32(file.groupId)},
                                {"copyId", int32(file.copyId)},
                                {"jobId", int32(file.jobId)},
                                {"snapData", int32(file.snapData)},
                                {"snapCopy", int32(file.snapCopy)},
                                {"originalSnapJob", int32(file.originalSnapJob)}};
                          });
                    }}});
       }},
      {"copyPrecedence",
       [&](const Value& x) {
         archives.copyPrecedence =
             ObjectList<sandbox::CopyPrecedenceSpec>(x, [](sandbox::CopyPrecedenceSpec& given) {
               return Value::Fields{
                   {"groupId", [&given](const Value& y) { given.groupId = y.Int(); }},
                   {"copyId", [&given](const Value& y) { given.copyId = y.Int(); }},
                   {"precedence", [&given](const Value& y) { given.precedence = y.UInt(); }}};
             });
       }},
  });
}

int32_t RecordType(const Value& v) {
  if (v.Raw().is_string()) {
    const std::string name = v.String();
    for (const RecordTypeName& known : kRecordTypes)
      if (name == known.name) return known.type;
  } else if (v.Raw().is_number_integer()) {
    return v.Int32();
  }
  v.Expected("\"SNAP\", \"TAPE\", \"BLOCKLEVELVOL_SNAP\" or an integer");
}

std::vector<sandbox::RecordSpec> ReadRecords(const Value& v) {
  return ObjectList<sandbox::RecordSpec>(v, [](sandbox::RecordSpec& record) {
    return Value::Fields{
        {"afileId", [&record](const Value& x) { record.afileId = x.UInt(); }},
        {"vantorId", [&record](const Value& x) { record.vantorId = x.UInt(); }},
        {"type", [&record](const Value& x) { record.type = RecordType(x); }},
        {"clientName", [&record](const Value& x) { record.clientName = ClientName(x, true); }}};
  });
}

void ReadSnapshots(const Value& v, sandbox::SnapshotsSpec& snapshots) {
  v.Object({
      {"mountSN", [&](const Value& x) { snapshots.mountSN = x.String(); }},
      {"load", [&](const Value& x) { snapshots.load = ReadFail(x); }},
      {"failMount",
       [&](const Value& x) {
         snapshots.failMount.clear();
         x.Each([&](const Value& id) { snapshots.failMount.insert(id.UInt()); });
       }},
      {"failRevert", [&](const Value& x) { snapshots.failRevert = x.StringSet(); }},
      // A revert that takes minutes would only make the job look hung.
      {"revertMillis", [&](const Value& x) { snapshots.revertMillis = x.Int(0, 60000); }},
      {"failThreadStart", [&](const Value& x) { snapshots.failThreadStart = x.StringSet(); }},
  });
}

// Faults by call name, in the sandbox's call table: {call, nth, times, code, message}.
std::vector<sandbox::FaultRule> ReadFaults(const Value& v) {
  auto check = [](const Value& item, const sandbox::FaultRule& fault) {
    if (fault.call.empty()) item.Fail("a fault needs \"call\", a platform call name");
  };
  return ObjectList<sandbox::FaultRule>(
      v,
      [](sandbox::FaultRule& fault) {
        fault.error.message = "injected failure";
        return Value::Fields{
            {"call",
             [&fault](const Value& x) {
               fault.call = x.String();
               if (!sandbox::FindCall(fault.call)) x.Fail(sandbox::UnknownCallMessage(fault.call));
             }},
            {"nth", [&fault](const Value& x) { fault.nth = x.UInt32(); }},
            {"times", [&fault](const Value& x) { fault.times = x.UInt32(); }},
            {"code",
             [&fault](const Value& x) {
               fault.error.code = static_cast<uint32_t>(x.Int(1, UINT32_MAX));
             }},
            {"message", [&fault](const Value& x) { fault.error.message = x.String(); }}};
      },
      check);
}

// No scenario needs more than a handful of levels.
constexpr size_t kMaxDepth = 32;

struct TooDeep {
  std::string path;
};

// Builds the document in one pass with the library's own DOM builder, remembering the first key
// that occurs twice in one object and refusing nesting deeper than kMaxDepth before the levels
// below are built. (The parser's callback interface would do the same but looks through the
// whole enclosing array at the end of every element: quadratic in the number of files.)
class CheckedDom {
 public:
  explicit CheckedDom(json& document) : m_dom(document, true) {}

  bool null() {
    Element();
    return m_dom.null();
  }
  bool boolean(bool v) {
    Element();
    return m_dom.boolean(v);
  }
  bool number_integer(json::number_integer_t v) {
    Element();
    return m_dom.number_integer(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Element();
    return m_dom.number_unsigned(v);
  }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    Element();
    return m_dom.number_float(v, s);
  }
  bool string(json::string_t& v) {
    Element();
    return m_dom.string(v);
  }
  bool binary(json::binary_t& v) {
    Element();
    return m_dom.binary(v);
  }
  bool start_object(std::size_t n) {
    Enter(false);
    return m_dom.start_object(n);
  }
  bool end_object() {
    m_frames.pop_back();
    return m_dom.end_object();
  }
  bool start_array(std::size_t n) {
    Enter(true);
    return m_dom.start_array(n);
  }
  bool end_array() {
    m_frames.pop_back();
    return m_dom.end_array();
  }
  bool key(json::string_t& k) {
    Frame& top = m_frames.back();
    top.key = k;
    if (!top.Insert(k) && m_duplicate.empty())
      m_duplicate = Path() + ": the key " + json(k).dump() + " occurs twice";
    return m_dom.key(k);
  }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return m_dom.parse_error(position, token, error);
  }

  const std::string& Duplicate() const { return m_duplicate; }

 private:
  struct Frame {
    bool array = false;
    size_t count = 0;         // elements so far, in an array
    std::string key;          // the last key, in an object
    std::string segment;      // how the parent names this container
    std::vector<std::string> keys;  // few keys: a look through them beats hashing
    std::set<std::string> many;
    bool Insert(const std::string& k) {
      if (many.empty() && keys.size() < 16) {
        if (std::find(keys.begin(), keys.end(), k) != keys.end()) return false;
        keys.push_back(k);
        return true;
      }
      if (many.empty()) many.insert(keys.begin(), keys.end());
      return many.insert(k).second;
    }
  };

  void Element() {
    if (!m_frames.empty() && m_frames.back().array) ++m_frames.back().count;
  }
  void Enter(bool array) {
    Frame frame;
    frame.array = array;
    if (!m_frames.empty()) {
      Frame& parent = m_frames.back();
      frame.segment = parent.array ? "[" + std::to_string(parent.count++) + "]"
                                   : PathSegment(parent.key);
    }
    if (m_frames.size() >= kMaxDepth) throw TooDeep{Path() + frame.segment};
    m_frames.push_back(std::move(frame));
  }
  std::string Path() const {
    std::string path = "$";
    for (const Frame& frame : m_frames) path += frame.segment;
    return path;
  }

  nlohmann::detail::json_sax_dom_parser<json> m_dom;
  std::vector<Frame> m_frames;
  std::string m_duplicate;
};

// "line L, column C" of a byte position (1-based, as the parser reports it).
std::string Position(const std::string& text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

sandbox::Scenario ParseScenario(const std::string& text, const std::string& source) {
  json document;
  CheckedDom duplicates(document);
  try {
    json::sax_parse(text, &duplicates, nlohmann::detail::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/true);
  } catch (const TooDeep& deep) {
    throw ScenarioError(source + ": " + deep.path + ": nested deeper than " +
                        std::to_string(kMaxDepth) + " levels");
  } catch (const json::parse_error& error) {
    std::string reason = error.what();
    size_t colon = reason.find(": ", reason.find("parse error"));
    reason = colon == std::string::npos ? reason : reason.substr(colon + 2);
    throw ScenarioError(source + ": " + Position(text, error.byte) + ": malformed JSON: " + reason);
  } catch (const json::exception& error) {
    // A number too large even for a double (out_of_range); the parser gives no position for it.
    std::string reason = error.what();
    size_t bracket = reason.find("] ");
    reason = bracket == std::string::npos ? reason : reason.substr(bracket + 2);
    throw ScenarioError(source + ": malformed JSON: " + reason);
  }
  if (!duplicates.Duplicate().empty()) throw ScenarioError(source + ": " + duplicates.Duplicate());

  sandbox::Scenario scenario;
  Value root(document, "$", source);
  if (!document.is_object()) root.Expected("a JSON object");
  root.Object({
      {"name", [&](const Value& x) { scenario.name = x.String(); }},
      {"job", [&](const Value& x) { ReadJob(x, scenario.job); }},
      {"framework", [&](const Value& x) { ReadFramework(x, scenario.framework); }},
      {"task", [&](const Value& x) { ReadTask(x, scenario.task); }},
      {"platform", [&](const Value& x) { ReadPlatform(x, scenario.platform); }},
      {"clients",
       [&](const Value& x) {
         scenario.clients.reset();
         if (!x.IsNull()) scenario.clients = ReadClients(x);
       }},
      {"hana", [&](const Value& x) { ReadHana(x, scenario.hana); }},
      {"index", [&](const Value& x) { ReadIndex(x, scenario.index); }},
      {"archives", [&](const Value& x) { ReadArchives(x, scenario.archives); }},
      {"records", [&](const Value& x) { scenario.records = ReadRecords(x); }},
      {"faults", [&](const Value& x) { scenario.faults = ReadFaults(x); }},
      {"snapshots", [&](const Value& x) { ReadSnapshots(x, scenario.snapshots); }},
      {"copy",
       [&](const Value& x) {
         x.Object(
             {{"failConnect", [&](const Value& y) { scenario.copy.failConnect = y.StringSet(); }},
              {"failCopy", [&](const Value& y) { scenario.copy.failCopy = y.StringSet(); }}});
       }},
      {"nodes",
       [&](const Value& x) {
         x.Object(
             {{"failTasks", [&](const Value& y) { scenario.nodes.failTasks = y.StringSet(); }}});
       }},
  });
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
  std::string content(static_cast<size_t>(info.st_size), '\0');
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
