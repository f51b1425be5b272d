// The sandbox snapshot manager and thread class. Mounts and reverts succeed unless the scenario
// names the archive file or client; what succeeded goes to the outcome.
#include "platform/SnapManager.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "sandbox/Call.h"

using sandbox::ToArg;
using sandbox::World;

namespace {

// Several revert threads call one manager at a time; it keeps no state of its own, and the
// world guards the outcome.
class SandboxSnapManager : public CSnapManagerBase {
 public:
  CZuError MountSnap(SnapMountParams* params) override {
    if (params == nullptr) {
      SANDBOX_CALL("snapshot.MountSnap", call.Error(FX_CODE_LOCATION));
      call.Fail();
      return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                     "No snapshot to mount was given");
    }
    SANDBOX_CALL("snapshot.MountSnap", call.Error(FX_CODE_LOCATION), ToArg(params->afileId),
                 params->clientName);
    if (world.scenario().snapshots.failMount.count(params->afileId)) {
      call.Fail();
      return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                     "Failed to mount the snapshot of archive file [%lu] on [%s]",
                                     params->afileId, params->clientName.c_str());
    }
    world.WithOutcome([&](sandbox::Outcome& o) {
      o.mounts.push_back(sandbox::MountRecord{params->afileId, params->clientName});
    });
    return CZuError();
  }

  CZuError RevertSnaps(std::vector<SnapMountParams>& volumes) override {
    // Before the volumes are read, so that a test can hold a revert back while they must live.
    World::Current().RunHook("snapshot.RevertSnaps");
    const std::string client = volumes.empty() ? std::string() : volumes.front().clientName;
    std::vector<uint64_t> afileIds;
    std::string ids;
    for (const SnapMountParams& volume : volumes) {
      afileIds.push_back(volume.afileId);
      ids += (ids.empty() ? "" : ",") + ToArg(volume.afileId);
    }
    SANDBOX_CALL("snapshot.RevertSnaps", call.Error(FX_CODE_LOCATION), client, ids);
    // The work, which an interrupt of the run cuts short: the client is then not reverted.
    const int64_t millis = world.scenario().snapshots.revertMillis;
    if (millis > 0 ? world.WaitForStop(std::chrono::milliseconds(millis)) : world.StopRequested()) {
      call.Fail();
      return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                     "The revert of the snapshots of client [%s] was stopped: "
                                     "the run was interrupted",
                                     client.c_str());
    }
    if (world.scenario().snapshots.failRevert.count(client)) {
      call.Fail();
      return FXErrorUtil::ErrorWin32(FX_CODE_LOCATION, ERROR_FUNCTION_FAILED,
                                     "Failed to revert the snapshots of client [%s]",
                                     client.c_str());
    }
    world.WithOutcome([&](sandbox::Outcome& o) {
      o.reverts.push_back(sandbox::RevertRecord{client, std::move(afileIds)});
    });
    return CZuError();
  }
};

}  // namespace

CSnapManagerBase::~CSnapManagerBase() = default;

CZuError CSnapManagerBase::getInstance(CSnapManagerBasePtr& manager) {
  SANDBOX_CALL("snapshot.getInstance", call.Error(FX_CODE_LOCATION));
  CZuError configured = call.Configured(world.scenario().snapshots.load, FX_CODE_LOCATION);
  if (configured.IsError()) return configured;
  manager.reset(new SandboxSnapManager());
  return CZuError();
}

struct TarnThread::State {
  // The journal's name for the thread: its number in start order within the world ("1" the
  // first), as the platform's thread class has no name of its own.
  std::string name;
  std::thread thread;
  // Shared with the thread, which may outlive this object.
  std::shared_ptr<void*> result = std::make_shared<void*>(nullptr);
};

TarnThread::TarnThread() = default;

// Waits for a thread still running, unless the scenario asks for a thread class that leaves it
// running; the world then waits for it instead.
TarnThread::~TarnThread() {
  if (m_state && m_state->thread.joinable()) {
    World& world = World::Current();
    if (world.scenario().snapshots.leaveThreadsRunning)
      world.LeaveThreadRunning(std::move(m_state->thread));
    else
      m_state->thread.join();
  }
  delete m_state;
}

int TarnThread::createThread(Entry entry, void* argument) {
  // Threads start one at a time on the coordinator's thread, so the count names each once.
  std::string name = std::to_string(World::Current().CountCalls("thread.createThread") + 1);
  SANDBOX_CALL("thread.createThread", 1, name);
  if (entry == nullptr || m_state != nullptr) {
    call.Fail();
    return 1;
  }
  State* state = new State();
  state->name = std::move(name);
  try {
    state->thread =
        std::thread([result = state->result, entry, argument] { *result = entry(argument); });
  } catch (const std::system_error& error) {
    delete state;
    call.Fail();
    return error.code().value() != 0 ? error.code().value() : 1;
  }
  m_state = state;
  return 0;
}

int TarnThread::joinThread(void** result) {
  SANDBOX_CALL("thread.joinThread", 1, m_state ? m_state->name : std::string());
  if (m_state == nullptr || !m_state->thread.joinable()) {
    call.Fail();
    return 1;
  }
  m_state->thread.join();
  if (result) *result = *m_state->result;
  return 0;
}
