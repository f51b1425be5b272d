/*
 * Checks, before the database stop, that every task the framework will load can reach a node and
 * that the node can place its files. First the registered node list is reduced to unique names in
 * first-seen order. A first pass then records, for each node, the set of clients whose files it
 * would restore, keeping the order in which nodes were first seen so the reported problem is
 * stable from run to run. A second pass opens each node's mapping and tests the path of every file
 * of those clients. The first failure ends the check with a message; an empty string means no
 * problem was found.
 */
#include "host/PreStopCheck.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sandbox/NodeMapping.h"
#include "sandbox/TaskList.h"

namespace host {

namespace {

// The separator goes before every item except the first, which is detected by `text` still being
// empty: {"a","b"} gives "a, b", and an empty list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Names the task and its unregistered client, adds the first restore record that carries that
// client name if there is one, and ends with the registered nodes or "none".
std::string NeverHandedOut(const sandbox::TaskSpec& task,
                           const TARNDC_FileSystem::CRestore& framework,
                           const std::vector<std::string>& nodes) {
  std::string text = "Task [" + std::to_string(task.ref) + "] for client [" + task.client +
                     "] would never be handed out: no registered node is [" + task.client + "]";
  // Only one record is named; the break stops at the first match in record order.
  for (const RestoreRecord& record : framework.m_restoreRecords)
    if (record.clientName == task.client) {
      text += ", the client of the restore record of archive file [" +
              std::to_string(record.afileId) + "]";
      break;
    }
  return text + "; the registered nodes are " +
         (nodes.empty() ? std::string("none") : "[" + Joined(nodes) + "]");
}

std::string TaskWouldFail(const std::string& node, const std::string& why) {
  return "The restore task for node [" + node + "] would fail: " + why;
}

}  // namespace

std::string PreStopProblem(const sandbox::World& world,
                           const TARNDC_FileSystem::CRestore& framework,
                           const HANAVELA::RestoreKind& kind, const sandbox::NodeJob& job) {
  if (HANAVELA::RevertsInPlace(kind.mode) || world.scenario().framework.requests) return {};
  std::vector<std::string> nodes;
  std::set<std::string> registered;
  // `registered` drops duplicates while `nodes` keeps the first-seen order: m_nodes {n1, n2, n1}
  // gives nodes {n1, n2}.
  for (const std::string& node : framework.m_nodes)
    if (registered.insert(node).second) nodes.push_back(node);

  // Each node once, with the client whose files it would take (its own for a task of any node).
  std::map<std::string, std::set<std::string>> clientsOf;
  std::vector<std::string> order;
  // A node is appended to `order` only the first time it is seen; `clientsOf` holds a set, so a
  // repeated (node, client) pair is stored once.
  auto runs = [&](const std::string& node, const std::string& client) {
    if (clientsOf.find(node) == clientsOf.end()) order.push_back(node);
    clientsOf[node].insert(client);
  };
  for (const sandbox::TaskSpec& task : sandbox::TaskListToLoad(framework)) {
    // Only tasks in the loaded state are judged; tasks in any other status are left out of the
    // check.
    if (task.status != DistributedVELA::TASK_STATUS_LOADED) continue;
    if (task.client.empty()) {
      // Whichever node asks first takes it.
      if (nodes.empty()) return NeverHandedOut(task, framework, nodes);
      for (const std::string& node : nodes) runs(node, node);
    } else if (registered.count(task.client)) {
      runs(task.client, task.client);
    } else {
      return NeverHandedOut(task, framework, nodes);
    }
  }
  for (const std::string& node : order) {
    std::string why;
    // Open reports why it failed through `why`; an empty optional ends the check and names the
    // node with that reason.
    const std::optional<sandbox::NodeMapping> mapping =
        sandbox::NodeMapping::Open(world, job, node, why);
    if (!mapping) return TaskWouldFail(node, why);
    for (const std::string& client : clientsOf[node])
      for (const sandbox::IndexFileSpec* file : job.FilesOf(client)) {
        std::string target;
        // Only kOutside fails the check; Target writes the mapped path into `target`, which
        // Outside turns into the reason text.
        if (mapping->Target(file->path, target) == sandbox::NodeMapping::Place::kOutside)
          return TaskWouldFail(node, "the restore record of archive file [" +
                                         std::to_string(file->archiveFileId) + "] holds " +
                                         file->path + ": " + sandbox::NodeMapping::Outside(target));
      }
  }
  return {};
}

}  // namespace host
