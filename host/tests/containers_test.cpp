// Containers own what they are given and destroy it exactly once; Table keeps cells as text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kv_agent_types.h"
#include "kv_array.h"
#include "kv_message.h"
#include "kv_stringlist.h"
#include "kv_table.h"

namespace {

// Test payload whose destruction is counted by DestroyTracked, so a test can check how many
// objects a container destroyed and when.
struct Tracked {
  explicit Tracked(int v) : value(v) {}
  int value;
};
// Counts DestroyTracked calls; each block resets it to zero before it starts counting.
int g_destroyed = 0;
// The destroyer handed to the containers. It counts and then deletes, so a destroy that ran twice
// would show as a count too high.
void DestroyTracked(Tracked* t) {
  g_destroyed++;
  delete t;
}

TEST(ObjectArray, OwnershipDecidesDestruction) {
  g_destroyed = 0;
  {
    // Owning array of five objects. The expected count climbs through remove (1), take (still 1,
    // because the caller deletes), set over an element (2) and the three left at scope exit (5).
    ObjectArray<Tracked> owned(0, 2, Ownership::True, DestroyTracked);
    for (int i = 0; i < 5; i++) owned.add(new Tracked(i));
    owned.remove(0);
    EXPECT_EQ(g_destroyed, 1);
    // remove(0) shifted the elements down, so index 0 now holds value 1; take hands it out without
    // calling the destroyer.
    Tracked* taken = owned.take(0);  // value 1, handed to us
    EXPECT_EQ(taken->value, 1);
    EXPECT_EQ(g_destroyed, 1);
    delete taken;
    // After the take, index 0 held value 2; overwriting it in an owning array destroys that old
    // object.
    owned.set(0, new Tracked(20));  // replaces value 2
    EXPECT_EQ(g_destroyed, 2);
    // The array now holds 20, 3, 4; sorting descending gives 20, 4, 3, so the largest value comes
    // first.
    owned.sort([](const Tracked* a, const Tracked* b) { return a->value > b->value; });
    EXPECT_EQ(owned.get(0)->value, 20);
    EXPECT_EQ(owned.indexOf(owned.get(2)), 2);
    // Index 3 is one past the last of three elements, and get is expected to answer nullptr rather
    // than fail.
    EXPECT_EQ(owned.get(3), nullptr);
    owned.remove(7);  // out of range: nothing happens
    EXPECT_EQ(owned.size(), 3);
  }
  EXPECT_EQ(g_destroyed, 5);  // the remaining three went with the array

  g_destroyed = 0;
  Tracked keep(1);
  {
    // Non-owning array that holds the address of a stack object; if remove or destruction called
    // the destroyer, delete would run on a stack address.
    ObjectArray<Tracked> borrowed(0, 16, Ownership::False, DestroyTracked);
    borrowed.add(&keep);
    borrowed.remove(0);
    borrowed.add(&keep);
  }
  EXPECT_EQ(g_destroyed, 0);

  // Value array: 3, 1, 2 sorted ascending is 1, 2, 3, and removing index 0 leaves 2, 3.
  StructArray<int> values;
  for (int v : {3, 1, 2}) values.add(v);
  values.sort([](int a, int b) { return a < b; });
  values.remove(0);
  EXPECT_EQ(values.size(), 2);
  EXPECT_EQ(*values.get(0), 2);
  EXPECT_EQ(values.get(5), nullptr);
}

TEST(StringContainers, ListSetAndMap) {
  StringList list;
  list.add(L"alpha");
  // UTF-8 bytes go in, and the same text is expected back as a wide string at index 1.
  list.addUtf8("b\xC3\xA9ta");
  list.addPreallocated(MemCopyStringW(L"Gamma"));
  EXPECT_EQ(list.indexOf(L"b\u00E9ta"), 1);
  // indexOf compares with case, so "gamma" misses "Gamma"; only indexOfIgnoreCase finds it at
  // index 2.
  EXPECT_EQ(list.indexOf(L"gamma"), -1);
  EXPECT_EQ(list.indexOfIgnoreCase(L"gamma"), 2);
  StringList more;
  more.add(L"delta");
  // addAll appends "delta" after the three entries; removing "alpha" leaves three, so index 3 is
  // past the end.
  list.addAll(more);
  list.remove(0);
  EXPECT_STREQ(list.join(L",").cstr(), L"b\u00E9ta,Gamma,delta");
  EXPECT_EQ(list.get(3), nullptr);

  StringSet set;
  set.add(L"x");
  set.addPreallocated(MemCopyStringW(L"y"));
  // A second "x" does not grow the set, and contains is case-sensitive, so "Y" is not found.
  set.add(L"x");
  EXPECT_TRUE(set.contains(L"y"));
  EXPECT_FALSE(set.contains(L"Y"));
  EXPECT_EQ(set.size(), 2);

  g_destroyed = 0;
  {
    // Owning map whose destroyer casts each stored pointer back to Tracked.
    StringMapBase map(true, [](void* p) { DestroyTracked(static_cast<Tracked*>(p)); });
    Tracked* a = new Tracked(1);
    map.setObject(L"a", a);
    map.setObject(L"a", a);  // same object again: must not be destroyed
    EXPECT_EQ(g_destroyed, 0);
    // A different object under an existing key destroys the old one (value 1).
    map.setObject(L"a", new Tracked(2));
    EXPECT_EQ(g_destroyed, 1);
    // Adds keys "0" to "3" with values 0 to 3.
    for (int i = 0; i < 4; i++) map.setObject(std::to_wstring(i).c_str(), new Tracked(i));
    // The callback keeps the entries for which it returns true (even values), so keys "1" and "3"
    // are dropped and destroyed, bringing the count from 1 to 3.
    map.filterElements([](const wchar_t*, void* o) { return static_cast<Tracked*>(o)->value % 2 == 0; });
    EXPECT_EQ(g_destroyed, 3);  // values 1 and 3 filtered out
    EXPECT_EQ(map.getObject(L"1"), nullptr);
    EXPECT_EQ(static_cast<Tracked*>(map.getObject(L"a"))->value, 2);
    // Removing "a" destroys value 2; a missing key changes nothing.
    map.remove(L"a");
    map.remove(L"missing");
    EXPECT_EQ(g_destroyed, 4);
  }
  // Keys "0" and "2" were still in the map and went with it.
  EXPECT_EQ(g_destroyed, 6);
}

TEST(StringContainers, FillMessageNumbersFieldsFromBase) {
  StringList list;
  list.add(L"first");
  list.add(L"second");
  KVCPMessage msg;
  // The count goes into field 10 and the strings into consecutive fields starting at 1000, so two
  // entries fill 1000 and 1001 and nothing more.
  list.fillMessage(&msg, 1000, 10);
  EXPECT_EQ(msg.getFieldAsUInt32(10), 2u);
  wchar_t buffer[32];
  EXPECT_STREQ(msg.getFieldAsString(1000, buffer, 32), L"first");
  EXPECT_STREQ(msg.getFieldAsString(1001, buffer, 32), L"second");
  EXPECT_FALSE(msg.isFieldExist(1002));
}

TEST(TableTest, ColumnsRowsAndCells) {
  Table t;
  // addColumn returns the new column's index; names match without case, so "name" repeats "NAME",
  // gets -1 and is not added.
  EXPECT_EQ(t.addColumn(L"NAME", MetricDataType::String, L"Name", true), 0);
  EXPECT_EQ(t.addColumn(L"VALUE", MetricDataType::Float), 1);
  EXPECT_EQ(t.addColumn(L"name", MetricDataType::Int32), -1);
  EXPECT_EQ(t.getNumColumns(), 2);
  EXPECT_EQ(t.getColumnIndex(L"value"), 1);
  EXPECT_EQ(t.getColumnIndex(L"missing"), -1);
  EXPECT_TRUE(t.getColumn(0).isInstance);
  // Without a display name, the column name is used.
  EXPECT_EQ(t.getColumn(1).displayName, L"VALUE");

  int row = t.addRow();
  t.setAt(row, 0, L"cpu");
  t.setAt(row, 1, 2.5, 3);  // "%1.*f" and nothing else: zeroes stay
  row = t.addRow();
  t.setPreallocatedAt(row, 0, MemCopyStringW(L"mem"));
  // INT64_MIN prints in full with its sign.
  t.setAt(row, 1, static_cast<int64_t>(INT64_MIN));
  // Column 5 and row 9 are out of range; these calls are expected to leave rows 0 and 1 as they
  // were.
  t.setAt(row, 5, L"ignored");
  t.setAt(9, 0, L"ignored");
  t.setPreallocatedAt(9, 0, MemCopyStringW(L"freed anyway"));
  // A column added after rows exist still gets the next index, and the existing rows can be
  // written in it.
  EXPECT_EQ(t.addColumn(L"COUNT", MetricDataType::UInt64), 2);  // rows get the new cell
  t.setAt(row, 2, static_cast<uint64_t>(UINT64_MAX));
  t.setAt(0, 2, static_cast<uint32_t>(7));

  EXPECT_STREQ(t.getAsString(0, 1), L"2.500");
  EXPECT_STREQ(t.getAsString(1, 0), L"mem");
  EXPECT_STREQ(t.getAsString(1, 1), L"-9223372036854775808");
  EXPECT_STREQ(t.getAsString(1, 2), L"18446744073709551615");
  EXPECT_STREQ(t.getAsString(0, 2), L"7");
  // Row 2 was never added and column -1 is negative; both reads give nullptr.
  EXPECT_EQ(t.getAsString(2, 0), nullptr);
  EXPECT_EQ(t.getAsString(0, -1), nullptr);
}

TEST(AgentTypes, CodeNames) {
  EXPECT_STREQ(MetricResultName(MetricResult::Success), L"Success");
  EXPECT_STREQ(MetricResultName(MetricResult::Unsupported), L"Unsupported");
  EXPECT_STREQ(MetricResultName(MetricResult::Error), L"Error");
  EXPECT_STREQ(MetricResultName(MetricResult::NoSuchInstance), L"NoSuchInstance");
  // A value outside the enumerators is named "Unknown".
  EXPECT_STREQ(MetricResultName(static_cast<MetricResult>(9)), L"Unknown");
  const wchar_t* types[] = {L"Int32", L"UInt32", L"Int64", L"UInt64", L"String", L"Float"};
  // MetricDataType values 0 to 5 must map in this order to these names.
  for (int i = 0; i < 6; i++) EXPECT_STREQ(MetricDataTypeName(static_cast<MetricDataType>(i)), types[i]);
}

}  // namespace
