// Task hand-out to the node controllers, phase completion, and completion with the database
// recovery.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "sandbox/HandOutDriver.h"
#include "sandbox/TaskList.h"
#include "support/CoordinatorSeam.h"
#include "support/TestSupport.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::CoordinatorSeam;
using testsupport::SandboxTest;

namespace {

using Tasks = std::vector<sandbox::TaskSpec>;

// Lets the test wait for threads with a bound, so that a deadlock fails the test instead of
// hanging it.
class Latch {
 public:
  // The count is how many CountDown calls it takes before Wait returns true; RunNodes sizes it to
  // the number of nodes, or to the number of threads that must finish.
  explicit Latch(size_t count) : m_count(count) {}
  // Counts down at most to zero: calls after that change nothing and notify no one, so an extra
  // count-down cannot wrap the unsigned count. Only the step that reaches zero wakes the waiters.
  void CountDown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count > 0 && --m_count == 0) m_changed.notify_all();
  }
  // True once the count is zero, false if the bound passes first. The predicate lets a count-down
  // made before the wait began still count, and it ignores spurious wake-ups.
  bool Wait(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [this] { return m_count == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_count;
};

// The bound for both waits in RunNodes; a hand-out that takes longer is treated as a deadlock and
// aborts the process.
constexpr std::chrono::seconds kBound{60};

class ExecutionTest : public SandboxTest {
 protected:
  // A coordinator whose framework holds these tasks, loaded the way the sandbox framework
  // loads them before the hand-out.
  std::unique_ptr<HANAVELA::HANARestoreCoordinator> CoordinatorWithTasks(const Tasks& tasks) {
    // The tasks go into the scenario before the coordinator exists, so LoadTaskList finds them in
    // the framework when it fills the coordinator's task list.
    scenario().framework.tasks = tasks;
    auto coordinator = MakeCoordinator();
    sandbox::LoadTaskList(*coordinator);
    return coordinator;
  }

  static DistributedVELA::CNodeInfoPtr Node(const std::string& name) {
    return DistributedVELA::CNodeInfoPtr(new DistributedVELA::CNodeInfo(name));
  }

  // Reads under the coordinator's own task-list lock, so the snapshot never mixes statuses from
  // before and after a change another thread makes under that lock. The order is the list's order,
  // which the ElementsAre checks rely on.
  static std::vector<int32_t> Statuses(HANAVELA::HANARestoreCoordinator& coordinator) {
    std::lock_guard<std::recursive_mutex> lock(coordinator.m_taskListLock);
    std::vector<int32_t> statuses;
    for (const auto& task : coordinator.m_taskList) statuses.push_back(task->m_status);
    return statuses;
  }

  // "service.op(arg,...)" of every call journaled from `from` on.
  std::vector<std::string> CallsFrom(size_t from) const {
    std::vector<std::string> calls;
    // The journal is copied once, so the loop reads one fixed list even if calls are journaled
    // meanwhile; `from` is a journal size taken before the action, so only the action's own calls
    // show.
    std::vector<sandbox::CallRecord> journal = m_world->Journal();
    for (size_t i = from; i < journal.size(); ++i) {
      // A record with service framework, op getTask and the one argument n1 gives
      // "framework.getTask(n1)"; one with no arguments gives "agent.RecoverDatabaseServer()".
      std::string text = journal[i].service + "." + journal[i].op + "(";
      for (size_t a = 0; a < journal[i].args.size(); ++a)
        text += (a ? "," : "") + journal[i].args[a];
      calls.push_back(text + ")");
    }
    return calls;
  }

  // "level text" of every record written.
  std::vector<std::string> Log() const {
    // Each line is the record's level, a space and its text, e.g. "1 task ref 3 status 1". The
    // cases compare against this exact form, including a trailing newline wherever the coordinator
    // writes one.
    std::vector<std::string> lines;
    for (const CLogRecord& record : LogRecords())
      lines.push_back(std::to_string(record.level) + " " + record.text);
    return lines;
  }

  // Keeps the part of each location string before its first ':'. A string without a colon is kept
  // whole, since find gives npos and substr then takes the rest. The cases expect the units in the
  // error's own order, e.g. {"Framework", "execution"}.
  static std::vector<std::string> Units(const CZuError& error) {
    std::vector<std::string> units;
    for (const FXCodeLocation& where : error.GetLocations()) {
      std::string text = CZuError::LocationString(where);
      units.push_back(text.substr(0, text.find(':')));
    }
    return units;
  }

  // What one node controller saw: the tasks answered without an error, its last answer (the
  // refusal that stopped it), and how many answers it got in all.
  struct NodeRun {
    std::vector<DistributedVELA::TaskInfoPtr> handed;
    CZuError last;
    size_t answers = 0;
  };

  // The hand-out to node controllers "node0", "node1", ..., with `alongside` on one more thread
  // once every node is released. Each asks for tasks until its first error, each task handed out
  // reported completed when `complete` is set. A deadlock aborts the test.
  std::vector<NodeRun> RunNodes(HANAVELA::HANARestoreCoordinator& coordinator, int nodes,
                                bool complete, const std::function<void()>& alongside = {}) {
    std::vector<NodeRun> runs(static_cast<size_t>(nodes));
    std::vector<std::string> names;
    for (size_t n = 0; n < runs.size(); ++n) names.push_back("node" + std::to_string(n));
    // Counted down once per node as it starts. The alongside thread waits on it, so its work
    // overlaps nodes that are already asking.
    Latch released(runs.size());
    sandbox::HandOutHooks hooks;
    hooks.started = [&](size_t) {
      released.CountDown();
      return true;
    };
    // Called for every answer node n gets. Only an answer without an error adds a task to handed,
    // so answers ends one above handed.size() when a node stops at its single refusal.
    hooks.answered = [&](size_t n, const CZuError& answer,
                         const DistributedVELA::TaskInfoPtr& task) {
      runs[n].last = answer;
      ++runs[n].answers;
      if (!answer.IsError()) runs[n].handed.push_back(task);
    };
    // The status each handed-out task is reported with: completed when `complete` is set,
    // otherwise no status is reported.
    hooks.run = [complete](size_t, const DistributedVELA::TaskInfoPtr&) {
      return complete ? std::optional<int32_t>(DistributedVELA::TASK_STATUS_COMPLETED)
                      : std::nullopt;
    };
    // One count for the hand-out thread and one more when `alongside` runs, so the wait below
    // covers both.
    Latch finished(alongside ? 2 : 1);
    std::vector<std::thread> threads;
    // The hand-out runs off the test thread, so the test thread can wait with a bound instead of
    // blocking on it.
    threads.emplace_back([&] {
      sandbox::RunHandOut(coordinator, names, hooks);
      finished.CountDown();
    });
    if (alongside) {
      threads.emplace_back([&] {
        // The result is not checked: if the nodes do not all start within the bound, alongside
        // still runs and the finished wait decides.
        released.Wait(kBound);
        alongside();
        finished.CountDown();
      });
    }
    // Aborting ends the process at once. Joining, or destroying a joinable thread still stuck in
    // the hand-out, would block or terminate instead, without this message.
    if (!finished.Wait(kBound)) {
      std::fprintf(stderr, "threads did not finish: deadlock around the task-list lock\n");
      std::abort();
    }
    // Both latches have reached zero here, so the joins only wait for the threads to return.
    for (auto& thread : threads) thread.join();
    return runs;
  }
};

// ---------------------------------------------------------------------------------------------
// Hand-out

constexpr int32_t kUnchanged = -1;  // `task` is still what the caller passed
// Task refs in the cases start at 1, so neither sentinel can be mistaken for a ref that was handed
// out.
constexpr int32_t kEmptied = 0;     // `task` was made empty

// Every member has the default of the plain case: success, the caller's task untouched, no log, no
// calls, and the restore phase before and after. Each setter changes one part and returns the case
// for chaining, so a case lists only what differs.
struct HandOutCase {
  const char* name = "";
  Tasks tasks;
  const char* node = "";
  DistributedVELA::RestorePhase phase = DistributedVELA::RESTORE_PHASE_RESTORE;  // before the call
  // AskAndCheck arms this once, after the coordinator is built, so the failure lands on the call
  // made during getTask.
  const char* failingCall = nullptr;  // injected failure, or null
  uint32_t code = 0;
  const char* message = "";
  std::vector<std::string> units;  // code locations of the error
  int32_t task = kUnchanged;       // ref handed out, kUnchanged or kEmptied
  std::vector<std::string> log;
  std::vector<std::string> calls;
  DistributedVELA::RestorePhase phaseAfter = DistributedVELA::RESTORE_PHASE_RESTORE;

  HandOutCase& InPhase(DistributedVELA::RestorePhase before) {
    phase = before;
    return *this;
  }
  HandOutCase& Failing(const char* call) {
    failingCall = call;
    return *this;
  }
  HandOutCase& Fails(uint32_t errorCode, const char* errorMessage, std::vector<std::string> where) {
    code = errorCode;
    message = errorMessage;
    units = std::move(where);
    return *this;
  }
  HandOutCase& Hands(int32_t ref) {
    task = ref;
    return *this;
  }
  HandOutCase& Logs(std::vector<std::string> lines) {
    log = std::move(lines);
    return *this;
  }
  HandOutCase& Calls(std::vector<std::string> made) {
    calls = std::move(made);
    return *this;
  }
  HandOutCase& Ends(DistributedVELA::RestorePhase after) {
    phaseAfter = after;
    return *this;
  }
};
// `node` asks once with the framework's task list `tasks`, in the restore phase; by default the
// answer is success and leaves the caller's task as it was.
HandOutCase Ask(const char* name, const char* node, Tasks tasks) {
  // With no setter called, the case expects code 0, an empty message, no log lines and no calls.
  HandOutCase c;
  c.name = name;
  c.node = node;
  c.tasks = std::move(tasks);
  return c;
}
// Lets gtest name the case in its output instead of dumping the struct's bytes.
void PrintTo(const HandOutCase& c, std::ostream* os) { *os << c.name; }

class HandOutTest : public ExecutionTest, public testing::WithParamInterface<HandOutCase> {
 protected:
  // Asks once as the case says and checks the answer. The log is compared whole when the
  // detail lines are written; otherwise it must hold none of them.
  void AskAndCheck(bool detailWritten) {
    const HandOutCase& c = GetParam();
    // Level 0 keeps the level-1 detail lines out; the loop near the end checks that none slipped
    // through.
    if (!detailWritten) g_ptrLogWriter->SetLevel(0);
    auto coordinator = CoordinatorWithTasks(c.tasks);
    // The phase and the injected failure are both set after CoordinatorWithTasks. Loading the list
    // sets the phase back to restore, and the setup's calls must not consume the failure.
    CoordinatorSeam::Phase(*coordinator, c.phase);
    if (c.failingCall) FailCall(c.failingCall, 1);
    // Calls journaled from here on are the ones getTask makes.
    const size_t start = world().Journal().size();

    DistributedVELA::CNodeInfoPtr node = Node(c.node);
    DistributedVELA::CStreamInfoPtr stream;
    // A task the coordinator must replace, empty or leave as it is. Ref 999 and client "caller"
    // match no task of any case.
    DistributedVELA::TaskInfoPtr passed(new DistributedVELA::TaskBase(999, 3, "caller"));
    DistributedVELA::TaskInfoPtr task = passed;
    CZuError result = coordinator->getTask(node, stream, task);

    EXPECT_EQ(result.GetCode(), c.code);
    EXPECT_EQ(result.GetMessage(), c.message);
    EXPECT_EQ(Units(result), c.units);
    // kUnchanged compares pointers: the coordinator must hand back the very object passed in.
    if (c.task == kUnchanged) {
      EXPECT_EQ(task, passed);
    } else if (c.task == kEmptied) {
      EXPECT_FALSE(task);
    } else {
      // A handed-out task must carry the case's ref and be marked running.
      ASSERT_TRUE(task);
      EXPECT_EQ(task->m_taskRef, c.task);
      EXPECT_EQ(task->m_status, DistributedVELA::TASK_STATUS_RUNNING);
    }
    if (detailWritten) {
      EXPECT_EQ(Log(), c.log);
    } else {
      // rfind at position 0 is a prefix test; a line starting with "1 " is a detail line.
      for (const std::string& line : Log()) EXPECT_NE(line.rfind("1 ", 0), 0u) << line;
    }
    EXPECT_EQ(CallsFrom(start), c.calls);
    // Cases that change the phase end in done. The others, ChangePhaseFails included, stay in
    // restore.
    EXPECT_EQ(coordinator->m_currentPhase, c.phaseAfter);
    // Whatever the path, the lock is free again for another thread.
    std::thread other([&] {
      // The lock is recursive, so try_lock on the test thread would succeed even if that thread
      // still held it. Only another thread shows that the path released it.
      bool free = coordinator->m_taskListLock.try_lock();
      EXPECT_TRUE(free);
      if (free) coordinator->m_taskListLock.unlock();
    });
    other.join();
  }
};

TEST_P(HandOutTest, AnswersTheRequestingNode) { AskAndCheck(true); }

// Without the detail lines the walk takes shortcuts; the answer must not change.
TEST_P(HandOutTest, SameAnswerWhenTheDetailLinesAreNotWritten) { AskAndCheck(false); }

const auto kRestore = DistributedVELA::RESTORE_PHASE_RESTORE;
const auto kDone = DistributedVELA::RESTORE_PHASE_DONE;
const char kNoneLeft[] = "no task to hand out";  // the framework's own answer
const char kFailedLine[] = "-1 Sending ERROR_NO_MORE_ITEMS as some of the tasks have failed";
const char kNoMoreLine[] = "-1 No more tasks for the node";

// Each task is {ref, status, client}. The expected count lines show how statuses are classed: 1
// and 2 as loaded, 5 completed, 6 and 8 failed, 7 reassigned, 0, 3 and 4 unknown. A task naming no
// client counts for every node. A failed task of the asking node refuses it even when it has
// loaded tasks. When every task is completed, the phase change comes first and the framework
// answers.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandOutTest,
    testing::Values(
        Ask("EmptyListChangesPhaseFirst", "n1", {})
            .Fails(259, kNoneLeft, {"Framework"})
            .Calls({"framework.ChangePhase(1)", "framework.OnPhaseChange(2)",
                    "framework.getTask(n1)"})
            .Ends(kDone),
        Ask("AllCompletedChangesPhaseWhateverTheNode", "n3", {{1, 5, "n1"}, {2, 5, "n2"}})
            .Fails(259, kNoneLeft, {"Framework"})
            .Calls({"framework.ChangePhase(1)", "framework.OnPhaseChange(2)",
                    "framework.getTask(n3)"})
            .Ends(kDone),
        Ask("AllCompletedWithoutPhaseChange", "n1", {{1, 5, "n1"}})
            .InPhase(kDone)
            .Fails(259, kNoneLeft, {"Framework"})
            .Calls({"framework.ChangePhase(2)", "framework.getTask(n1)"})
            .Ends(kDone),
        Ask("ChangePhaseFails", "n1", {{1, 5, "n1"}})
            .Failing("framework.ChangePhase")
            .Fails(1627, "injected failure", {"Framework", "execution"})
            .Calls({"framework.ChangePhase(1)"}),
        Ask("OnPhaseChangeFails", "n1", {})
            .Failing("framework.OnPhaseChange")
            .Fails(1627, "injected failure", {"Framework", "execution"})
            .Calls({"framework.ChangePhase(1)", "framework.OnPhaseChange(2)"})
            .Ends(kDone),
        Ask("FailedWinsOverLoaded", "n1", {{1, 1, "n1"}, {2, 6, "n1"}, {3, 1, "n2"}})
            .Fails(259, "no more task found", {"execution"})
            .Hands(kEmptied)
            .Logs({"1 task ref 1 status 1", "1 task ref 2 status 6",
                   "1 For Node=[n1] loadedTask=1 reassignTask=0 completedTasks=0 failedTask=1 "
                   "unknownState=0\n",
                   kFailedLine}),
        Ask("AbortedCountsAsFailed", "n1", {{1, 8, ""}, {2, 2, "n1"}})
            .Fails(259, "no more task found", {"execution"})
            .Hands(kEmptied)
            .Logs({"1 task ref 1 status 8", "1 task ref 2 status 2",
                   "1 For Node=[n1] loadedTask=1 reassignTask=0 completedTasks=0 failedTask=1 "
                   "unknownState=0\n",
                   kFailedLine}),
        Ask("OtherNodesFailureDoesNotStopThisNode", "n2",
            {{1, 1, "n1"}, {2, 6, "n1"}, {3, 1, "n2"}})
            .Hands(3)
            .Logs({"1 task ref 3 status 1",
                   "1 For Node=[n2] loadedTask=1 reassignTask=0 completedTasks=0 failedTask=0 "
                   "unknownState=0\n"})
            .Calls({"framework.getTask(n2)"}),
        Ask("OwnTasksDoneWhileAnotherNodesAreOpen", "n1", {{1, 5, "n1"}, {2, 1, "n2"}})
            .Fails(259, "no more tasks found", {"execution"})
            .Logs({"1 task ref 1 status 5",
                   "1 For Node=[n1] loadedTask=0 reassignTask=0 completedTasks=1 failedTask=0 "
                   "unknownState=0\n",
                   kNoMoreLine}),
        Ask("UnboundTasksCountForEveryNode", "n1",
            {{1, 5, "n1"}, {2, 5, ""}, {3, 1, "n2"}, {4, 1, ""}})
            .Hands(4)
            .Logs({"1 task ref 1 status 5", "1 task ref 2 status 5", "1 task ref 4 status 1",
                   "1 For Node=[n1] loadedTask=1 reassignTask=0 completedTasks=2 failedTask=0 "
                   "unknownState=0\n"})
            .Calls({"framework.getTask(n1)"}),
        Ask("NodeNamesCompareExactly", "n1", {{1, 1, "N1"}, {2, 1, "n1 "}, {3, 5, "n1"}})
            .Fails(259, "no more tasks found", {"execution"})
            .Logs({"1 task ref 3 status 5",
                   "1 For Node=[n1] loadedTask=0 reassignTask=0 completedTasks=1 failedTask=0 "
                   "unknownState=0\n",
                   kNoMoreLine}),
        Ask("OnlyReassignedOrUnknownTasks", "n1", {{1, 7, "n1"}, {2, 0, "n1"}, {3, 1, "n2"}})
            .Fails(259, "no more tasks found", {"execution"})
            .Logs({"1 task ref 1 status 7", "1 task ref 2 status 0",
                   "1 For Node=[n1] loadedTask=0 reassignTask=1 completedTasks=0 failedTask=0 "
                   "unknownState=1\n",
                   kNoMoreLine}),
        Ask("RunningTaskLetsTheFrameworkAnswer", "n1",
            {{1, 2, "n1"}, {2, 3, "n1"}, {3, 4, "n1"}, {4, 1, "n2"}})
            .Fails(259, kNoneLeft, {"Framework"})
            .Logs({"1 task ref 1 status 2", "1 task ref 2 status 3", "1 task ref 3 status 4",
                   "1 For Node=[n1] loadedTask=1 reassignTask=0 completedTasks=0 failedTask=0 "
                   "unknownState=2\n"})
            .Calls({"framework.getTask(n1)"})),
    [](const testing::TestParamInfo<HandOutCase>& info) { return std::string(info.param.name); });

// Many node controllers ask at once, through the driver the host and the benchmark share, and
// finish each task before asking again: every task is handed out exactly once, to its own node
// or, when it names none, to any; each node stops at its first refusal.
struct EveryTaskOnceCase {
  const char* name;
  int nodes;
  int boundTasks;    // for the nodes in turn
  int unboundTasks;  // naming no node, spread among the others
  int logLevel;      // 2: the detail lines are written, -1: not; the hand-out is the same
};
void PrintTo(const EveryTaskOnceCase& c, std::ostream* os) { *os << c.name; }

class EveryTaskOnceTest : public ExecutionTest,
                          public testing::WithParamInterface<EveryTaskOnceCase> {};

TEST_P(EveryTaskOnceTest, ConcurrentNodesGetEveryTaskExactlyOnce) {
  const EveryTaskOnceCase& c = GetParam();
  // A level of -1 keeps the detail lines out; the hand-out checks below must hold either way.
  g_ptrLogWriter->SetLevel(c.logLevel);
  Tasks tasks;
  // Bound task i goes to node i % nodes, and an unbound task follows bound task i whenever i is a
  // multiple of boundTasks / unboundTasks. For example, 200 and 10 give a step of 20 and unbound
  // tasks after i = 0, 20, ..., 180, ten in all. Refs are the list size plus one, so they run 1..N
  // with the unbound tasks interleaved. With no unbound tasks, && keeps the division from running.
  for (int i = 0; i < c.boundTasks; ++i) {
    tasks.push_back({static_cast<int32_t>(tasks.size() + 1), DistributedVELA::TASK_STATUS_LOADED,
                     "node" + std::to_string(i % c.nodes)});
    if (c.unboundTasks > 0 && i % (c.boundTasks / c.unboundTasks) == 0)
      tasks.push_back(
          {static_cast<int32_t>(tasks.size() + 1), DistributedVELA::TASK_STATUS_LOADED, ""});
  }
  // Counts that do not divide evenly add more unbound tasks than asked: 5 bound and 2 unbound give
  // a step of 2 and unbound tasks after i = 0, 2 and 4. This check catches such a shape.
  ASSERT_EQ(tasks.size(), static_cast<size_t>(c.boundTasks + c.unboundTasks));
  auto coordinator = CoordinatorWithTasks(tasks);

  std::vector<NodeRun> runs = RunNodes(*coordinator, c.nodes, true);

  std::vector<int32_t> all;
  for (size_t n = 0; n < runs.size(); ++n) {
    SCOPED_TRACE(n);
    // Each node asks until its first refusal, and every refusal in these shapes carries 259,
    // whether it comes from the coordinator or from the framework.
    EXPECT_EQ(runs[n].last.GetCode(), 259u);
    // Every answer before the refusal handed out a task.
    EXPECT_EQ(runs[n].answers, runs[n].handed.size() + 1);
    for (const DistributedVELA::TaskInfoPtr& task : runs[n].handed) {
      ASSERT_TRUE(task);
      // A node gets only its own tasks or ones that name no node.
      EXPECT_THAT(task->m_clientName, testing::AnyOf("", "node" + std::to_string(n)));
      all.push_back(task->m_taskRef);
    }
  }
  // Sorted, the refs must be exactly 1..N: a task handed out twice or never shows as a duplicate
  // or a gap.
  std::sort(all.begin(), all.end());
  std::vector<int32_t> expected(tasks.size());
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i + 1);
  EXPECT_EQ(all, expected);
  EXPECT_THAT(Statuses(*coordinator), testing::Each(DistributedVELA::TASK_STATUS_COMPLETED));
  // However many nodes find the list completed, the phase moves on once and OnPhaseChange runs
  // once.
  EXPECT_EQ(coordinator->m_currentPhase, kDone);
  EXPECT_EQ(world().CountCalls("framework.OnPhaseChange"), 1u);
  // The framework is asked once per task handed out and once for each node that it told
  // "no task to hand out"; nodes refused by the coordinator itself never reach it.
  const auto toldByFramework = std::count_if(runs.begin(), runs.end(), [](const NodeRun& run) {
    return run.last.GetMessage() == kNoneLeft;
  });
  // For example, 210 tasks with three nodes told "no task to hand out" by the framework must give
  // 213 getTask calls.
  EXPECT_EQ(world().CountCalls("framework.getTask"),
            tasks.size() + static_cast<size_t>(toldByFramework));
}

// MoreNodesThanTasks gives node0 to node4 one bound task each and adds one unbound task, so node5
// to node15 own none. They can only take the unbound task or be refused.
INSTANTIATE_TEST_SUITE_P(Shapes, EveryTaskOnceTest,
                         testing::Values(EveryTaskOnceCase{"SomeTasksForAnyNode", 8, 200, 10, 2},
                                         EveryTaskOnceCase{"ManyTasksWithoutDetailLines", 8, 300, 0,
                                                           -1},
                                         EveryTaskOnceCase{"MoreNodesThanTasks", 16, 5, 1, 2}),
                         [](const testing::TestParamInfo<EveryTaskOnceCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Phase completion

struct CompleteNowCase {
  const char* name;
  bool restoreFromSnap;
  bool snapRevert;
  bool result;
};
void PrintTo(const CompleteNowCase& c, std::ostream* os) { *os << c.name; }

class CompleteNowTest : public ExecutionTest,
                        public testing::WithParamInterface<CompleteNowCase> {};

TEST_P(CompleteNowTest, OnlyASnapshotRevertFromASnapshotCopyEndsThePhase) {
  const CompleteNowCase& c = GetParam();
  // Four different statuses across two nodes and no node. When the phase ends, every one of them
  // becomes 5, failed and unknown alike; otherwise all are left as they were.
  auto coordinator = CoordinatorWithTasks({{1, 1, "n1"}, {2, 2, "n2"}, {3, 6, ""}, {4, 0, "n1"}});
  CoordinatorSeam::RestoreFromSnapshot(*coordinator, c.restoreFromSnap);
  CoordinatorSeam::SnapRevert(*coordinator, c.snapRevert);
  const size_t start = world().Journal().size();

  EXPECT_EQ(coordinator->ShouldCompletePhaseNow(), c.result);

  if (c.result) {
    EXPECT_THAT(Statuses(*coordinator), ElementsAre(5, 5, 5, 5));
    EXPECT_THAT(Log(),
                ElementsAre("0 Detected snap revert restore, signalling phase completion now."));
  } else {
    EXPECT_THAT(Statuses(*coordinator), ElementsAre(1, 2, 6, 0));
    EXPECT_THAT(Log(), IsEmpty());
  }
  // Neither outcome calls the platform; the decision makes no journaled call.
  EXPECT_THAT(CallsFrom(start), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteNowTest,
    testing::Values(CompleteNowCase{"SnapRevertFromSnapshotCopy", true, true, true},
                    CompleteNowCase{"RevertWithoutSnapshotCopy", false, true, false},
                    CompleteNowCase{"SnapshotCopyWithoutRevert", true, false, false},
                    CompleteNowCase{"Neither", false, false, false}),
    [](const testing::TestParamInfo<CompleteNowCase>& info) {
      return std::string(info.param.name);
    });

// The statuses change under the task-list lock: a getTask that is counting on another thread
// sees either none or all of them completed, never a mix.
TEST_F(ExecutionTest, PhaseCompletionDoesNotRaceCountingNodes) {
  // 120 loaded tasks, 20 per node. The nodes never report completion (complete is false), so the
  // tasks stay open while ShouldCompletePhaseNow runs alongside.
  const int kNodes = 6;
  Tasks tasks;
  for (int i = 0; i < kNodes * 20; ++i)
    tasks.push_back({static_cast<int32_t>(i + 1), 1, "node" + std::to_string(i % kNodes)});
  auto coordinator = CoordinatorWithTasks(tasks);
  CoordinatorSeam::RestoreFromSnapshot(*coordinator, true);
  CoordinatorSeam::SnapRevert(*coordinator, true);

  bool completed = false;
  RunNodes(*coordinator, kNodes, false, [&] { completed = coordinator->ShouldCompletePhaseNow(); });

  EXPECT_TRUE(completed);
  EXPECT_THAT(Statuses(*coordinator), testing::Each(DistributedVELA::TASK_STATUS_COMPLETED));
  // A count line is written only while the node still has tasks that are not completed; when all
  // are, getTask changes the phase instead, as the hand-out cases show. A line counting any
  // completed task would therefore be a walk that saw part of the change.
  for (const std::string& text : LogTexts())
    if (text.rfind("For Node=", 0) == 0) {
      EXPECT_THAT(text, testing::HasSubstr(" completedTasks=0 "));
    }

  // The next request, from any node, finds the phase complete and moves it on once.
  DistributedVELA::CNodeInfoPtr node = Node("node0");
  DistributedVELA::CStreamInfoPtr stream;
  DistributedVELA::TaskInfoPtr task;
  EXPECT_EQ(coordinator->getTask(node, stream, task).GetMessage(), kNoneLeft);
  EXPECT_EQ(coordinator->m_currentPhase, kDone);
  EXPECT_EQ(world().CountCalls("framework.OnPhaseChange"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Completion and database recovery

const char kRecover[] = "agent.RecoverDatabaseServer()";
const char kFrameworkComplete[] = "framework.OnComplete()";
const char kTotals[] = "framework.getTotalData()";
// Two completed tasks on two nodes, the base list of every completion case.
const Tasks kAllDone = {{1, 5, "n1"}, {2, 5, "n2"}};

// A completion case reads as what differs from a job that ended with status 1 and every task
// completed, and that OnComplete settles with status 1 and nothing logged.
struct CompletionCase {
  const char* name = "";
  bool snapRevert = false;
  int32_t statusBefore = 1;       // job status when OnComplete is called
  Tasks tasks = kAllDone;         // the framework's task list at the end
  // The cases read the three values as failed, skipped and successful items; the logged totals add
  // the configuration's counts to the reports'.
  sandbox::ItemCounts items{};    // the configuration's counts
  sandbox::ItemCounts reports{};  // the coordinator reports' totals
  bool reportsFail = false;
  std::optional<int32_t> forcedStatus;  // what the framework's completion leaves
  bool completionFails = false;
  bool recoveryFails = false;
  uint32_t code = 0;
  const char* message = "";
  std::vector<std::string> units;
  int32_t jobStatus = 1;
  int32_t secondJobStatus = 1;
  std::vector<std::string> log;
  std::vector<std::string> calls;

  CompletionCase& Revert() {
    snapRevert = true;
    return *this;
  }
  CompletionCase& StatusBefore(int32_t status) {
    statusBefore = status;
    return *this;
  }
  CompletionCase& TaskList(Tasks list) {
    tasks = std::move(list);
    return *this;
  }
  CompletionCase& Counts(sandbox::ItemCounts configuration, sandbox::ItemCounts reported) {
    items = configuration;
    reports = reported;
    return *this;
  }
  CompletionCase& ReportsFail() {
    reportsFail = true;
    return *this;
  }
  CompletionCase& FrameworkLeaves(int32_t status) {
    forcedStatus = status;
    return *this;
  }
  CompletionCase& CompletionFails() {
    completionFails = true;
    return *this;
  }
  CompletionCase& RecoveryFails() {
    recoveryFails = true;
    return *this;
  }
  CompletionCase& Fails(uint32_t errorCode, const char* errorMessage,
                        std::vector<std::string> where) {
    code = errorCode;
    message = errorMessage;
    units = std::move(where);
    return *this;
  }
  // Both the job status and the second job status end at `status`.
  CompletionCase& Ends(int32_t status) {
    jobStatus = secondJobStatus = status;
    return *this;
  }
  CompletionCase& Logs(std::vector<std::string> lines) {
    log = std::move(lines);
    return *this;
  }
  CompletionCase& Calls(std::vector<std::string> made) {
    calls = std::move(made);
    return *this;
  }
};
CompletionCase Completion(const char* name) {
  CompletionCase c;
  c.name = name;
  return c;
}
void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class CompletionTest : public ExecutionTest, public testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTest, SettlesTheJobAndRecoversTheDatabase) {
  const CompletionCase& c = GetParam();
  // The scenario is filled before CoordinatorWithTasks builds the coordinator, as everywhere in
  // this file.
  scenario().job.items = c.items;
  scenario().job.reports = c.reports;
  scenario().job.reportsFail = c.reportsFail;
  scenario().framework.completionJobStatus = c.forcedStatus;
  if (c.completionFails)
    scenario().framework.completion = sandbox::Failure{1627, "completion broke"};
  if (c.recoveryFails) scenario().hana.failRecover = sandbox::Failure{1627, "log replay failed"};
  auto coordinator = CoordinatorWithTasks(c.tasks);
  CoordinatorSeam::SnapRevert(*coordinator, c.snapRevert);
  // Both statuses start equal, and Ends makes the cases expect them to end equal too.
  CoordinatorSeam::JobStatus(*coordinator, c.statusBefore);
  CoordinatorSeam::SecondJobStatus(*coordinator, c.statusBefore);
  const size_t start = world().Journal().size();

  CZuError result = coordinator->OnComplete();

  EXPECT_EQ(result.GetCode(), c.code);
  EXPECT_EQ(result.GetMessage(), c.message);
  EXPECT_EQ(Units(result), c.units);
  EXPECT_EQ(coordinator->m_jobStatus, c.jobStatus);
  EXPECT_EQ(coordinator->m_secondJobStatus, c.secondJobStatus);
  EXPECT_EQ(Log(), c.log);
  EXPECT_EQ(CallsFrom(start), c.calls);
  const sandbox::Outcome outcome = world().OutcomeCopy();
  // Whether recovery was attempted follows from the expected calls, so a case does not state it
  // twice.
  const bool recovers =
      std::find(c.calls.begin(), c.calls.end(), "agent.RecoverDatabaseServer()") != c.calls.end();
  // The database counts as recovered only when the recovery call was made and did not fail.
  EXPECT_EQ(outcome.databaseRecovered, recovers && !c.recoveryFails);
  if (c.recoveryFails) {
    // The job event and the pending cause carry the same text: the injected message and code
    // inside fixed wording.
    const std::string text =
        "Failed to recover HANA instance. Error [log replay failed (error 1627)]";
    EXPECT_THAT(coordinator->m_jobClient->getEvent().getArguments(),
                ElementsAre(std::make_pair(text, 11)));
    EXPECT_THAT(outcome.pendingCauses, ElementsAre(text));
  } else {
    EXPECT_THAT(coordinator->m_jobClient->getEvent().getArguments(), IsEmpty());
    EXPECT_THAT(outcome.pendingCauses, IsEmpty());
  }
}

const char kIncomplete3[] =
    "0 Found incomplete restore tasks. Skipped HANA DB recovery. JobStatus [3]";
const std::string kNotice = testsupport::JobFailureNoticeCall();

// Counts add up per kind: {0, 2, 2^40} and {0, 1, 2^40} give Skipped 3 and Success 2^41 =
// 2199023255552, and {1, 0, 7} with {0, 0, 2} give Failed 1 and Success 9. Skipped items alone
// still end in success, with a warning. A failed item, a task not completed, or a status other
// than 1 left by the framework keeps the job unsuccessful and skips recovery. A snapshot revert
// recovers without the framework's completion, even with a task still loaded. A failed recovery
// ends with status 2 and sends the notice.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionTest,
    testing::Values(
        Completion("SnapRevertRecoversWithoutFrameworkCompletion")
            .Revert()
            .TaskList({{1, 1, "n1"}})
            .Counts({0, 3, 0}, {})
            .Calls({kRecover}),
        Completion("SnapRevertNotSuccessfulSkipsRecovery")
            .Revert()
            .StatusBefore(3)
            .Ends(3)
            .Logs({kIncomplete3}),
        Completion("SkippedItemsDoNotCountAgainstSuccess")
            .Counts({0, 2, 1ULL << 40}, {0, 1, 1ULL << 40})
            .Logs({"0 Count of Success[2199023255552], Skipped[3] and Failed[0] items...",
                   "-1 [3] items were skipped and not restored; skipped items do not fail the job",
                   "0 Marking Job as Success"})
            .Calls({kFrameworkComplete, kTotals, kRecover}),
        Completion("OneFailedItemKeepsStatus3")
            .TaskList({{1, 5, "n1"}, {2, 6, "n2"}})
            .Counts({1, 0, 7}, {0, 0, 2})
            .Ends(3)
            .Logs({"0 Count of Success[9], Skipped[0] and Failed[1] items...", kIncomplete3})
            .Calls({kFrameworkComplete, kTotals}),
        // A task that failed before it restored a single item adds no failed item.
        Completion("TaskThatFailedWithoutItemsKeepsStatus3")
            .TaskList({{1, 5, "n1"}, {2, 6, "n2"}})
            .Counts({0, 0, 4}, {})
            .Ends(3)
            .Logs({"0 Count of Success[4], Skipped[0] and Failed[0] items...",
                   "0 Found [1] restore tasks that did not complete", kIncomplete3})
            .Calls({kFrameworkComplete, kTotals}),
        Completion("TasksStillLoadedOrRunningKeepStatus3")
            .TaskList({{1, 1, "n1"}, {2, 5, "n2"}, {3, 2, "n3"}})
            .Ends(3)
            .Logs({"0 Count of Success[0], Skipped[0] and Failed[0] items...",
                   "0 Found [2] restore tasks that did not complete", kIncomplete3})
            .Calls({kFrameworkComplete, kTotals}),
        Completion("FailedItemInTheReportsOnly")
            .Counts({0, 0, 7}, {1, 0, 0})
            .FrameworkLeaves(3)
            .Ends(3)
            .Logs({"0 Count of Success[7], Skipped[0] and Failed[1] items...", kIncomplete3})
            .Calls({kFrameworkComplete, kTotals}),
        Completion("UnavailableReportsLeaveTheConfigurationCounts")
            .Counts({0, 1, 4}, {5, 5, 5})
            .ReportsFail()
            .Logs({"0 Count of Success[4], Skipped[1] and Failed[0] items...",
                   "-1 [1] items were skipped and not restored; skipped items do not fail the job",
                   "0 Marking Job as Success"})
            .Calls({kFrameworkComplete, kTotals, kRecover}),
        Completion("SuccessStraightFromTheFramework").Calls({kFrameworkComplete, kRecover}),
        Completion("FailedByTheFrameworkSkipsRecovery")
            .FrameworkLeaves(2)
            .Ends(2)
            .Logs({"0 Found incomplete restore tasks. Skipped HANA DB recovery. JobStatus [2]"})
            .Calls({kFrameworkComplete}),
        Completion("FrameworkCompletionFails")
            .StatusBefore(7)
            .CompletionFails()
            .Fails(1627, "completion broke", {"Framework", "execution"})
            .Ends(7)
            .Calls({kFrameworkComplete}),
        Completion("RecoveryFails")
            .RecoveryFails()
            .Fails(1627, "log replay failed", {"HanaAgent", "execution"})
            .Ends(2)
            .Calls({kFrameworkComplete, kRecover, kNotice}),
        Completion("SnapRevertRecoveryFails")
            .Revert()
            .TaskList({})
            .RecoveryFails()
            .Fails(1627, "log replay failed", {"HanaAgent", "execution"})
            .Ends(2)
            .Calls({kRecover, kNotice})),
    [](const testing::TestParamInfo<CompletionCase>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------------------------
// The sandbox framework's task list

TEST_F(ExecutionTest, SandboxTaskListHasOneLoadedTaskPerRecordClient) {
  // Records for n2, n1, n2, n3 and n1 give one loaded task per distinct client, in the order each
  // client first appears, with refs counting from 1.
  auto coordinator = MakeCoordinator();
  for (const char* client : {"n2", "n1", "n2", "n3", "n1"}) {
    RestoreRecord record;
    record.clientName = client;
    CoordinatorSeam::AddRecord(*coordinator, record);
  }
  // The phase is moved to done first, to show that loading the list sets it back to restore.
  CoordinatorSeam::Phase(*coordinator, kDone);
  sandbox::LoadTaskList(*coordinator);
  std::vector<std::string> tasks;
  for (const auto& task : coordinator->m_taskList)
    tasks.push_back(std::to_string(task->m_taskRef) + " " + std::to_string(task->m_status) + " " +
                    task->m_clientName);
  EXPECT_THAT(tasks, ElementsAre("1 1 n2", "2 1 n1", "3 1 n3"));
  EXPECT_EQ(coordinator->m_currentPhase, kRestore);
}

}  // namespace
