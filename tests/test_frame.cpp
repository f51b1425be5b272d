// The plug-in's factories, the coordinator's life cycle and its restore client configuration.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <optional>

#include "platform/PluginEntry.h"
#include "support/CoordinatorSeam.h"
#include "support/TestSupport.h"

using testing::ElementsAre;
using testsupport::SandboxTest;

namespace {

// Loads the built plug-in with RTLD_NOW, so an unresolved symbol fails at dlopen rather than at a
// first call, and with RTLD_LOCAL, so its symbols stay out of the global namespace; the destructor
// closes it, so each fixture opens and closes its own copy.
class PluginLibrary {
 public:
  PluginLibrary() : m_handle(dlopen(HANA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~PluginLibrary() {
    if (m_handle) dlclose(m_handle);
  }
  void* handle() const { return m_handle; }
  // dlsym's result is cast to the factory type; the pointer is null when the name is not exported,
  // which SetUp checks.
  template <typename F>
  F Symbol(const char* name) const {
    return reinterpret_cast<F>(dlsym(m_handle, name));
  }

 private:
  void* m_handle;
};

// A fatal assertion in SetUp skips the test body, so no test calls a null factory or uses a
// library that failed to open.
class PluginTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    ASSERT_NE(m_library.handle(), nullptr) << dlerror();
    m_createCoordinator =
        m_library.Symbol<CreateICoordinatorInstanceV1Fn>(CREATE_ICOORDINATOR_INSTANCE_V1);
    m_createController =
        m_library.Symbol<CreateIControllerInstanceV1Fn>(CREATE_ICONTROLLER_INSTANCE_V1);
    ASSERT_NE(m_createCoordinator, nullptr);
    ASSERT_NE(m_createController, nullptr);
  }
  // The factory pointers point into this library and are only valid while it stays open, which it
  // does for the fixture's whole life.
  PluginLibrary m_library;
  CreateICoordinatorInstanceV1Fn m_createCoordinator = nullptr;
  CreateIControllerInstanceV1Fn m_createController = nullptr;
};

// The kind byte of the configuration a coordinator installs tells the HANA coordinator (2)
// from the framework's own (1).
int ConfigKind(DistributedVELA::ICoordinator& coordinator,
               DistributedVELA::CClientConfigPtr& config) {
  // EXPECT rather than ASSERT, so the helper can still return a value; a config that is null or of
  // another class gives -1.
  EXPECT_FALSE(coordinator.getClientConfigObject(config).IsError());
  auto restoreConfig = boost::dynamic_pointer_cast<TARNDC_FileSystem::CRestoreClientConfig>(config);
  return restoreConfig ? restoreConfig->m_kind : -1;
}

TEST_F(PluginTest, CoordinatorFactoryMakesOneObjectPerKnownRole) {
  DistributedVELA::ICoordinator* restore = m_createCoordinator("restore", nullptr);
  ASSERT_NE(restore, nullptr);
  // After the call the count is 3: this pointer plus two owners inside the coordinator
  // (ClientConfigIsInstalledOnceAndShared shows m_clientConfig and m_restoreClientConfig share one
  // object); deleting the coordinator leaves 1.
  DistributedVELA::CClientConfigPtr config;
  EXPECT_EQ(ConfigKind(*restore, config), 2);
  // Destroying through the interface releases the coordinator's members with it.
  EXPECT_EQ(config.use_count(), 3);
  delete restore;
  EXPECT_EQ(config.use_count(), 1);

  // Each factory call builds a new object, so two calls with the same role give two distinct
  // pointers, each deleted on its own.
  DistributedVELA::ICoordinator* another = m_createCoordinator("restore", nullptr);
  DistributedVELA::ICoordinator* again = m_createCoordinator("restore", nullptr);
  EXPECT_NE(another, again);
  delete another;
  delete again;

  // The cleanup role yields a CRestore with m_cleanup set; its config has kind 1, and
  // loadNodeConfiguration goes to the framework, so the recorded calls are exactly the two
  // framework ones.
  DistributedVELA::ICoordinator* cleanup = m_createCoordinator("cleanup", nullptr);
  ASSERT_NE(cleanup, nullptr);
  auto* base = dynamic_cast<TARNDC_FileSystem::CRestore*>(cleanup);
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->m_cleanup);
  DistributedVELA::CClientConfigPtr cleanupConfig;
  EXPECT_EQ(ConfigKind(*cleanup, cleanupConfig), 1);
  // None of the HANA operations run: planning is the framework's own and contacts no agent.
  EXPECT_FALSE(cleanup->loadNodeConfiguration().IsError());
  EXPECT_THAT(CallNames(),
              ElementsAre("framework.getClientConfigObject", "framework.loadNodeConfiguration"));
  delete cleanup;
}

// Roles match exactly: other case, surrounding spaces, extra characters, the empty string, the
// other factory's role and a null pointer all give null.
TEST_F(PluginTest, UnknownRolesGiveNull) {
  for (const char* role : {"Restore", "RESTORE", "Cleanup", "restore ", " restore", "restorex",
                           "cleanup2", "", "controller"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(m_createCoordinator(role, nullptr), nullptr);
  }
  EXPECT_EQ(m_createCoordinator(nullptr, nullptr), nullptr);
}

// The coordinator factory accepts "cleanup", but the controller factory gives null for it; only
// "restore" yields a CFSRestoreController.
TEST_F(PluginTest, ControllerFactoryServesRestoreOnly) {
  DistributedVELA::IController* controller = m_createController("restore", nullptr);
  ASSERT_NE(controller, nullptr);
  EXPECT_NE(dynamic_cast<TARNDC_FileSystem::CFSRestoreController*>(controller), nullptr);
  delete controller;
  for (const char* role : {"cleanup", "Restore", "restore!", ""}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(m_createController(role, nullptr), nullptr);
  }
}

// Lists the plug-in's dynamic symbols with nm; any line naming HANAVELA or HANARestore fails the
// test, and only the code symbols ('T') are compared against the two factories.
TEST(PluginExports, OnlyTheTwoFactoriesAreExported) {
  std::string command = std::string("nm -D --defined-only ") + HANA_PLUGIN_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> functions;
  char line[4096];
  // Parsing relies on fixed columns: a 16-digit address, a space, the type letter at index 17 and
  // the name from index 19. For "0000000000001234 T createIControllerInstanceV1\n", the name runs
  // from index 19 to just before the newline, so its length is size - 20.
  while (fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    if (text.find("HANAVELA") != std::string::npos || text.find("HANARestore") != std::string::npos)
      ADD_FAILURE() << "coordinator symbol exported: " << text;
    // "address T name": keep the code symbols.
    if (text.size() > 19 && text[17] == 'T') functions.push_back(text.substr(19, text.size() - 20));
  }
  // pclose gives nm's exit status, so 0 shows that nm ran and read the library.
  EXPECT_EQ(pclose(pipe), 0);
  // Sorting makes the comparison independent of the order nm prints in.
  std::sort(functions.begin(), functions.end());
  EXPECT_THAT(functions,
              ElementsAre("createIControllerInstanceV1", "createICoordinatorInstanceV1"));
}

class FrameTest : public SandboxTest {};

// A failed framework initialize is passed through unchanged (code, message and only the
// framework's one location), and the job status becomes 2 with a single log line at level 1.
TEST_F(FrameTest, FailedFrameworkInitializeFailsTheJob) {
  scenario().framework.initialize = sandbox::Failure{1627, "framework down"};
  HANAVELA::HANARestoreCoordinator coordinator;
  // The second job status is preset to 7 so the test can show the failure path leaves it alone.
  testsupport::CoordinatorSeam::SecondJobStatus(coordinator, 7);
  DistributedVELA::CClientConfigPtr config;
  CProgramArgumentsPtr arguments;
  CZuError result =
      coordinator.initialize(config, arguments, TARNJobClientPtr(), TARNJobCtrlClientPtr());
  EXPECT_EQ(result.GetCode(), 1627u);
  EXPECT_EQ(result.GetMessage(), "framework down");
  EXPECT_EQ(result.GetLocations().size(), 1u);  // the framework's own, nothing pushed
  EXPECT_EQ(coordinator.m_jobStatus, 2);
  EXPECT_EQ(coordinator.m_secondJobStatus, 7);
  EXPECT_THAT(LogTexts(), ElementsAre("Failed to complete the restore. Failing the job ..."));
  EXPECT_TRUE(Logged("Failed to complete the restore. Failing the job ...", 1));
}

TEST_F(FrameTest, SuccessfulInitializeLogsNothing) {
  HANAVELA::HANARestoreCoordinator coordinator;
  DistributedVELA::CClientConfigPtr config;
  CProgramArgumentsPtr arguments;
  EXPECT_FALSE(coordinator.initialize(config, arguments, TARNJobClientPtr(), TARNJobCtrlClientPtr())
                   .IsError());
  EXPECT_NE(coordinator.m_jobStatus, 2);
  EXPECT_TRUE(LogTexts().empty());
}

// The first call creates a config with the scenario's job id and kind 2, hands it out and keeps it
// in both members; a second call hands out nothing and leaves the installed object in place.
TEST_F(FrameTest, ClientConfigIsInstalledOnceAndShared) {
  HANAVELA::HANARestoreCoordinator coordinator;
  DistributedVELA::CClientConfigPtr config;
  ASSERT_FALSE(coordinator.getClientConfigObject(config).IsError());
  ASSERT_TRUE(coordinator.m_clientConfig);
  EXPECT_EQ(config.get(), coordinator.m_clientConfig.get());
  EXPECT_EQ(coordinator.m_restoreClientConfig.get(), coordinator.m_clientConfig.get());
  EXPECT_EQ(coordinator.m_clientConfig->m_jobId, static_cast<uint64_t>(scenario().job.id));
  EXPECT_EQ(coordinator.m_clientConfig->m_kind, 2);

  DistributedVELA::CClientConfigPtr second;
  auto* installed = coordinator.m_clientConfig.get();
  EXPECT_FALSE(coordinator.getClientConfigObject(second).IsError());
  EXPECT_FALSE(second);
  EXPECT_EQ(coordinator.m_clientConfig.get(), installed);
}

// When the framework already holds a client config, initialize stores it in m_restoreClientConfig,
// and getClientConfigObject then installs nothing: the out pointer stays null and m_clientConfig
// stays empty.
TEST_F(FrameTest, ConfigHeldByTheFrameworkIsKept) {
  scenario().framework.holdsClientConfig = true;
  HANAVELA::HANARestoreCoordinator coordinator;
  DistributedVELA::CClientConfigPtr config;
  CProgramArgumentsPtr arguments;
  ASSERT_FALSE(coordinator.initialize(config, arguments, TARNJobClientPtr(), TARNJobCtrlClientPtr())
                   .IsError());
  auto* held = coordinator.m_restoreClientConfig.get();
  ASSERT_NE(held, nullptr);
  DistributedVELA::CClientConfigPtr passed;
  EXPECT_FALSE(coordinator.getClientConfigObject(passed).IsError());
  EXPECT_FALSE(passed);
  EXPECT_FALSE(coordinator.m_clientConfig);
  EXPECT_EQ(coordinator.m_restoreClientConfig.get(), held);
}

struct StreamCase {
  const char* name;
  int64_t requested;
  bool perNodeMode;
  // nullopt leaves the platform setting absent; a value is written under
  // FileSystemAgent.nDefaultStreamsPerNode.
  std::optional<int64_t> perNodeSetting;
  uint64_t appTypeId;
  bool scaleOut;
  uint32_t code;
  const char* message;
  int streamCount;
  unsigned int streamsPerNode;
  std::vector<std::string> log;
  std::vector<std::string> calls;
};

class StreamCountTest : public SandboxTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamCountTest, FollowsRequestSettingOrSingleHostRule) {
  const StreamCase& c = GetParam();
  scenario().job.streamsPerNodeMode = c.perNodeMode;
  scenario().job.appTypeId = c.appTypeId;
  scenario().task.sourceInstanceId = 11;
  scenario().hana.instances[11].scaleOut = c.scaleOut;
  scenario().platform.settings.clear();
  if (c.perNodeSetting)
    scenario().platform.settings["FileSystemAgent"]["nDefaultStreamsPerNode"] = *c.perNodeSetting;

  HANAVELA::HANARestoreClientConfig config;
  TMMsg::RestoreOption options;
  options
      .mutableRecord(TMMsg::RestoreOption::kStreams, TMMsg::RestoreOption::kModule,
                     TMMsg::RestoreOption::kStreamsType)
      .setInt(TMMsg::RestoreOption::kRequestedStreams, c.requested);
  // Sentinels: a case expecting 99 in streamsPerNode shows the method never wrote it, and 12345
  // would show the same for streamCount.
  int streamCount = 12345;
  unsigned int streamsPerNode = 99;
  CZuError result = config.getNumberOfRestoreStreams(&options, streamCount, streamsPerNode);

  EXPECT_EQ(result.GetCode(), c.code);
  EXPECT_EQ(result.GetMessage(), c.message);
  EXPECT_EQ(streamCount, c.streamCount);
  EXPECT_EQ(streamsPerNode, c.streamsPerNode);
  EXPECT_EQ(LogTexts(), c.log);
  EXPECT_EQ(CallNames(), c.calls);
}

const char kDefaultLog[] =
    "Number of streams not set for multi streamed non scale-out SAP HANA restore. Using default "
    "value of 1.";

// A positive request is used as it is, with no platform call, even in per-node mode. 0x100000003
// gives 3, since only its low 32 bits reach the int. In per-node mode a setting of 8 gives 8
// streams per node and a count of 0, while a missing or zero setting leaves 99. A request of 0 for
// a single-host HANA (app type 135) gives 1 with a log line; for a scale-out HANA it fails with
// 1627. Another application fails with -2 already written to streamCount.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamCountTest,
    testing::Values(
        StreamCase{"Requested4", 4, true, 8, 135, false, 0, "", 4, 99, {}, {}},
        StreamCase{
            "LowBitsOfAWideRequest", 0x100000003LL, false, 8, 135, false, 0, "", 3, 99, {}, {}},
        StreamCase{
            "PerNodeSetting8", 0, true, 8, 135, false, 0, "", 0, 8, {}, {"platform.getNumber"}},
        StreamCase{"PerNodeSettingMissing",
                   0,
                   true,
                   std::nullopt,
                   135,
                   false,
                   0,
                   "",
                   0,
                   99,
                   {},
                   {"platform.getNumber"}},
        StreamCase{
            "PerNodeSettingZero", 0, true, 0, 135, false, 0, "", 0, 99, {}, {"platform.getNumber"}},
        StreamCase{
            "SingleHostHana",
            0,
            false,
            8,
            135,
            false,
            0,
            "",
            1,
            99,
            {kDefaultLog},
            {"task.EvTask.getAppTypeId", "task.EvTask.getInstanceId", "instance.isHanaScaleOut"}},
        StreamCase{
            "ScaleOutHana",
            0,
            false,
            8,
            135,
            true,
            1627,
            "Invalid number of streams selected for multi streamed scale-out SAP HANA restore : 0.",
            0,
            99,
            {},
            {"task.EvTask.getAppTypeId", "task.EvTask.getInstanceId", "instance.isHanaScaleOut"}},
        StreamCase{"OtherApplication",
                   -2,
                   false,
                   8,
                   7,
                   false,
                   1627,
                   "Invalid number of streams selected for multi streamed restore : -2.",
                   -2,
                   99,
                   {},
                   {"task.EvTask.getAppTypeId"}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Nothing is set in the options and the scenario's defaults are kept, so the request takes the
// single-host default path; the log line must be written at level 0.
TEST_F(FrameTest, DefaultStreamMessageIsWrittenAtLevelZero) {
  scenario().task.sourceInstanceId = 11;
  // operator[] creates instance 11 with default fields, so the scale-out lookup finds an instance.
  scenario().hana.instances[11];
  HANAVELA::HANARestoreClientConfig config;
  TMMsg::RestoreOption options;
  int streamCount = 0;
  unsigned int streamsPerNode = 0;
  ASSERT_FALSE(config.getNumberOfRestoreStreams(&options, streamCount, streamsPerNode).IsError());
  EXPECT_TRUE(Logged(kDefaultLog, 0));
}

}  // namespace
