#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "failure/error_number.h"
#include "failure/expected.h"
#include "failure/step.h"

namespace tarnwick::testing {

// The one check for "this call fails with error N" (and, for a step's result, at step S):
// EXPECT_TRUE(failsWith(view.read(0), ErrorNumber::BadRecordNumber)).
template <class T>
::testing::AssertionResult failsWith(const Expected<T, ErrorNumber>& result, ErrorNumber expected) {
  if (result) {
    return ::testing::AssertionFailure()
           << "it passed; expected error " << static_cast<int>(expected);
  }
  if (result.error() != expected) {
    return ::testing::AssertionFailure() << "error " << static_cast<int>(result.error())
                                         << "; expected " << static_cast<int>(expected);
  }
  return ::testing::AssertionSuccess();
}

template <class T>
::testing::AssertionResult failsWith(const Expected<T, Failure>& result, ErrorNumber expected,
                                     Step step) {
  if (result) {
    return ::testing::AssertionFailure()
           << "it passed; expected error " << static_cast<int>(expected);
  }
  if (result.error().error != expected || result.error().step != step) {
    return ::testing::AssertionFailure()
           << "error " << static_cast<int>(result.error().error) << " at step "
           << infoOf(result.error().step).location << "; expected " << static_cast<int>(expected)
           << " at " << infoOf(step).location;
  }
  return ::testing::AssertionSuccess();
}

// The value of a call that must succeed for the test to go on, such as an open whose handle the
// test then uses. A failure ends the test there, reported with its error, rather than handing on a
// value that was never made.
template <class T>
T succeeded(Expected<T, ErrorNumber> result) {
  if (!result) {
    throw std::runtime_error("the call failed with error " +
                             std::to_string(static_cast<int>(result.error())));
  }
  return std::move(*result);
}

}  // namespace tarnwick::testing
