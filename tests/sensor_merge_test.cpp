// The merge of a bus listing into the live set and its count message, with
// plain values: no window, no bus.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "bus/SensorMerge.h"

namespace {

// These tests pin down how a bus listing is merged into the live sensor set, and which Russian
// noun form the count message takes. Small builders make device codes and sensor records. Each row
// of the merge table gives a live set, a listing and the records expected afterwards, and one loop
// merges and compares them field by field. The count message and the plural rule beneath it have
// their own tables of numbers.
OW_SN Code(uint8_t family, uint8_t serial)
{
    OW_SN sn;
    sn.Type = family;
    sn.Number[0] = serial;
    sn.CRC = static_cast<uint8_t>(family ^ serial);  // the merge compares codes, it checks no CRC
    return sn;
}

// A and B share a family and differ by serial, while C is of a second family that must also get
// the thermometer bit.
const OW_SN A = Code(FamilyDS18B20, 1);
const OW_SN B = Code(FamilyDS18B20, 2);
const OW_SN C = Code(FamilyDS18S20, 3);
const OW_SN X = Code(0x22, 4);  // not a thermometer of ours

// The two defaults describe a sensor with no reading and no errors, so a row spells them out only
// when the merge has to preserve them.
SensorParam Known(const OW_SN& code, uint8_t use, uint8_t flag, int16_t termo = 0, uint8_t countErr = 0)
{
    SensorParam s;
    s.SN = code;
    s.Use = use;
    s.Flag = flag;
    s.Termo = termo;
    s.CountErr = countErr;
    return s;
}

struct After {
    OW_SN code;
    uint8_t use;
    uint8_t flag;
    int16_t termo;
    uint8_t countErr;
};

}  // namespace

// Known sensors stay in their old order and new codes follow in listing order: live {B} with found
// {C, B, A} gives B, C, A. A listed code is looked for only among the sensors known before the
// merge, so {B, B} adds two records to an empty set but none to a set that already holds B.
TEST(SensorMerge, FoundCodesIntoTheLiveSet)
{
    // This must stay a compile-time constant: the expected rows put values like T | FlagMissing,
    // an int, into a uint8_t inside braces, which C++ accepts only for constants that fit.
    const uint8_t T = FlagThermometer;
    const struct {
        const char* name;
        std::vector<SensorParam> live;
        std::vector<OW_SN> found;
        std::vector<After> after;
    } cases[] = {
        {"an empty set takes every code in the order found, each with its family bit", {}, {C, X, A},
         {{C, RoleNone, T, 0, 0}, {X, RoleNone, 0, 0, 0}, {A, RoleNone, T, 0, 0}}},
        {"a known sensor keeps its place, role, reading and flags; only the mark goes",
         {Known(B, RoleStill, FlagError | FlagNewTermo | FlagConverting | FlagMissing, 734, 3)},
         {C, B, A},
         {{B, RoleStill, FlagError | FlagNewTermo | FlagConverting | T, 734, 3},
          {C, RoleNone, T, 0, 0},
          {A, RoleNone, T, 0, 0}}},
        {"nothing found: every known sensor is marked missing and keeps its role",
         {Known(A, RoleVent, T), Known(B, RoleCondenser, T | FlagNewTermo, 251)},
         {},
         {{A, RoleVent, T | FlagMissing, 0, 0}, {B, RoleCondenser, T | FlagNewTermo | FlagMissing, 251, 0}}},
        {"a code marks the first sensor that has it; a second one is missing, nothing is appended",
         {Known(A, RoleVent, T), Known(C, RoleNone, T), Known(A, RoleColumn, T)},
         {A, C},
         {{A, RoleVent, T, 0, 0}, {C, RoleNone, T, 0, 0}, {A, RoleColumn, T | FlagMissing, 0, 0}}},
        {"the family bit is worked out again, for the missing too",
         {Known(A, RoleVent, 0), Known(X, RoleNone, T), Known(C, RoleStill, 0)},
         {A, X},
         {{A, RoleVent, T, 0, 0}, {X, RoleNone, 0, 0, 0}, {C, RoleStill, T | FlagMissing, 0, 0}}},
        {"a code listed twice joins the set once per listing when no sensor has it", {}, {B, B},
         {{B, RoleNone, T, 0, 0}, {B, RoleNone, T, 0, 0}}},
        {"a code listed twice is taken whole by a sensor that has it", {Known(B, RoleWash, T)}, {B, B},
         {{B, RoleWash, T, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge changes its first argument in place and the table is const, so each row works
        // on a copy.
        std::vector<SensorParam> live = c.live;
        MergeFoundSensors(live, c.found);
        // A fatal check, because the loop below uses the index of live on c.after and would run
        // past its end if the merge left too many records. It also ends the test, so later rows
        // are not run.
        ASSERT_EQ(live.size(), c.after.size());
        for (size_t i = 0; i < live.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(live[i].ID(), SnToId(c.after[i].code));
            EXPECT_EQ(live[i].Use, c.after[i].use);
            // The whole flag byte is compared, so a lost error bit fails the row just as a stray
            // missing mark does.
            EXPECT_EQ(live[i].Flag, c.after[i].flag);
            EXPECT_EQ(live[i].Termo, c.after[i].termo);
            EXPECT_EQ(live[i].CountErr, c.after[i].countErr);
        }
    }
}

TEST(SensorMerge, CountMessageTakesTheNounFormOfItsNumber)
{
    // 11 and 21 both end in 1 yet differ: 11 takes the form used for 5, 21 the form used for 1.
    const struct {
        int count;
        const char* text;
    } cases[] = {
        {0, "Найдено 0  '1-Wire' устройств"},  {1, "Найдено 1  '1-Wire' устройство"},
        {2, "Найдено 2  '1-Wire' устройства"}, {5, "Найдено 5  '1-Wire' устройств"},
        {11, "Найдено 11  '1-Wire' устройств"}, {21, "Найдено 21  '1-Wire' устройство"},
        {24, "Найдено 24  '1-Wire' устройства"},
    };
    for (const auto& c : cases) EXPECT_EQ(FoundDevicesText(c.count), c.text) << c.count;
}

// The last digit picks the form, except that 11 to 14 in the last two digits give "many": 101 is
// "one", but 111 is "many". INT32_MIN is a row because it has no positive counterpart in int32_t,
// so taking the absolute value first would overflow.
TEST(PluralForm, RussianNounFormAfterANumber)
{
    struct {
        int32_t count;
        const char* form;
    } cases[] = {
        {0, "many"},    {1, "one"},     {2, "few"},     {3, "few"},     {4, "few"},     {5, "many"},
        {10, "many"},   {11, "many"},   {12, "many"},   {13, "many"},   {14, "many"},   {15, "many"},
        {20, "many"},   {21, "one"},    {22, "few"},    {24, "few"},    {25, "many"},   {31, "one"},
        {101, "one"},   {102, "few"},   {104, "few"},   {111, "many"},  {112, "many"},  {114, "many"},
        {1001, "one"},  {2147483647, "many"},
        // The remainder keeps the sign of the count: negatives are always Many.
        {-1, "many"},   {-2, "many"},   {-21, "many"},  {-111, "many"}, {INT32_MIN, "many"},
    };
    // There is no trace scope here, so the streamed count is what identifies the failing row.
    for (const auto& c : cases) EXPECT_EQ(PluralForm(c.count, "one", "few", "many"), c.form) << c.count;
    EXPECT_EQ(PluralForm(2, "устройство", "устройства", "устройств"), "устройства");
}
