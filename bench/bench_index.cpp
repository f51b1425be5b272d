// The backup index as the coordinator receives it: the topology rebuild's walk over every entry,
// the memory the response holds, and the message layer's text form of a large response.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include "bench/BenchSupport.h"
#include "platform/DataBrowse.h"
#include "platform/IdxBrowseClient.h"

namespace {

using databrowse::BrowseData;
using databrowse::BrowseResponse;
using databrowse::BrowseResponseList;

// 4 mount directories x 1,000 service directories x 249 data volumes; the index lists the
// files and, of the folders, the 4 volumes (mnt and digits): 996,004 index entries.
constexpr uint64_t kMounts = 4, kServices = 1000, kVolumes = 249;

// The response the index service gives for every entry below "/", as a bare browse client gets
// it (the coordinator's request is built by the coordinator; the service reads only its path).
void BrowseEverything(const sandbox::World& world, BrowseResponseList& responses) {
  databrowse::BrowseRequest request;
  // The index answers for the task's source instance alone: a request without it gets nothing.
  request
      .mutableRecord(databrowse::BrowseRequest::kEntity, databrowse::Entity::kModule,
                     databrowse::Entity::kType)
      .setInt(databrowse::Entity::kInstanceId,
              static_cast<int32_t>(static_cast<uint32_t>(world.scenario().task.sourceInstanceId)));
  databrowse::BrowsePath path;
  path.setString(databrowse::BrowsePath::kPath, "/**/*");
  request.mutableRecordList(databrowse::BrowseRequest::kPaths).push_back(path);
  IdxBrowseClient client;
  client.Initialize(request, nullptr, 2000, nullptr, nullptr);
  client.Browse(nullptr, responses);
}

// The floor of any walk: every entry of every response visited, its field count read and
// nothing else.
uint64_t BareIteration(const BrowseResponseList& responses) {
  uint64_t visited = 0;
  for (const CNMessageBase& response : responses.getRecordList(BrowseResponseList::kResponses)) {
    const CNMessageBase* result = response.getRecord(BrowseResponse::kBrowseResult);
    if (result == nullptr) continue;
    for (const CNMessageBase& entry : result->getRecordList(BrowseResponse::kEntries))
      visited += entry.fieldCount();
  }
  return visited;
}

uint64_t CountEntries(const BrowseResponseList& responses) {
  uint64_t entries = 0;
  for (const CNMessageBase& response : responses.getRecordList(BrowseResponseList::kResponses))
    if (const CNMessageBase* result = response.getRecord(BrowseResponse::kBrowseResult))
      entries += result->getRecordList(BrowseResponse::kEntries).size();
  return entries;
}

void BM_TopologyRebuild(benchmark::State& state) {
  bench::ScopedSandbox box(-1);
  box.scenario().index.files = bench::HanaIndexFiles(kMounts, kServices, kVolumes);
  auto coordinator = box.PlannedCoordinator();
  // The index service calls this hook the moment its response is complete: from there on, the
  // rebuild walks the response and releases it.
  bench::Clock::time_point responseComplete;
  box.world().SetHook("index.Browse", [&] { responseComplete = bench::Clock::now(); });

  double rebuild = 1e300, walkAndRelease = 1e300, bare = 1e300, release = 1e300;
  uint64_t entries = 0, heldBytes = 0, dataPaths = 0;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      {
        JobManager::SapHanaBkp topology;
        auto start = bench::Clock::now();
        coordinator->buildHanaTopologyObject(11, topology);
        auto end = bench::Clock::now();
        rebuild = std::min(rebuild, std::chrono::duration<double>(end - start).count());
        walkAndRelease =
            std::min(walkAndRelease, std::chrono::duration<double>(end - responseComplete).count());
        dataPaths = topology.getRecordList(JobManager::SapHanaBkp::kNodeList)
                        .front()
                        .getStringList(JobManager::SapHanaSnapMetadata::kDataPaths)
                        .size();
      }
      {
        const uint64_t before = bench::HeapInUse();
        auto responses = std::make_unique<BrowseResponseList>();
        BrowseEverything(box.world(), *responses);
        heldBytes = bench::HeapInUse() - before;
        auto start = bench::Clock::now();
        benchmark::DoNotOptimize(BareIteration(*responses));
        bare = std::min(bare, bench::SecondsSince(start));
        entries = CountEntries(*responses);
        start = bench::Clock::now();
        responses.reset();
        release = std::min(release, bench::SecondsSince(start));
      }
    }
    state.SetIterationTime(rebuild);
  }
  box.world().SetHook("index.Browse", nullptr);
  // A floor of nothing would make any walk look slow, an empty topology any rebuild fast.
  if (entries == 0 || dataPaths == 0)
    state.SkipWithError("the index answered with no entries or the topology found no data path");
  const double walk = std::max(walkAndRelease - release, 0.0);
  // The walk is what is left of the rebuild's tail once the release is taken off: on a busy
  // machine the two may not be told apart, and then there is no figure.
  if (walk <= 0) state.SkipWithError("the walk could not be told from the release of the response");
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["dataPaths"] = static_cast<double>(dataPaths);
  state.counters["rebuild_ms"] = rebuild * 1e3;
  state.counters["walk_ms"] = walk * 1e3;
  state.counters["bare_ms"] = bare * 1e3;
  state.counters["release_ms"] = release * 1e3;
  state.counters["walk_ratio"] = walk / bare;
  state.counters["bytes_per_entry"] = static_cast<double>(heldBytes) / static_cast<double>(entries);
}
BENCHMARK(BM_TopologyRebuild)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A response of 99,601 entries to text and back, against pugixml reading and printing the
// same text.
void BM_MessageText(benchmark::State& state) {
  bench::ScopedSandbox box(-1);
  box.scenario().index.files = bench::HanaIndexFiles(1, 400, 249);  // 99,600 files + 1 volume
  BrowseResponseList responses;
  BrowseEverything(box.world(), responses);
  std::string document;
  responses.serialize(document);

  // Each half of both sides on its own as well, to tell where a difference comes from.
  double toText = 1e300, fromText = 1e300, parse = 1e300, print = 1e300;
  const unsigned flags =
      pugi::parse_escapes | pugi::parse_ws_pcdata | pugi::parse_cdata | pugi::parse_fragment;
  struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override {
      text.append(static_cast<const char*>(data), size);
    }
  };
  bool same = true;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      auto start = bench::Clock::now();
      std::string text;
      responses.serialize(text);
      toText = std::min(toText, bench::SecondsSince(start));
      start = bench::Clock::now();
      {
        BrowseResponseList back;
        same = same && back.unserialize(text) == 0;
        fromText = std::min(fromText, bench::SecondsSince(start));
      }
      start = bench::Clock::now();
      pugi::xml_document doc;
      doc.load_buffer(document.data(), document.size(), flags, pugi::encoding_utf8);
      parse = std::min(parse, bench::SecondsSince(start));
      start = bench::Clock::now();
      StringWriter writer;
      doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
      benchmark::DoNotOptimize(writer.text.data());
      print = std::min(print, bench::SecondsSince(start));
    }
    state.SetIterationTime(toText + fromText);
  }
  if (!same) state.SkipWithError("the text did not read back");
  if (CountEntries(responses) == 0) state.SkipWithError("the index answered with no entries");
  const double measured = toText + fromText, floor = parse + print;
  state.counters["entries"] = static_cast<double>(CountEntries(responses));
  state.counters["text_MB"] = static_cast<double>(document.size()) / 1e6;
  state.counters["to_text_ms"] = toText * 1e3;
  state.counters["from_text_ms"] = fromText * 1e3;
  state.counters["pugixml_print_ms"] = print * 1e3;
  state.counters["pugixml_parse_ms"] = parse * 1e3;
  state.counters["ratio"] = measured / floor;
}
BENCHMARK(BM_MessageText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
