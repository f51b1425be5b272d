// What the benchmarks rely on, checked at small sizes and without timing: the index service
// answers a folder from its own world's index, and the message layer's compact storage keeps
// every value through the changes that move a field between its places.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "coordinator/HANARestoreCoordinator.h"
#include "platform/DataBrowse.h"
#include "support/TestSupport.h"

namespace {

class BenchChecks : public testsupport::SandboxTest {};

// The names of the entries a browse below `base` hands over, in order.
std::vector<std::string> EntryPaths(HANAVELA::HANARestoreCoordinator& coordinator,
                                    const std::string& base) {
  std::vector<std::string> paths;
  HANAVELA::BrowseChoices choices;
  EXPECT_FALSE(coordinator
                   .BrowseIndex(
                       base, choices,
                       [&paths](const CNMessageBase& entry) {
                         paths.push_back(entry.getString(databrowse::BrowseData::kPath));
                       },
                       FX_CODE_LOCATION)
                   .IsError());
  return paths;
}

TEST_F(BenchChecks, FolderBrowseListsOnlyItsOwnFilesInIndexOrder) {
  // Out of path order on purpose, with a sibling folder whose name extends the base, and a
  // volume folder (the only folders listed) below it.
  scenario().index.files = {{"/d/m2/b", 1, 1},
                            {"/d/m1/z", 2, 1},
                            {"/d/m10/a", 3, 1},
                            {"/d/m1/mnt9/a", 4, 1},
                            {"/d/m1/a", 5, 1}};
  auto coordinator = MakePlannedCoordinator(11, 11);
  EXPECT_EQ(EntryPaths(*coordinator, "/d/m1"),
            (std::vector<std::string>{"/d/m1/z", "/d/m1/mnt9", "/d/m1/mnt9/a", "/d/m1/a"}));
  EXPECT_EQ(EntryPaths(*coordinator, "/d/m10"), (std::vector<std::string>{"/d/m10/a"}));
}

TEST_F(BenchChecks, FolderBrowseReadsTheIndexOfTheWorldInForce) {
  scenario().index.files = {{"/d/m1/old", 1, 1}};
  {
    auto coordinator = MakePlannedCoordinator(11, 11);
    EXPECT_EQ(EntryPaths(*coordinator, "/d/m1"), (std::vector<std::string>{"/d/m1/old"}));
  }
  // A new world with an index of the same size, perhaps in the same memory.
  m_scope.reset();
  m_world = std::make_shared<sandbox::World>(sandbox::Scenario{}, m_dir);
  m_world->EditScenario().job.id = static_cast<int64_t>(getpid()) * 1000 + 999;
  m_scope = std::make_unique<sandbox::ScopedWorld>(m_world);
  scenario().index.files = {{"/d/m1/new", 1, 1}};
  auto coordinator = MakePlannedCoordinator(11, 11);
  EXPECT_EQ(EntryPaths(*coordinator, "/d/m1"), (std::vector<std::string>{"/d/m1/new"}));
}

constexpr CNFieldId kA{1, 1}, kB{2, 2}, kC{3, 3};

std::string Text(const CNMessageBase& m) {
  std::string text;
  EXPECT_EQ(m.serialize(text), 0);
  return text;
}

// A record whose only field is an integer is kept without a block; every change that gives it
// another field, another kind or takes the field away must keep what it holds.
TEST(CompactMessages, SoleIntegerSurvivesEveryChange) {
  CNMessageBase m(1, 1);
  m.setInt(kB, 7);
  EXPECT_EQ(m.fieldCount(), 1u);
  EXPECT_EQ(m.getInt(kB), 7);
  EXPECT_EQ(m.getInt({2, 9}), 0);  // another tag is another field

  CNMessageBase copy(m), moved(std::move(copy));
  EXPECT_EQ(moved.getInt(kB), 7);

  m.setInt(kA, 1);  // a second field, placed before the first
  m.setString(kC, "three");
  EXPECT_EQ(m.fieldCount(), 3u);
  EXPECT_EQ(m.getInt(kA), 1);
  EXPECT_EQ(m.getInt(kB), 7);
  EXPECT_EQ(m.getString(kC), "three");

  CNMessageBase n(1, 1);
  n.setInt(kA, 5);
  n.setString(kA, "now text");  // the same field, another kind
  EXPECT_EQ(n.getInt(kA), 0);
  EXPECT_EQ(n.getString(kA), "now text");
  n.clearField(kA);
  EXPECT_EQ(n.fieldCount(), 0u);
  n.setInt(kC, -3);
  n.clearField(kC);
  EXPECT_FALSE(n.isSet(kC));

  // Records holding one integer, in a list and nested, read back from text unchanged.
  CNMessageBase tree(1, 1);
  tree.mutableRecord(kA, 2, 2).setInt(kB, INT64_MIN);
  auto& list = tree.mutableRecordList(kB);
  list.emplace_back(3, 3).setInt(kC, 42);
  list.emplace_back(3, 3);
  CNMessageBase back(1, 1);
  ASSERT_EQ(back.unserialize(Text(tree)), 0);
  EXPECT_EQ(Text(back), Text(tree));
  EXPECT_EQ(back.getRecord(kA)->getInt(kB), INT64_MIN);
  EXPECT_EQ(back.getRecordList(kB).at(0).getInt(kC), 42);
  tree = *tree.getRecord(kA);  // assigned from inside its own tree
  EXPECT_EQ(tree.getInt(kB), INT64_MIN);
}

TEST(CompactMessages, TextFieldsOutOfOrderAreSortedAndDuplicatesRefused) {
  CNMessageBase m(1, 1);
  ASSERT_EQ(
      m.unserialize("<msg mod=\"1\" typ=\"1\"><s x=\"3\" t=\"3\">c</s><i x=\"1\" t=\"1\">1</i>"
                    "<i x=\"2\" t=\"2\">2</i></msg>"),
      0);
  EXPECT_EQ(Text(m),
            "<msg mod=\"1\" typ=\"1\"><i x=\"1\" t=\"1\">1</i><i x=\"2\" t=\"2\">2</i>"
            "<s x=\"3\" t=\"3\">c</s></msg>");
  EXPECT_NE(
      m.unserialize("<msg mod=\"1\" typ=\"1\"><i x=\"2\" t=\"2\">1</i><i x=\"1\" t=\"1\">1</i>"
                    "<i x=\"2\" t=\"2\">3</i></msg>"),
      0);
  EXPECT_EQ(m.getString(kC), "c");  // a refused text leaves the message as it was
}

}  // namespace
