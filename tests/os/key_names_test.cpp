/*
 * Pins the text form of keybinds: a table from scancode to key name, the lookup from name to
 * scancode, modifier prefixes such as Shift+, and comma-separated lists. The parts depend on each
 * other's separators, since a comma inside a name would cut it in two when a list is split. Upper
 * and lower case matter in names and prefixes alike. KeyNames() returns a reference to one shared
 * table, which the last test requests from eight threads.
 */
#include "platform/os/key_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace larkmoor::os {
namespace {

TEST(KeyNames, TableRows) {
  const auto& names = KeyNames();
  EXPECT_EQ(names.size(), 105u);
  const struct {
    int scancode;
    const char* name;
  } rows[] = {
      {4, "A"},           {29, "Z"},       {30, "1"},        {38, "9"},
      {39, "0"},          {58, "F1"},      {69, "F12"},      {104, "F13"},
      {115, "F24"},       {89, "Numpad1"}, {97, "Numpad9"},  {98, "Numpad0"},
      {53, "Backtick"},   {46, "Plus"},    {47, "LBracket"}, {88, "NumpadEnter"},
      {87, "NumpadPlus"}, {79, "Right"},   {80, "Left"},     {71, "ScrollLock"},
  };
  for (const auto& r : rows) EXPECT_EQ(names.at(r.scancode), r.name) << r.scancode;
  // No name of the table holds a separator of the keybind values.
  std::set<std::string> distinct;
  for (const auto& [code, name] : names) {
    EXPECT_EQ(name.find_first_of(",+ "), std::string::npos) << name;
    distinct.insert(name);
  }
  // Two scancodes sharing a name would make the set smaller than the table, and that name could no
  // longer lead back to one scancode.
  EXPECT_EQ(distinct.size(), names.size());
  // Escape, the modifier and GUI keys, the numpad period and equals have no row.
  for (int code : {41, 99, 103, 224, 227, 231}) EXPECT_FALSE(names.contains(code)) << code;
}

TEST(KeyNames, ScancodesOfNamesBothProgramsRead) {
  EXPECT_EQ(ScancodeOfKeyName("Backtick"), 53);
  EXPECT_EQ(ScancodeOfKeyName("NumpadEnter"), 88);
  EXPECT_EQ(ScancodeOfKeyName("LShift"), 225);
  EXPECT_EQ(ScancodeOfKeyName("RAlt"), 230);
  // Shift names no side, so it has no single scancode, while LShift and RAlt do.
  EXPECT_FALSE(ScancodeOfKeyName("Shift"));
  EXPECT_FALSE(ScancodeOfKeyName("LMB"));
  EXPECT_FALSE(ScancodeOfKeyName("a"));  // names are exact
  EXPECT_EQ(LoneModifierName(228), "RCtrl");
  EXPECT_EQ(LoneModifierName(227), "");
}

TEST(KeyNames, ModifiersAndPrefixes) {
  const struct {
    const char* name;
    const char* base;
    int modifiers;
  } cases[] = {
      {"Shift+Up", "Up", kModifierShift},
      {"Ctrl+Alt+F5", "F5", kModifierCtrl | kModifierAlt},
      {"Control+A", "A", kModifierCtrl},
      {"Shift+", "", kModifierShift},
      {"+", "+", 0},
      {"Shift++", "+", kModifierShift},
      {"Foo+X", "Foo+X", 0},
      {"shift+X", "shift+X", 0},  // prefixes are exact words
      {"LShift", "LShift", 0},
  };
  // "Shift++" loses "Shift+" and keeps "+" as its base, while "Shift+" leaves an empty base. An
  // unknown word such as "Foo" is no prefix, so the whole text stays the base.
  for (const auto& c : cases) {
    const StrippedKey key = StripKeyModifiers(c.name);
    EXPECT_EQ(key.base, c.base) << c.name;
    EXPECT_EQ(key.modifiers, c.modifiers) << c.name;
  }
  EXPECT_EQ(HeldModifierPrefix(kModifierShift | kModifierAlt), "Shift+Alt+");
  // 7 sets all three modifier bits. Each word brings its own plus sign, so a base name can follow
  // directly.
  EXPECT_EQ(HeldModifierPrefix(7), "Shift+Ctrl+Alt+");
  EXPECT_EQ(HeldModifierPrefix(0), "");

  const auto control = FindModifierKey("Control");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->bit, kModifierCtrl);
  EXPECT_EQ(control->side, 0);
  EXPECT_EQ(FindModifierKey("RShift")->side, 1);
  EXPECT_FALSE(FindModifierKey("lshift"));
}

TEST(KeyNames, KeyLists) {
  // Empty text gives one empty item, not an empty list.
  EXPECT_EQ(SplitKeyList(""), std::vector<std::string>{""});
  EXPECT_EQ(SplitKeyList("A,,B"), (std::vector<std::string>{"A", "", "B"}));
  EXPECT_EQ(SplitKeyList(" Q , I\t"), (std::vector<std::string>{"Q", "I\t"}));
  // Joining drops empty items, so splitting "A,,B" and joining the result gives "A,B".
  EXPECT_EQ(JoinKeyList({"", "A", "", "Shift+B"}), "A,Shift+B");
  EXPECT_EQ(JoinKeyList({}), "");
}

TEST(KeyNames, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts and each thread writes its own slot, so
  // no lock is needed.
  std::vector<const void*> tables(8);
  for (size_t i = 0; i < tables.size(); ++i) {
    threads.emplace_back([&tables, i] { tables[i] = &KeyNames(); });
  }
  for (auto& t : threads) t.join();
  for (const void* table : tables) EXPECT_EQ(table, tables[0]);
}

}  // namespace
}  // namespace larkmoor::os
