#include "jcode.h"

#include <gtest/gtest.h>

namespace zentrav {
namespace {

TEST(JcodeTest, Placeholder) {}

}  // namespace
}  // namespace zentrav
