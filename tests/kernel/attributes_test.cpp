/*
 * Tests the attribute lists. Names are interned case-insensitively into ids that hold a hash byte
 * and a serial. Each list is a singly linked Attribute list with new names at the front, set
 * through typed setters and read through converting getters. Copies drop hidden and unkept names,
 * and the file also covers the text form of a node and the colour helpers. Each test builds its
 * list in a ListGuard, so the list is freed when the test ends, even after a failed ASSERT.
 */
#include "kernel/attributes.h"
#include "kernel/errors.h"
#include "kernel/geom_object.h"
#include "test_util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kerfo_test::LogCapture;

namespace {

// Names of a list in list order.
std::vector<std::string> Names(const Attribute *list) {
  std::vector<std::string> names;
  // AttrIdName gives back the spelling a name was first interned with, so the result shows stored
  // spellings, not those passed later.
  for (const Attribute *a = list; a; a = a->next) names.push_back(AttrIdName(a->name));
  return names;
}

struct ListGuard {
  Attribute *list = nullptr;
  ~ListGuard() { FreeAttrs(&list); }
};

} // namespace

TEST(AttrNames, InterningIsCaseInsensitiveAndKeepsTheFirstSpelling) {
  // Interned first here, so every later case variant maps back to this spelling.
  AttrId first = AttrNameId("KerfoColour");
  struct Row {
    const char *name, *same_as;
  };
  const Row rows[] = {
      {"KerfoColour", "kerfocolour"},
      {"KERFOCOLOUR", "kerfocolour"},
      {"kErFoCoLoUr", "KerfoColour"},
      {"_hiddenThing", "_HIDDENTHING"},
      {"", ""},
  };
  for (const Row &r : rows) EXPECT_EQ(AttrNameId(r.name), AttrNameId(r.same_as)) << r.name;
  EXPECT_EQ(AttrNameId("kerfocolour"), first);
  EXPECT_STREQ(AttrIdName(AttrNameId("kerfocolour")), "KerfoColour");
  EXPECT_NE(AttrNameId("KerfoColour"), AttrNameId("KerfoColours"));
}

TEST(AttrNames, IdsCarryTheHashInTheTopByteAndASerialBelow) {
  // 'A' & 0xDF = 65, 'a' & 0xDF = 65: the one-letter names land in bucket 65.
  AttrId a = AttrNameId("a");
  EXPECT_EQ(a >> 24, 65u);
  // "ab" and "ba" share a hash but are different names: consecutive serials.
  AttrId ab = AttrNameId("zq_ab"), ba = AttrNameId("zq_ba");
  EXPECT_EQ(ab >> 24, ba >> 24);
  // Two new names in one bucket get consecutive serials in the low 24 bits.
  EXPECT_EQ((ba & 0xFFFFFF), (ab & 0xFFFFFF) + 1);
  // Only the first 31 characters count toward the hash.
  std::string long1(31, 'x'), long2(31, 'x');
  long1 += "A";
  long2 += "B";
  // Only the 32nd character differs, so the hash bytes match but the serials keep the ids apart.
  EXPECT_EQ(AttrNameId(long1.c_str()) >> 24, AttrNameId(long2.c_str()) >> 24);
  EXPECT_NE(AttrNameId(long1.c_str()), AttrNameId(long2.c_str()));
  // An id that was never issued reads back as "__undefined__".
  EXPECT_STREQ(AttrIdName(0xFE00FFFFu), "__undefined__");
}

TEST(Attributes, NewNamesGoFirstAndReplacementsKeepTheirPlace) {
  ListGuard g;
  SetIntAttr(&g.list, "one", 1);
  SetRealAttr(&g.list, "two", 2.0);
  SetStrAttr(&g.list, "three", "3");
  EXPECT_EQ(Names(g.list), (std::vector<std::string>{"three", "two", "one"}));
  // Setting an existing name, in any case and of any kind, replaces the value in place, keeping
  // the list order and the first spelling.
  SetStrAttr(&g.list, "TWO", "now a string");
  EXPECT_EQ(Names(g.list), (std::vector<std::string>{"three", "two", "one"}));
  EXPECT_STREQ(GetStrAttr(g.list, "two"), "now a string");
  SetIntAttr(&g.list, "Color", 4);
  SetIntAttr(&g.list, "COLOR", 5);
  EXPECT_EQ(GetIntAttr(g.list, "color"), 5);
  EXPECT_EQ(Names(g.list).size(), 4u);
}

TEST(Attributes, GettersConvertOrGiveTheMissingValue) {
  ListGuard g;
  SetRealAttr(&g.list, "pos", 2.9);
  SetRealAttr(&g.list, "neg", -2.9);
  SetRealAttr(&g.list, "huge", 1e300);
  SetStrAttr(&g.list, "text", "2.5");
  SetStrAttr(&g.list, "word", "abc");
  SetIntAttr(&g.list, "count", 7);
  SetUVAttr(&g.list, "uv", 0.5, 0.25);
  struct Row {
    const char *name;
    int as_int;
    double as_real;
  };
  // Reals truncate toward zero (2.9 gives 2, -2.9 gives -2), and 1e300 gives 2147483647. Numeric
  // text is parsed for both getters. Text that is no number gives int 0 but real 1e30. A UV node
  // and a missing name both give -32767 and 1e30.
  const Row rows[] = {
      {"pos", 2, 2.9},   {"neg", -2, -2.9}, {"huge", 2147483647, 1e300}, {"text", 2, 2.5},
      {"word", 0, 1e30}, {"count", 7, 7.0}, {"uv", -32767, 1e30},        {"missing", -32767, 1e30},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(GetIntAttr(g.list, r.name), r.as_int) << r.name;
    EXPECT_EQ(GetRealAttr(g.list, r.name), r.as_real) << r.name;
  }
  EXPECT_EQ(GetColorAttr(g.list), 999);
  EXPECT_EQ(GetStrAttr(g.list, "count"), nullptr);
  EXPECT_EQ(GetObjAttr(g.list, "text"), nullptr);
  EXPECT_EQ(GetPtrAttr(g.list, "missing"), nullptr);
}

TEST(Attributes, UVFromATextBecomesAUVNode) {
  ListGuard g;
  SetStrAttr(&g.list, "uvvals", "0.25 0.75");
  // Reading parses the text and turns the node into a UV node in place, as the kind check shows; a
  // text holding one number stays a string.
  float *uv = GetUVValues(g.list);
  ASSERT_NE(uv, nullptr);
  EXPECT_FLOAT_EQ(uv[0], 0.25f);
  EXPECT_FLOAT_EQ(uv[1], 0.75f);
  EXPECT_EQ(g.list->kind, AttrKind::UV);
  SetStrAttr(&g.list, "bad", "0.25");
  EXPECT_EQ(GetUVAttr(g.list, "bad"), nullptr);
  EXPECT_EQ(FindAttr(g.list, "bad")->kind, AttrKind::String);
}

TEST(Attributes, SettingANodeToItsOwnValueIsSafe) {
  ListGuard g;
  SetStrAttr(&g.list, "name", "kept text");
  // The new text is the node's own text, and the test expects it to survive the replacement.
  SetStrAttr(&g.list, "name", GetStrAttr(g.list, "name"));
  EXPECT_STREQ(GetStrAttr(g.list, "name"), "kept text");
  GeomObject *obj = NewNumberObject(3);
  SetObjAttr(&g.list, "obj", obj);
  // Setting the same object twice must leave it alive and readable with its value.
  SetObjAttr(&g.list, "obj", obj);
  EXPECT_EQ(GetObjAttr(g.list, "obj"), obj);
  EXPECT_EQ(obj->u.number, 3);
}

TEST(Attributes, RemoveTakesEveryNodeOfTheName) {
  ListGuard g;
  SetIntAttr(&g.list, "a", 1);
  SetIntAttr(&g.list, "b", 2);
  // A second node of the same name, as a hand-built list may hold.
  Attribute *extra = nullptr;
  SetIntAttr(&extra, "A", 3);
  // Linking by hand gives two nodes whose names differ only in case; RemoveAttr removes both.
  extra->next = g.list;
  g.list = extra;
  RemoveAttr(&g.list, "a");
  EXPECT_EQ(Names(g.list), (std::vector<std::string>{"b"}));
}

TEST(Attributes, CopySkipsHiddenNamesAndDeepCopiesObjects) {
  ListGuard g;
  SetIntAttr(&g.list, "_internal", 1);
  SetIntAttr(&g.list, "visible", 2);
  // Names beginning with an underscore are left out of a copy.
  Attribute *copy = CopyAttrs(g.list);
  EXPECT_EQ(Names(copy), (std::vector<std::string>{"visible"}));
  FreeAttrs(&copy);

  GeomObject *item = NewPointObject(1, 2, 3);
  GeomObject *list = NewListObject("L");
  ListAppend(list, item);
  SetObjAttr(&g.list, "shape", list);
  int dummy;
  SetRefPtrAttr(&g.list, "ref", &dummy);
  copy = CopyAttrs(g.list);
  GeomObject *copied = GetObjAttr(copy, "shape");
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, list);
  EXPECT_STREQ(copied->name, "L");
  ASSERT_EQ(ListLength(copied), 1);
  EXPECT_NE(ListGetItem(copied, 0), item); // attribute objects never share list items
  // The copy holds its own item, and the original item's reference count stays 1.
  EXPECT_EQ(item->refCount, 1);
  EXPECT_EQ(GetRefPtrAttr(copy, "ref"), &dummy);
  FreeAttrs(&copy);
}

TEST(Attributes, CopyOfAPointerAttributeReportsAndCopiesNoValue) {
  LogCapture log;
  ListGuard g;
  int dummy;
  SetPtrAttr(&g.list, "cache", &dummy);
  Attribute *copy = CopyAttrs(g.list);
  ASSERT_NE(copy, nullptr);
  // A plain pointer node is copied with its kind but a null value, and one message is logged.
  EXPECT_EQ(copy->kind, AttrKind::Pointer);
  EXPECT_EQ(copy->value.ptr, nullptr);
  EXPECT_EQ(log.count("Ovra PRSR Lib: Attempt to copy a pointer attribute\n"), 1);
  FreeAttrs(&copy);
}

TEST(Attributes, KeepListLimitsCopies) {
  ListGuard g;
  SetIntAttr(&g.list, "color", 3);
  SetStrAttr(&g.list, "rgb", "1,2,3");
  SetIntAttr(&g.list, "width", 2);
  // The keep list ends with nullptr and matches names in any case, so "RGB" keeps "rgb".
  const char *keep[] = {"RGB", "width", nullptr};
  SetAttrKeepList(keep);
  Attribute *copy = CopyAttrs(g.list);
  // The keep list holds for every later CopyAttrs until it is reset; after the reset all three
  // names are copied.
  SetAttrKeepList(nullptr);
  EXPECT_EQ(Names(copy), (std::vector<std::string>{"width", "rgb"}));
  FreeAttrs(&copy);
  copy = CopyAttrs(g.list);
  EXPECT_EQ(Names(copy).size(), 3u);
  FreeAttrs(&copy);
}

TEST(Attributes, VisibleIterationPassesOverHiddenNames) {
  ListGuard g;
  SetIntAttr(&g.list, "last", 1);
  SetIntAttr(&g.list, "_mid", 2);
  SetIntAttr(&g.list, "first", 3);
  SetIntAttr(&g.list, "_top", 4);
  std::vector<std::string> seen;
  // FirstVisibleAttr and NextVisibleAttr skip underscore names; the list runs _top, first, _mid,
  // last.
  for (const Attribute *a = FirstVisibleAttr(g.list); a; a = NextVisibleAttr(a))
    seen.push_back(AttrIdName(a->name));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "last"}));
}

TEST(Attributes, TextForm) {
  ListGuard g;
  SetIntAttr(&g.list, "width", 2);
  // AttrToText writes only the node it is given, here the head, which is the newest name.
  EXPECT_STREQ(AttrToText(g.list), "[width 2]");
  SetRealAttr(&g.list, "scale", 2.5);
  EXPECT_STREQ(AttrToText(g.list), "[scale 2.5]");
  SetUVAttr(&g.list, "uvvals", 0.5, 0.25);
  EXPECT_STREQ(AttrToText(g.list), "[uvvals \"0.5 0.25\"]");
  SetStrAttr(&g.list, "tag", "say \"hi\"");
  EXPECT_STREQ(AttrToText(g.list), "[tag \"say \\\"hi\\\"\"]");
  SetStrAttr(&g.list, "path", "C:\\parts\\a.otd");
  EXPECT_STREQ(AttrToText(g.list), "[path \"C:\\\\parts\\\\a.otd\"]");
  SetStrAttr(&g.list, "note", "two\nlines");
  EXPECT_STREQ(AttrToText(g.list), "[note \"two\\\nlines\"]");
  SetStrAttr(&g.list, "flag", "");
  EXPECT_STREQ(AttrToText(g.list), "[flag]");
  SetObjAttr(&g.list, "o", NewNumberObject(1));
  EXPECT_STREQ(AttrToText(g.list), "[o _OBJ_ATTR_NOT_CNVRTED_]");
  SetPtrAttr(&g.list, "p", nullptr);
  EXPECT_STREQ(AttrToText(g.list), "[p _PTR_ATTR_NOT_CNVRTED_]");
  SetRefPtrAttr(&g.list, "r", nullptr);
  EXPECT_STREQ(AttrToText(g.list), "[r _REFPTR_ATTR_NOT_CNVRTED_]");
}

TEST(Attributes, TextFormOfAnUnknownKindIsFatal) {
  Attribute bad{};
  bad.kind = 42;
  bad.name = AttrNameId("broken");
  // EXPECT_EXIT runs the call in a child process, which must end with code 255 and the fatal
  // message.
  EXPECT_EXIT(AttrToText(&bad), testing::ExitedWithCode(255), "Ovra Fatal Error: Undefined attribute type\n");
}

TEST(Attributes, Colours) {
  ListGuard g;
  int r = -1, gg = -1, b = -1;
  // With no colour set, the getter gives 0 and leaves the outputs untouched.
  EXPECT_EQ(GetRGBAttr(g.list, nullptr, &r, &gg, &b), 0);
  EXPECT_EQ(r, -1);
  SetColorAttr(&g.list, 12);
  EXPECT_EQ(GetColorAttr(g.list), 12);
  // Index 12 maps through the colour table to 255, 64, 64.
  ASSERT_EQ(GetRGBAttr(g.list, nullptr, &r, &gg, &b), 1);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(gg, 64);
  EXPECT_EQ(b, 64);
  // The setter stores the text "10,20,30" under "rgb", and GetRGBAttr then gives these values
  // rather than colour 12's.
  SetRGBAttr(&g.list, 10, 20, 30);
  EXPECT_STREQ(GetStrAttr(g.list, "rgb"), "10,20,30");
  ASSERT_EQ(GetRGBAttr(g.list, nullptr, &r, &gg, &b), 1);
  EXPECT_EQ(r + gg + b, 60);
  EXPECT_EQ(GetRGBAttr(g.list, "missing", &r, &gg, &b), 0);
  SetStrAttr(&g.list, "edge", " 1, 2,3");
  // Spaces before the numbers are accepted and null outputs are allowed; numbers not separated by
  // commas are rejected.
  EXPECT_EQ(GetRGBAttr(g.list, "edge", nullptr, nullptr, nullptr), 1);
  SetStrAttr(&g.list, "edgebad", "1 2 3");
  EXPECT_EQ(GetRGBAttr(g.list, "edgebad", &r, &gg, &b), 0);
  SetStrAttr(&g.list, "color", "7");
  EXPECT_EQ(GetColorAttr(g.list), 7);
  SetColorAttr(&g.list, 16); // outside the table: no colour unless rgb is set
  RemoveAttr(&g.list, "rgb");
  // Index 16 is past the table, so once rgb is removed no colour is found.
  EXPECT_EQ(GetRGBAttr(g.list, nullptr, &r, &gg, &b), 0);
  double dr, dg, db;
  EXPECT_EQ(GetRealRGBAttr(g.list, &dr, &dg, &db), 0);
  SetStrAttr(&g.list, "rgbDouble", "0.5,0.25,1");
  ASSERT_EQ(GetRealRGBAttr(g.list, &dr, &dg, &db), 1);
  EXPECT_EQ(dg, 0.25);
  EXPECT_EQ(AttrColorTable[6][0], 128);
  EXPECT_EQ(AttrColorTable[15][2], 255);
}

TEST(Attributes, GradientPointerIsAHiddenReference) {
  ListGuard g;
  int target;
  SetETGradientAttr(&g.list, &target);
  EXPECT_EQ(GetETGradientAttr(g.list), &target);
  // The gradient pointer is stored under a hidden name, so the list has no visible attribute.
  EXPECT_EQ(FirstVisibleAttr(g.list), nullptr);
}
