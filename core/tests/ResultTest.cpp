/*
 * Tests Result and Status. A Result carries either a value or an error text, read through ok(), a
 * bool conversion, value(), error() and value_or(). Half and Check return either a Failure or a
 * plain value, relying on implicit conversion from both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Result.h"

namespace {

using zentrav::Failure;
using zentrav::Result;
using zentrav::Status;

Result<int> Half(int n) {
    if (n % 2 != 0) return Failure(std::to_string(n) + " is odd");
    return n / 2;
}

Status Check(bool good) {
    if (!good) return Failure("bad");
    return Status::Success();
}

TEST(ResultTest, CarriesTheValueOrTheErrorText) {
    const Result<int> half = Half(8);
    ASSERT_TRUE(half.ok());
    EXPECT_TRUE(static_cast<bool>(half));
    EXPECT_EQ(half.value(), 4);

    const Result<int> odd = Half(7);
    ASSERT_FALSE(odd.ok());
    EXPECT_FALSE(static_cast<bool>(odd));
    EXPECT_EQ(odd.error(), "7 is odd");
}

TEST(ResultTest, AStringValueIsNotMistakenForAnError) {
    // An empty string is still a value. Failure("") still fails, so ok() does not depend on the
    // error text.
    const Result<std::string> empty = std::string();
    ASSERT_TRUE(empty.ok()) << "empty text is a value, not a success marker";
    EXPECT_EQ(empty.value(), "");
    const Result<std::string> failed = Failure("");
    EXPECT_FALSE(failed.ok()) << "a failure stays one even with an empty text";
}

TEST(ResultTest, MovesOutMoveOnlyValues) {
    Result<std::unique_ptr<int>> held = std::make_unique<int>(5);
    ASSERT_TRUE(held.ok());
    // value() on an rvalue Result hands over a move-only value.
    std::unique_ptr<int> taken = std::move(held).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 5);
}

TEST(ResultTest, ValueOrGivesTheFallbackOnlyOnFailure) {
    EXPECT_EQ(Half(8).value_or(-1), 4);
    EXPECT_EQ(Half(7).value_or(-1), -1);
    Result<std::unique_ptr<int>> held = std::make_unique<int>(5);
    // value_or on an rvalue also moves the held value out; the fallback is not used when ok.
    const std::unique_ptr<int> taken = std::move(held).value_or(nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 5);
    Result<std::unique_ptr<int>> failed = Failure("none");
    EXPECT_EQ(std::move(failed).value_or(nullptr), nullptr);
}

TEST(ResultTest, StatusWithoutValue) {
    EXPECT_TRUE(Check(true).ok());
    const Status failed = Check(false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "bad");
    // A default-constructed Status counts as success.
    EXPECT_TRUE(Status().ok());
}

}  // namespace
