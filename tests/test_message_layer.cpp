// Message layer: field access, deep copies and the XML text form; and the platform's
// printf-style text, which log records and messages are made of.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/CNMessageBase.h"
#include "platform/DataBrowse.h"
#include "platform/FXString.h"
#include "platform/HanaTopology.h"

namespace {

using namespace databrowse;
using JobManager::SapHanaBkp;
using JobManager::SapHanaSnapMetadata;

// Strings that stress escaping: quotes, commas, line breaks, blanks at the ends, markup,
// control bytes, NUL, UTF-8 and broken UTF-8.
const std::vector<std::string> kHardStrings = {
    "",
    "plain",
    "  leading and trailing blanks  ",
    " ",
    "\n",
    "say \"hi\", 'there', a,b,,c",
    "line1\nline2\r\nline3\r",
    "\ttabbed\t",
    "<tag attr=\"v\"> & &amp; ]]> &#13;",
    std::string("nul\0byte", 8),
    "\x01\x02\x1f\x7f control",
    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
    "broken \xff\xfe \xc3 utf8",
    "<![CDATA[x]]>",
};

// kF pushes both numbers of an id to 4294967295, the largest 32-bit unsigned value. kE and kF sit
// outside the BrowseRequest schema. kA shares its index 1 with the id {1, 2} used below, which
// differs only in the second number.
constexpr CNFieldId kA{1, 1}, kB{2, 5}, kC{3, 7}, kD{4, 9}, kE{9, 12}, kF{4000000000u, 4294967295u};

// A failed serialize is only a non-fatal EXPECT, so the test goes on and compares whatever text
// came back. A 0 return is taken as success.
std::string text(const CNMessageBase& m) {
  std::string t;
  EXPECT_EQ(0, m.serialize(t));
  return t;
}

// A browse request touching every field kind, with nested records and a record list whose
// entries hold records again.
BrowseRequest makeRequest() {
  // Each mutableRecord call passes the nested record's module and type after the field id.
  // expectSameRequest later checks these against the same constants.
  BrowseRequest req;
  req.setInt(BrowseRequest::kField1, 1);
  CNMessageBase& entity = req.mutableRecord(BrowseRequest::kEntity, Entity::kModule, Entity::kType);
  // Both int64 extremes and -1 are stored, so the text form must keep the full signed range.
  entity.setInt(Entity::kClientId, std::numeric_limits<int64_t>::max());
  entity.setInt(Entity::kAppTypeId, std::numeric_limits<int64_t>::min());
  entity.setInt(Entity::kInstanceId, -1);
  CNMessageBase& ext =
      req.mutableRecord(BrowseRequest::kExtended, kModule, ExtendedOptionsRecord::kType);
  ext.setString(ExtendedOptionsRecord::kText, "opt=\"a, b\"\n  next line ");
  // This record is left empty on purpose; the comparison expects it to come back with fieldCount
  // 0.
  ext.mutableRecord(ExtendedOptionsRecord::kField2, kModule, ExtendedOptionsRecord::kField2Type);

  // One BrowsePath per hard string, in order. The comparison checks them by position, so list
  // order must survive the text form.
  auto& paths = req.mutableRecordList(BrowseRequest::kPaths);
  for (const std::string& s : kHardStrings) {
    BrowsePath p;
    p.setString(BrowsePath::kPath, s);
    paths.push_back(p);
  }
  Query q;
  q.setInt(Query::kField1, 5);
  // emplace_back returns a reference to the new element, so the nested record is built in place
  // inside the list.
  CNMessageBase& crit = q.mutableRecordList(Query::kCriteria).emplace_back(Criteria());
  CNMessageBase& inner = crit.mutableRecord(Criteria::kField1, kModule, Criteria::kField1Type);
  inner.mutableStringList(Criteria::kInnerValues) = kHardStrings;
  q.mutableRecordList(Query::kCriteria).emplace_back(Criteria());  // an empty record in a list
  req.mutableRecordList(BrowseRequest::kQueries).push_back(q);

  // Fields outside the schema, for the list kinds and extreme ids.
  req.mutableIntList(kE) = {0, -7, std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max()};
  req.mutableStringList(kF) = kHardStrings;
  // Only calling the mutable accessor creates the field. isSet is later expected true and the list
  // empty.
  req.mutableIntList({20, 20});  // empty list is still a field
  return req;
}

// ASSERT_* in a void helper returns only from the helper, so a missing nested record ends these
// checks but not the calling test. Module and type of b's records are checked against constants
// rather than against a.
void expectSameRequest(const CNMessageBase& a, const CNMessageBase& b) {
  EXPECT_EQ(a.getModule(), b.getModule());
  EXPECT_EQ(a.getType(), b.getType());
  EXPECT_EQ(a.fieldCount(), b.fieldCount());
  EXPECT_EQ(a.getInt(BrowseRequest::kField1), b.getInt(BrowseRequest::kField1));

  const CNMessageBase* ea = a.getRecord(BrowseRequest::kEntity);
  const CNMessageBase* eb = b.getRecord(BrowseRequest::kEntity);
  ASSERT_TRUE(ea && eb);
  EXPECT_EQ(Entity::kModule, eb->getModule());
  EXPECT_EQ(Entity::kType, eb->getType());
  for (const CNFieldId& id : {Entity::kClientId, Entity::kAppTypeId, Entity::kInstanceId})
    EXPECT_EQ(ea->getInt(id), eb->getInt(id));

  const CNMessageBase* xa = a.getRecord(BrowseRequest::kExtended);
  const CNMessageBase* xb = b.getRecord(BrowseRequest::kExtended);
  ASSERT_TRUE(xa && xb);
  EXPECT_EQ(xa->getString(ExtendedOptionsRecord::kText),
            xb->getString(ExtendedOptionsRecord::kText));
  const CNMessageBase* x2 = xb->getRecord(ExtendedOptionsRecord::kField2);
  ASSERT_TRUE(x2);
  EXPECT_EQ(ExtendedOptionsRecord::kField2Type, x2->getType());
  EXPECT_EQ(0u, x2->fieldCount());

  const auto& pa = a.getRecordList(BrowseRequest::kPaths);
  const auto& pb = b.getRecordList(BrowseRequest::kPaths);
  // Paths are compared pairwise, with the index streamed into the failure message to find which
  // hard string broke.
  ASSERT_EQ(pa.size(), pb.size());
  for (size_t i = 0; i < pa.size(); ++i) {
    EXPECT_EQ(BrowsePath::kType, pb[i].getType());
    EXPECT_EQ(pa[i].getString(BrowsePath::kPath), pb[i].getString(BrowsePath::kPath)) << i;
  }

  // Only b's queries are checked, against the literal values built in makeRequest.
  const auto& qb = b.getRecordList(BrowseRequest::kQueries);
  ASSERT_EQ(1u, qb.size());
  EXPECT_EQ(Query::kType, qb[0].getType());
  EXPECT_EQ(5, qb[0].getInt(Query::kField1));
  const auto& crits = qb[0].getRecordList(Query::kCriteria);
  ASSERT_EQ(2u, crits.size());
  EXPECT_EQ(Criteria::kType, crits[0].getType());
  EXPECT_EQ(0u, crits[1].fieldCount());
  const CNMessageBase* inner = crits[0].getRecord(Criteria::kField1);
  ASSERT_TRUE(inner);
  EXPECT_EQ(Criteria::kField1Type, inner->getType());
  // The list holds a NUL byte, control bytes and broken UTF-8. Equality with kHardStrings means
  // the text form must carry every byte unchanged.
  EXPECT_EQ(kHardStrings, inner->getStringList(Criteria::kInnerValues));

  EXPECT_EQ(a.getIntList(kE), b.getIntList(kE));
  EXPECT_EQ(kHardStrings, b.getStringList(kF));
  // The empty list field written at {20, 20} must exist after the trip, not vanish for lack of
  // values.
  EXPECT_TRUE(b.isSet({20, 20}));
  EXPECT_TRUE(b.getIntList({20, 20}).empty());
}

TEST(MessageLayer, RoundTripKeepsEveryKindAndNesting) {
  const BrowseRequest original = makeRequest();
  const std::string t = text(original);

  BrowseRequest back;
  back.setString({30, 30}, "previous content is replaced");
  ASSERT_EQ(0, back.unserialize(t)) << t;
  expectSameRequest(original, back);
  EXPECT_FALSE(back.isSet({30, 30}));
  // Serializing the read-back message must give byte-identical text, so the writer's output is a
  // fixed point of read-then-write.
  EXPECT_EQ(t, text(back));  // stable: a second pass gives the same text

  // The topology messages, with host names and paths that need escaping.
  SapHanaBkp bkp;
  // 4294967295 is past 32-bit signed range but fits the int64 the field holds.
  bkp.setInt(SapHanaBkp::kField1, 4294967295);
  for (const std::string& s : kHardStrings) {
    SapHanaSnapMetadata node;
    node.setString(SapHanaSnapMetadata::kHostName, s);
    node.mutableStringList(SapHanaSnapMetadata::kDataPaths) = {s, "/hana/data/" + s};
    bkp.mutableRecordList(SapHanaBkp::kNodeList).push_back(node);
  }
  SapHanaBkp bkpBack;
  ASSERT_EQ(0, bkpBack.unserialize(text(bkp)));
  EXPECT_EQ(4294967295, bkpBack.getInt(SapHanaBkp::kField1));
  const auto& nodes = bkpBack.getRecordList(SapHanaBkp::kNodeList);
  ASSERT_EQ(kHardStrings.size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(SapHanaSnapMetadata::kType, nodes[i].getType());
    EXPECT_EQ(kHardStrings[i], nodes[i].getString(SapHanaSnapMetadata::kHostName)) << i;
    EXPECT_EQ((std::vector<std::string>{kHardStrings[i], "/hana/data/" + kHardStrings[i]}),
              nodes[i].getStringList(SapHanaSnapMetadata::kDataPaths));
  }

  // Indented text written by hand is read too.
  SapHanaBkp hand;
  // Hand-written text: blank lines, indentation and a \r\n between elements are skipped. The
  // blanks inside the s element are kept, as the " host a " check shows. The expectations tie i
  // x=1 t=1 to kField1, rl x=7 t=19 to kNodeList and s x=3 t=6 to kHostName.
  ASSERT_EQ(0, hand.unserialize("<?xml version=\"1.0\"?>\n<msg mod=\"21\" typ=\"243\">\n"
                                "  <i x=\"1\" t=\"1\">7</i>\r\n"
                                "  <rl x=\"7\" t=\"19\">\n    <msg mod=\"21\" typ=\"314\">\n"
                                "      <s x=\"3\" t=\"6\"> host a </s>\n    </msg>\n  </rl>\n"
                                "</msg>\n"));
  EXPECT_EQ(7, hand.getInt(SapHanaBkp::kField1));
  ASSERT_EQ(1u, hand.getRecordList(SapHanaBkp::kNodeList).size());
  EXPECT_EQ(" host a ",
            hand.getRecordList(SapHanaBkp::kNodeList)[0].getString(SapHanaSnapMetadata::kHostName));
}

TEST(MessageLayer, ReadsNeverCreateFieldsAndSettersReplaceKind) {
  CNMessageBase m(100, 1);
  m.setInt(kA, 42);
  m.setString(kB, "text");
  const CNMessageBase& c = m;

  // Absent ids, a tag that does not match, and fields of another kind all read as absent.
  EXPECT_EQ("", c.getString(kA));
  EXPECT_EQ(0, c.getInt(kB));
  // kA and kB are skipped only for the int and string getters, since they hold those kinds. {1, 2}
  // has kA's index but a different tag, so it must read as absent.
  for (const CNFieldId& id : {kC, kD, CNFieldId{1, 2}, kA, kB}) {
    if (id.index != kA.index && id.index != kB.index) {
      EXPECT_EQ(0, c.getInt(id));
      EXPECT_EQ("", c.getString(id));
    }
    EXPECT_EQ(nullptr, c.getRecord(id));
    EXPECT_TRUE(c.getIntList(id).empty());
    EXPECT_TRUE(c.getStringList(id).empty());
    EXPECT_TRUE(c.getRecordList(id).empty());
  }
  // After all the reads above, still only the two set fields exist; getters never add one.
  EXPECT_EQ(2u, m.fieldCount());
  EXPECT_FALSE(m.isSet(kC));
  EXPECT_FALSE(m.isSet({1, 2}));
  EXPECT_EQ(42, m.getInt(kA));

  // Hashes travel with ids but do not matter.
  EXPECT_EQ(42, m.getInt({1, 1, 0xdead, 0xbeef}));

  // Setters replace the kind; mutable accessors create or return the existing value.
  m.setString(kA, "now a string");
  EXPECT_EQ(0, m.getInt(kA));
  EXPECT_EQ("now a string", m.getString(kA));
  // A string field is replaced by a new record with module 18 and type 46.
  CNMessageBase& rec = m.mutableRecord(kA, 18, 46);
  EXPECT_EQ(18u, rec.getModule());
  EXPECT_EQ(&rec, &m.mutableRecord(kA, 1, 1));  // existing record is kept
  EXPECT_EQ(&rec, m.getRecord(kA));
  m.mutableIntList(kD).push_back(3);
  m.mutableIntList(kD).push_back(4);
  EXPECT_EQ((std::vector<int64_t>{3, 4}), m.getIntList(kD));
  // Three fields: kA, kB and kD.
  EXPECT_EQ(3u, m.fieldCount());

  m.clearField(kB);
  EXPECT_FALSE(m.isSet(kB));
  // The source is a record inside m itself. The copy into kC must finish while that reference is
  // still valid.
  m.setRecord(kC, *m.getRecord(kA));  // copying a record from the same message is safe
  EXPECT_EQ(46u, m.getRecord(kC)->getType());
  m.clear();
  EXPECT_EQ(0u, m.fieldCount());
}

TEST(MessageLayer, BadOrForeignTextFailsAndLeavesMessageAlone) {
  std::string deep;
  // 100000 nested levels that are never closed.
  for (int i = 0; i < 100000; ++i) deep += "<r x=\"1\" t=\"1\"><msg mod=\"1\" typ=\"1\">";
  deep = "<msg mod=\"21\" typ=\"243\">" + deep;  // never closed, and far too deep

  // Seventy properly closed levels, more than the 64 that NestingDepthIsBounded shows still
  // round-trip.
  std::string tooDeep = "<msg mod=\"21\" typ=\"243\">";
  for (int i = 0; i < 70; ++i) tooDeep += "<r x=\"1\" t=\"1\"><msg mod=\"1\" typ=\"1\">";
  for (int i = 0; i < 70; ++i) tooDeep += "</msg></r>";
  tooDeep += "</msg>";

  const std::string open = "<msg mod=\"21\" typ=\"243\">";
  // Rejected inputs: empty or whitespace-only text; a wrong root tag, module or type; a missing,
  // extra or duplicated attribute; text before or after the root; ints with letters, a leading
  // blank, no digits or one past int64 max; an index below zero or above 32 bits; one index used
  // twice; unknown elements; stray text; a record holding zero, two or a non-msg child; malformed
  // list items; a refused e attribute; markup inside a string.
  const std::vector<std::string> bad = {
      "",
      "not xml",
      "<msg",
      "<msg mod=\"21\" typ=\"243\"><i x=\"1\" t=\"1\">5</i>",
      "<msg mod=\"21\" typ=\"314\"/>",  // another class
      "<msg mod=\"100\" typ=\"243\"/>",
      "<message mod=\"21\" typ=\"243\"/>",
      "<msg typ=\"243\"/>",
      "<msg mod=\"21\" typ=\"243\"/><msg mod=\"21\" typ=\"243\"/>",
      "<msg mod=\"21\" typ=\"243\" extra=\"1\"/>",
      "<msg mod=\"21\" typ=\"243\"/>trailing",
      "leading<msg mod=\"21\" typ=\"243\"/>",
      "   ",
      open + "<i x=\"1\" t=\"1\">12x</i></msg>",
      open + "<i x=\"1\" t=\"1\"> 12</i></msg>",
      open + "<i x=\"1\" t=\"1\"></i></msg>",
      open + "<i x=\"1\" t=\"1\">9223372036854775808</i></msg>",
      open + "<i x=\"-1\" t=\"1\">1</i></msg>",
      open + "<i x=\"4294967296\" t=\"1\">1</i></msg>",
      open + "<i t=\"1\">1</i></msg>",
      open + "<i x=\"1\" x=\"2\" t=\"1\">1</i></msg>",
      open + "<i x=\"1\" t=\"1\">1</i><s x=\"1\" t=\"1\">dup</s></msg>",
      open + "<q x=\"1\" t=\"1\">1</q></msg>",
      open + "stray text<i x=\"1\" t=\"1\">1</i></msg>",
      open + "<r x=\"1\" t=\"1\"></r></msg>",
      open + "<r x=\"1\" t=\"1\"><msg mod=\"1\" typ=\"1\"/><msg mod=\"1\" typ=\"1\"/></r></msg>",
      open + "<r x=\"1\" t=\"1\"><i x=\"1\" t=\"1\">1</i></r></msg>",
      open + "<r x=\"1\" t=\"1\"><msg mod=\"1\"/></r></msg>",
      open + "<il x=\"1\" t=\"1\"><v>1</v><w>2</w></il></msg>",
      open + "<il x=\"1\" t=\"1\"><v>1.5</v></il></msg>",
      open + "<sl x=\"1\" t=\"1\"><v e=\"x\">4g</v></sl></msg>",
      open + "<s x=\"1\" t=\"1\" e=\"b64\">aa</s></msg>",
      open + "<s x=\"1\" t=\"1\"><b/></s></msg>",
      open + "<rl x=\"7\" t=\"19\"><msg mod=\"21\" typ=\"314\"><z/></msg></rl></msg>",
      deep,
      tooDeep,
  };

  SapHanaBkp m;
  m.setInt(SapHanaBkp::kField1, 9);
  SapHanaSnapMetadata node;
  node.setString(SapHanaSnapMetadata::kHostName, "hana01");
  m.mutableRecordList(SapHanaBkp::kNodeList).push_back(node);
  // The message is filled first so that a failed read can be seen to leave it untouched.
  const std::string before = text(m);

  for (const std::string& t : bad) {
    // Only the first 200 characters go into the failure message, because deep is several megabytes
    // long.
    EXPECT_NE(0, m.unserialize(t)) << t.substr(0, 200);
    // Unchanged text after each failure means a bad input must not apply any part of itself before
    // the error is found.
    EXPECT_EQ(before, text(m)) << t.substr(0, 200);
  }
}

TEST(MessageLayer, NestingDepthIsBounded) {
  // Builds depth records, each the kA field of the one above, with kB set in the innermost.
  // chain(2) gives root, then kA, then kA with kB = 2.
  auto chain = [](int depth) {
    CNMessageBase root(1, 1);
    CNMessageBase* cur = &root;
    // cur stays valid because nothing above it is changed after it is taken.
    for (int i = 0; i < depth; ++i) cur = &cur->mutableRecord(kA, 1, 1);
    cur->setInt(kB, depth);
    return root;
  };
  CNMessageBase ok = chain(64), back(1, 1);
  ASSERT_EQ(0, back.unserialize(text(ok)));
  const CNMessageBase* cur = &back;
  // Exactly 64 getRecord steps must each find a record; a null at any step stops the loop and
  // fails the assert.
  for (int i = 0; i < 64 && cur; ++i) cur = cur->getRecord(kA);
  ASSERT_TRUE(cur);
  EXPECT_EQ(64, cur->getInt(kB));

  std::string t = "unchanged";
  // At 65 levels serialize fails and leaves the output string untouched. The writer refuses what
  // the reader would reject.
  EXPECT_NE(0, chain(65).serialize(t));  // what could not be read back is not written
  EXPECT_EQ("unchanged", t);
}

TEST(MessageLayer, CopiesAreDeep) {
  const BrowseRequest original = makeRequest();
  const std::string before = text(original);

  BrowseRequest copy(original);
  // Module and type 0, 0 are ignored because the entity record already exists; only the copy's
  // value changes.
  copy.mutableRecord(BrowseRequest::kEntity, 0, 0).setInt(Entity::kClientId, 1);
  // Reaches three levels down through lists and records. The original's inner strings must survive
  // this clear.
  copy.mutableRecordList(BrowseRequest::kQueries)[0]
      .mutableRecordList(Query::kCriteria)[0]
      .mutableRecord(Criteria::kField1, 0, 0)
      .mutableStringList(Criteria::kInnerValues)
      .clear();
  copy.mutableStringList(kF).push_back("more");

  BrowseRequest assigned;
  assigned = original;
  assigned.mutableRecord(BrowseRequest::kExtended, 0, 0).clear();

  // The original's text is unchanged after both the copy and the assigned message were changed, so
  // neither shares nested storage with it.
  EXPECT_EQ(before, text(original));
  EXPECT_NE(before, text(copy));
  EXPECT_NE(before, text(assigned));

  // Moves carry everything over; a record can be assigned from inside its own tree.
  BrowseRequest moved(std::move(copy));
  // The moved-to message holds the value set on copy before the move.
  EXPECT_EQ(1, moved.getRecord(BrowseRequest::kEntity)->getInt(Entity::kClientId));
  CNMessageBase holder(1, 1);
  holder.setRecord(kA, original);
  // holder is assigned from a record it owns, so the source must be copied before holder's own
  // fields are dropped. Matching text shows the module and type came across too.
  holder = *holder.getRecord(kA);
  EXPECT_EQ(before, text(holder));
}

}  // namespace

namespace {

// Formatted once into a buffer sized from the arguments, or the slow way: the same text as the C
// library prints, short or long, whatever the conversions.
#define EXPECT_FORMATTED_AS_THE_C_LIBRARY_DOES(...)                   \
  do {                                                                \
    const int size = std::snprintf(nullptr, 0, __VA_ARGS__);          \
    std::string theirs(static_cast<size_t>(size), '\0');              \
    std::snprintf(theirs.data(), theirs.size() + 1, __VA_ARGS__);     \
    EXPECT_EQ(FXString::Format(__VA_ARGS__), theirs) << #__VA_ARGS__; \
  } while (0)

// The macro asks snprintf for the length with a null buffer, sizes a string to that length, prints
// into it, and compares the result with FXString::Format on the same arguments.
TEST(FormattedText, IsWhatTheCLibraryPrints) {
  // A 100000-character argument makes the result far longer than any small fixed buffer.
  const std::string big(100000, 'x');
  const char* none = nullptr;
  EXPECT_FORMATTED_AS_THE_C_LIBRARY_DOES("Received response [%s]", big.c_str());
  EXPECT_FORMATTED_AS_THE_C_LIBRARY_DOES("%s|%.5s|%-8s|%8.3s", big.c_str(), big.c_str(), "ab",
                                         "abcdef");
  // -2147483647 - 1 is the int minimum, written this way because the literal 2147483648 would not
  // fit in int before the minus is applied.
  EXPECT_FORMATTED_AS_THE_C_LIBRARY_DOES("%d %ld %lld %zu %llu %lx %o %5u %-+6d %c %%",
                                         -2147483647 - 1, -9223372036854775807L, -1LL,
                                         static_cast<size_t>(-1), ~0ULL, ~0UL, ~0u, 7u, 42, 'q');
  // Group separators, a width from the arguments, floating point and a null string: whatever the
  // bound makes of them.
  EXPECT_FORMATTED_AS_THE_C_LIBRARY_DOES("%'lld %*d %.3f %s %s", 1234567890123LL, 300, 5, 2.5, none,
                                         big.c_str());
  // %300.250lld prints 12 as 250 digits with leading zeros, right-aligned in 300 columns. %p
  // matches because both sides print the same address in the same run.
  EXPECT_FORMATTED_AS_THE_C_LIBRARY_DOES("%300.250lld|%hhd|%hd|%jd|%td|%p", 12LL,
                                         static_cast<signed char>(-5), static_cast<short>(-7000),
                                         static_cast<intmax_t>(-3), static_cast<ptrdiff_t>(9),
                                         static_cast<void*>(&none));
}

}  // namespace
