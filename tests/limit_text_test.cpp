/*
 * Checks the text made from limits counted in tenths, so 1250 reads 125.0, and the spin box that
 * shows it, whose text can be set with or without its position.
 */
#include <gtest/gtest.h>

#include "DegreeText.h"
#include "platform/Controls.h"

TEST(LimitText, Examples)
{
    // Integer division turns -5 / 10 into 0, so -5, -9 and -1 catch a lost minus sign.
    struct {
        int16_t value;
        const char* text;
    } cases[] = {{900, "90.0"}, {1250, "125.0"}, {15, "1.5"},   {5, "0.5"},     {0, "0.0"},
                 {-5, "-0.5"},  {-10, "-1.0"},   {-15, "-1.5"}, {-550, "-55.0"}, {-9, "-0.9"},
                 {9, "0.9"},    {10, "1.0"},     {-1, "-0.1"}};
    for (const auto& c : cases) EXPECT_EQ(LimitText(c.value), c.text) << c.value;
}

TEST(LimitText, SetLimitTextWritesTextAndOptionallyPosition)
{
    QWidget host;
    const ControlDef defs[] = {{500, ControlKind::LimitSpin, "", 0, 0, 96, 28}};
    BuildControls(99, &host, defs, 1);
    auto* spin = Control<LimitSpinBox>(99, 500);
    ASSERT_NE(spin, nullptr);
    spin->setRange(-550, 1250);
    SetLimitText(99, 500, -15, true);
    EXPECT_EQ(spin->text(), "-1.5");
    EXPECT_EQ(spin->position(), -15);
    // With false the text changes alone: it reads 90.0 while the position stays at -15.
    SetLimitText(99, 500, 900, false);
    EXPECT_EQ(spin->text(), "90.0");
    EXPECT_EQ(spin->position(), -15);
    // Arrows move the position within the range only.
    spin->setPosition(1250);
    spin->stepBy(1);
    EXPECT_EQ(spin->position(), 1250);
    spin->stepBy(-1);
    EXPECT_EQ(spin->position(), 1249);
    UnregisterWindow(99);
}
