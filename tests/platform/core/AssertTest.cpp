/*
 * A failed SC_ASSERT must abort, printing file base name, line and expression.
 */
#include "platform/core/Assert.h"

#include <gtest/gtest.h>

TEST(AssertDeathTest, FailedAssertionNamesFileLineAndExpression)
{
    const int one = 1;
    EXPECT_DEATH(SC_ASSERT(one == 2), "^AssertTest\\.cpp:[0-9]+: failed assertion `one == 2'\n");
}
