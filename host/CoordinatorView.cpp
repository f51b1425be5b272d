#include "host/CoordinatorView.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "coordinator/HANARestoreCoordinator.h"
#include "host/BackupIntent.h"
#include "sandbox/Scenario.h"

namespace host {
namespace {
// The class name an object's dynamic type spells, as the source writes it.
std::string DynamicTypeName(const DistributedVELA::ICoordinator& object) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : "";
}
}  // namespace

// The class's type information stays inside the plug-in, so the sanitizer's dynamic type check,
// which needs it, is left out here; the name check below stands in for it.
__attribute__((no_sanitize("vptr"))) CoordinatorState ReadCoordinatorState(
    DistributedVELA::ICoordinator& coordinator) {
  CoordinatorState state;
  // The plug-in exports nothing but its factories, so the class is recognised by its name and
  // read through the layout its header gives; nothing of the coordinator is linked here. This
  // is the host's one read of the coordinator's members.
  if (DynamicTypeName(coordinator) != "HANAVELA::HANARestoreCoordinator") return state;
  const auto* hana =
      static_cast<const HANAVELA::HANARestoreCoordinator*>(dynamic_cast<const void*>(&coordinator));
  state.known = true;
  state.srcInstanceId = hana->m_srcInstanceId;
  state.destInstanceId = hana->m_destInstanceId;
  // Read member by member, not through the class's inline accessor, whose body the sanitizer
  // would check against that missing type information.
  state.kindInputs.snapRevert = hana->m_isSnapRevert;
  state.kindInputs.snapshotRecords = hana->m_isRestoreFromSnap;
  state.kindInputs.options = hana->m_kindOptions;
  state.destNodes = hana->m_destNodes;
  for (const App::HANAMountPointMap& pair : hana->m_mountPointsMap) {
    MountPoint point;
    point.srcMountPath = pair.getString(App::HANAMountPointMap::kSrcMountPath);
    point.destMountPath = pair.getString(App::HANAMountPointMap::kDestMountPath);
    point.srcClientName = pair.getString(App::HANAMountPointMap::kSrcClientName);
    point.destClientName = pair.getString(App::HANAMountPointMap::kDestClientName);
    for (int64_t id : pair.getIntList(App::HANAMountPointMap::kAfileIds))
      point.afileIds.push_back(static_cast<uint64_t>(id));
    state.mountPoints.push_back(std::move(point));
  }
  return state;
}

HANAVELA::RestoreKind KindOf(const CoordinatorState& state, bool snapshotRecords) {
  HANAVELA::RestoreKindInputs in = state.kindInputs;
  in.snapshotRecords = in.snapshotRecords || snapshotRecords;
  return HANAVELA::RestoreKind::Of(in);
}

bool AnySnapshotRecord(const std::vector<sandbox::RecordSpec>& records) {
  for (const sandbox::RecordSpec& record : records)
    if (HANAVELA::IsSnapshotRecordType(record.type)) return true;
  return false;
}

HANAVELA::RestoreKindInputs TaskKindInputs(const sandbox::Scenario& scenario) {
  HANAVELA::RestoreKindInputs in;
  in.snapRevert = scenario.task.snapRevert != 0;
  // The task serves each option from the scenario member its row names.
  for (const HANAVELA::RestoreKindOption& option : HANAVELA::kRestoreKindOptions) {
    const sandbox::OptionName* row = sandbox::FindOption(option.id);
    if (option.text && row && row->text) in.options.*option.text = scenario.task.*row->text;
    if (option.number && row && row->number) in.options.*option.number = scenario.task.*row->number;
  }
  return in;
}

HANAVELA::RestoreKind KindAsked(const sandbox::Scenario& scenario) {
  HANAVELA::RestoreKindInputs in = TaskKindInputs(scenario);
  // With a history, the records are those of the backup the task asks for.
  in.snapshotRecords = AnySnapshotRecord(IntendedRecords(scenario, IntendedBackup(scenario)));
  return HANAVELA::RestoreKind::Of(in);
}

}  // namespace host
